"""How the benchmark shows a command: short enough for one line, whatever
it holds (one run passes 100000 -x names, over a megabyte)."""

import os
from pathlib import Path

# A command shown at most this long; a longer one keeps its first arguments
# and its last, and says what it left out.
SHOWN_MAX = 160


def shown_command(command, scratch=None):
    """The program's name and its arguments, scratch (a folder) dropped from
    the paths; past SHOWN_MAX characters the middle arguments are counted
    instead of shown."""
    prefix = str(scratch) + os.sep if scratch is not None else None
    words = [Path(str(command[0])).name]
    for word in command[1:]:
        word = str(word)
        words.append(word.replace(prefix, "") if prefix else word)
    full = " ".join(words)
    if len(full) <= SHOWN_MAX:
        return full
    last = cut(words[-1], SHOWN_MAX // 2)
    kept = [words[0]]
    for word in words[1:-1]:
        if len(" ".join(kept + [word])) > SHOWN_MAX - len(last) - 48:
            break
        kept.append(word)
    left_out = words[len(kept):-1]
    if left_out:
        kept.append("... [%d more arguments, %d bytes] ..." % (
            len(left_out), sum(len(w) + 1 for w in left_out)))
    return " ".join(kept + [last])


def cut(word, most):
    """word, or its first most characters and the number of the others."""
    if len(word) <= most:
        return word
    return "%s... [%d more bytes]" % (word[:most], len(word) - most)
