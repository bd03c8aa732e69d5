// What a kit's size, md5 and wc checks say of the members it made, held
// against what was made, wherever the checks stand: a difference is
// reported on standard error and counts as a loss; agreement is shown
// under -v. Each check is reported once. A member is read for a check only
// as a regular file beneath the working directory, never through a link;
// one that is not is named and counts as a loss. Nothing here exits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/check_documents.h"
#include "archive/kit_says.h"

// What the run keeps of a member it made, for the checks that name it:
// never its bytes.
struct MadeMember {
  std::optional<std::uint64_t> size;  // the bytes -u writes of it, if known
  // Without -u, the raw bytes of a file from before the run that it went
  // on from (>>), still to be counted as -u counts them.
  std::uint64_t went_on_from = 0;
  bool shell_bytes = false;  // read as this run reads it, it is what -u writes
  // The checks already reported of this making, at most k_max_verdicts.
  std::vector<std::string> verdicts;
};
constexpr std::size_t k_max_verdicts = 16;
constexpr std::size_t k_max_table_bytes = 1024 * 1024;

// The checks of one archive's scan: where their messages go, what the run
// knows of the kit, what earlier lines said, and the members made.
struct CheckRun {
  const RunSettings& settings;
  const ScanStreams& streams;
  KitState& kit;
  CheckReader reader{};
  // At most k_max_remembered members; past it a check of a member not
  // remembered is not held.
  std::unordered_map<std::string, MadeMember> made{};
  std::size_t made_bytes = 0;  // of their paths, at most k_max_remembered_bytes
  // Rows of wc tables, held at the end: at most k_max_remembered, their
  // names at most k_max_table_bytes in all; rows past either are not held.
  std::vector<KitSays> table{};
  std::size_t table_bytes = 0;
  // Without -u the scan follows no here-document but a member's: one that
  // a kit line opens is followed here, to its end marker.
  std::optional<FedDocument> own_document{};
  bool own_body_started = false;  // past the lines that continue its line
};

// A line of the kit that a shell runs, whole: what it says is held now.
// kit.folder is the folder the kit is in before the line's own cd.
void hear_check(CheckRun& run, std::string_view line);

// A here-document that is data for the command of these words (as they
// stand in the line): each of its lines, then its end.
void start_of_body(CheckRun& run, std::span<const std::string> command);
void hear_body_line(CheckRun& run, std::string_view line);
void end_of_body(CheckRun& run);

// A member made whole at path (from the working directory), or a copy the
// run made by ln or cp.
void note_made(CheckRun& run, const std::string& path,
               const MemberOutcome& outcome);

// The end of the archive: the rows of wc tables are held now.
void finish_checks(CheckRun& run);
