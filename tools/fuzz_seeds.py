#!/usr/bin/env python3
"""Writes the seed inputs of one fuzz target into its corpus directory.

    tools/fuzz_seeds.py TARGET CORPUS_DIR

The seeds of TARGET come from seeds() of the module tools/seeds_TARGET.py,
a dict of file names and bytes built from the same small fixtures as the
tests.
"""

import importlib
import sys
from pathlib import Path


def main():
    target, corpus = sys.argv[1], Path(sys.argv[2])
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    try:
        module = importlib.import_module("seeds_" + target)
    except ModuleNotFoundError:
        return
    corpus.mkdir(parents=True, exist_ok=True)
    for name, data in module.seeds().items():
        (corpus / ("seed-" + name)).write_bytes(data)


if __name__ == "__main__":
    main()
