// The checks of a kit held against the members it made.
#include "archive/check_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/checks.h"
#include "archive/member_measure.h"

namespace {

void say_md5_differs(CheckRun& run, const std::string& path) {
  write_message(run.streams.errors,
                format_text(k_msg_md5_differs,
                            shown_text(run.streams.errors, path).c_str()));
  run.kit.lost = true;
}

enum class Count { bytes, lines, words };

// The message of a count that differs, or agrees, with the name shown.
std::string count_message(Count count, bool agrees, const std::string& shown,
                          std::uint64_t made, std::uint64_t said) {
  const auto m = static_cast<std::uintmax_t>(made);
  const auto s = static_cast<std::uintmax_t>(said);
  const char* name = shown.c_str();
  switch (count) {
    case Count::bytes:
      return agrees ? format_text(k_msg_size_agrees, name, m)
                    : format_text(k_msg_size_differs, name, m, s);
    case Count::lines:
      return agrees ? format_text(k_msg_lines_agree, name, m)
                    : format_text(k_msg_lines_differ, name, m, s);
    case Count::words:
      break;
  }
  return agrees ? format_text(k_msg_words_agree, name, m)
                : format_text(k_msg_words_differ, name, m, s);
}

// A count the kit states held against the count made: the message of its
// kind when they differ, the agreement under -v.
void report_count(CheckRun& run, const std::string& path, Count count,
                  std::uint64_t made, std::uint64_t said) {
  if (made != said) {
    write_message(
        run.streams.errors,
        count_message(count, false, shown_text(run.streams.errors, path), made,
                      said));
    run.kit.lost = true;
  } else if (run.settings.verbose) {
    write_message(
        run.streams.output,
        count_message(count, true, shown_text(run.streams.output, path), made,
                      said));
  }
}

// A member that a check could not read.
void report_unread(CheckRun& run, const std::string& path, int error) {
  const OutStream& errors = run.streams.errors;
  const std::string shown = shown_text(errors, path);
  if (error == ELOOP || error == ENXIO || error == EISDIR || error == EXDEV)
    write_message(run.streams.errors,
                  format_text(k_msg_check_refused, shown.c_str()));
  else
    write_message(
        run.streams.errors,
        format_text(k_msg_check_failed, shown.c_str(), std::strerror(error)));
  run.kit.lost = true;
}

// The member as the run reads it for a check: as bytes with -u; without
// it as text, which gives what -u writes only when shell_bytes holds.
Measured measure(CheckRun& run, const std::string& path) {
  return measure_member(
      path, run.settings.as_shell ? StreamMode::binary : StreamMode::text);
}

// Whether this check of this making was reported already; notes it if not.
bool reported_before(MadeMember& member, std::string verdict) {
  if (std::find(member.verdicts.begin(), member.verdicts.end(), verdict) !=
      member.verdicts.end())
    return true;
  if (member.verdicts.size() < k_max_verdicts)
    member.verdicts.push_back(std::move(verdict));
  return false;
}

// The bytes -u writes of the member; none when they cannot be known. The
// file from before the run that it went on from is counted once, at the
// first check that needs it.
std::optional<std::uint64_t> member_size(CheckRun& run, const std::string& path,
                                         MadeMember& member) {
  if (member.size && member.went_on_from > 0) {
    // The DOS text it went on from counts without its CRs, as -u writes it.
    errno = 0;
    const auto before = text_length(path, member.went_on_from);
    member.went_on_from = 0;
    if (before) {
      *member.size += *before;
    } else {
      member.size.reset();
      if (errno != 0) report_unread(run, path, errno);
    }
  }
  return member.size;
}

void hold_md5(CheckRun& run, const KitSays& says, MadeMember& member) {
  if (!member.shell_bytes) return;
  const Measured measured = measure(run, says.path);
  if (measured.error != 0) {
    report_unread(run, says.path, measured.error);
  } else if (measured.md5 != says.md5) {
    say_md5_differs(run, says.path);
  } else if (run.settings.verbose) {
    write_message(
        run.streams.output,
        format_text(k_msg_md5_agrees,
                    shown_text(run.streams.output, says.path).c_str()));
  }
}

// A row of a wc table: the bytes from what was made; the lines and words
// from the file, when it reads as what -u writes.
void hold_counts(CheckRun& run, const KitSays& says, MadeMember& member) {
  std::optional<std::uint64_t> bytes = member_size(run, says.path, member);
  std::optional<Measured> measured;
  if (member.shell_bytes) {
    measured = measure(run, says.path);
    if (measured->error != 0) {
      report_unread(run, says.path, measured->error);
      return;
    }
    if (!bytes) bytes = measured->bytes;
  }
  if (measured)
    report_count(run, says.path, Count::lines, measured->lines, says.lines);
  if (measured)
    report_count(run, says.path, Count::words, measured->words, says.words);
  // A size the kit stated before is reported once.
  if (bytes && !reported_before(member, "s" + std::to_string(says.size)))
    report_count(run, says.path, Count::bytes, *bytes, says.size);
}

// Holds what the kit says against the member it names, if the run made it.
void hold(CheckRun& run, const KitSays& says, bool at_end) {
  if (says.kind == KitSays::Kind::counts && !at_end) {
    // The kit compares its table at the end, with the members as they are
    // then.
    if (run.table.size() < k_max_remembered &&
        run.table_bytes + says.path.size() <= k_max_table_bytes) {
      run.table_bytes += says.path.size();
      run.table.push_back(says);
    }
    return;
  }
  const auto found = run.made.find(says.path);
  if (found == run.made.end()) return;
  MadeMember& member = found->second;
  switch (says.kind) {
    case KitSays::Kind::size:
      if (reported_before(member, "s" + std::to_string(says.size))) return;
      if (const auto size = member_size(run, says.path, member))
        report_count(run, says.path, Count::bytes, *size, says.size);
      return;
    case KitSays::Kind::md5:
      if (reported_before(member, "m" + says.md5)) return;
      hold_md5(run, says, member);
      return;
    case KitSays::Kind::counts:
      if (reported_before(member, "c" + std::to_string(says.lines) + " " +
                                      std::to_string(says.words) + " " +
                                      std::to_string(says.size)))
        return;
      hold_counts(run, says, member);
      return;
  }
}

// Without -u: a here-document's line ends it when it is its end marker,
// after the tabs of <<-.
bool ends_own_document(const FedDocument& document, std::string_view line) {
  if (document.strip_tabs)
    line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
  return line == document.endmarker;
}

}  // namespace

void hear_check(CheckRun& run, std::string_view line) {
  if (run.own_document) {
    if (!run.own_body_started) {
      // The lines that continue the line that opened it come first.
      run.own_body_started = !line.ends_with('\\');
    } else if (ends_own_document(*run.own_document, line)) {
      run.own_document.reset();
      end_of_body(run);
      return;
    } else {
      hear_body_line(run, line);
      return;
    }
  }
  for (const KitSays& says : read_check(run.reader, line, run.kit))
    hold(run, says, false);
  if (run.settings.as_shell || run.own_document) return;
  if (auto document = fed_document(line)) {
    start_of_body(run, document->command);
    run.own_document = std::move(document);
    run.own_body_started = !line.ends_with('\\');
  }
}

void start_of_body(CheckRun& run, std::span<const std::string> command) {
  start_body(run.reader, command, run.kit);
}

void hear_body_line(CheckRun& run, std::string_view line) {
  if (const auto says = read_body_line(run.reader, line, run.kit))
    hold(run, *says, false);
}

void end_of_body(CheckRun& run) { end_body(run.reader); }

void note_made(CheckRun& run, const std::string& path,
               const MemberOutcome& outcome) {
  const auto earlier = run.made.find(path);
  if (earlier == run.made.end() &&
      (run.made.size() >= k_max_remembered ||
       run.made_bytes + path.size() > k_max_remembered_bytes))
    return;
  if (earlier == run.made.end()) run.made_bytes += path.size();
  MadeMember member;
  member.shell_bytes = outcome.shell_bytes;
  if (outcome.tally.known) member.size = outcome.tally.bytes;
  if (!run.settings.as_shell && outcome.start > 0) {
    if (earlier != run.made.end()) {
      // It went on from a piece made earlier in this run: what -u writes
      // of that is known already.
      const MadeMember& before = earlier->second;
      member.went_on_from = before.went_on_from;
      member.shell_bytes = member.shell_bytes && before.shell_bytes;
      if (member.size && before.size)
        *member.size += *before.size;
      else
        member.size.reset();
    } else {
      member.went_on_from = static_cast<std::uint64_t>(outcome.start);
    }
  }
  run.made.insert_or_assign(path, std::move(member));
}

void finish_checks(CheckRun& run) {
  std::vector<KitSays> table;
  table.swap(run.table);
  run.table_bytes = 0;
  for (const KitSays& says : table) hold(run, says, true);
  run.own_document.reset();
  end_body(run.reader);
}
