// The steps that both ways of scanning an archive take: the design's scan
// of opening lines, and -u's reading of the kit as a shell reads it. They
// report what goes wrong on the scan's streams and never exit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/body_copy.h"
#include "archive/check_report.h"
#include "archive/flow.h"

// One archive's scan: what it reads and writes, what the run knows of the
// kit, its checks, and the line buffer.
struct Scan {
  const RunSettings& settings;
  const ScanStreams& streams;
  KitState& kit;
  CheckRun checks;
  std::span<char> buf;
  std::uint64_t line = 0;  // lines of the archive read, with -u
  // Without -u: a member's folder was missing (and said so), and the kit
  // holds lines that only -u follows.
  bool told_folders = false;
  bool uses_shell = false;
};

inline void note_loss(Scan& scan) { scan.kit.lost = true; }

// A line's text as the flow and the checks read it: with -u the archive is
// read as bytes, and a CR before the LF belongs to the line end.
[[nodiscard]] std::string_view line_of(const Scan& scan, std::string_view text);

// Passes over a body up to its closing line, its lines heard by the
// checks if asked, as data for the command of the opening line. False when
// the archive ends first.
[[nodiscard]] bool pass_over_body(Scan& scan, const BodyEnd& body, bool heard,
                                  std::string_view opening = {});

// Warns of a member made a second time in the run: a shell replaces it
// without a word.
void warn_if_made(Scan& scan, const std::string& path,
                  const std::string& shown);

// ln A B or cp A B of a member made earlier: B becomes a copy of A.
void copy_made_member(Scan& scan, const FlowStep::Copy& copy);

// Whether the selection takes the member, by its name or its path; the
// -x names it meets are noted.
[[nodiscard]] bool selects(Scan& scan, const MemberSpec& wanted);
