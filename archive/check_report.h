// What a kit's size and md5 checks say of the members it made, held
// against what was made: a difference is reported on standard error and
// counts as a loss; agreement is shown under -v. Nothing here exits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/checks.h"

// What the member made last came to, for the checks after it.
struct LastMember {
  std::optional<std::uint64_t> size;  // the bytes -u writes of it, if known
  // Without -u, the raw bytes of the file it went on from (>>), still to be
  // counted as -u counts them.
  std::uint64_t went_on_from = 0;
  bool shell_bytes = false;  // read as text, the file is what -u writes
};

// The checks of one archive's scan: where their messages go, what the run
// knows of the kit, and the lines about the member made last.
struct CheckRun {
  const RunSettings& settings;
  const ScanStreams& streams;
  KitState& kit;
  CheckWindow window;
  LastMember last;
};

// Compares what a line says of the member made last with what was made.
// A count or digest that cannot be known here is not checked.
void hear_check(CheckRun& run, std::string_view line);

// A member made whole at path: the lines after it are about it.
void note_made(CheckRun& run, const std::string& path,
               const MemberOutcome& outcome);
