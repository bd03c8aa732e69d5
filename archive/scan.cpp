// The archive scan: the loop over an archive's lines, the opening lines
// it finds and, with -u, the lines between the members.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "archive/archive.h"
#include "archive/body_copy.h"
#include "archive/check_report.h"
#include "archive/scan_steps.h"
#include "archive/shell_scan.h"

namespace {

// Walks an opening line whose first piece is head, echoing it under -v.
// None when the archive ends before the line does: such a line is not
// examined.
std::optional<MemberNames> walk_opening_line(const RunSettings& settings,
                                             const ScanStreams& streams,
                                             LinePiece piece,
                                             std::span<char> buf) {
  if (settings.verbose) {
    write_message(streams.output, k_msg_about_to_getnames);
    write_text(streams.output, k_msg_getnames_buf);
  }
  NameWalk walk;
  for (;;) {
    const std::string_view text = walk_names(walk, piece.text);
    if (settings.verbose)
      write_text(streams.output, shown_text(streams.output, text));
    if (piece.end != PartEnd::more) break;
    piece = fetchline(streams.archive, 0, buf);
  }
  if (settings.verbose) write_message(streams.output, "\n");
  if (piece.end == PartEnd::end_of_input) return std::nullopt;
  return walked_names(walk);
}

}  // namespace

NameSafety name_safety(std::string_view name) {
  if (name.starts_with('/')) return NameSafety::absolute;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t stop = std::min(name.find('/', start), name.size());
    if (name.substr(start, stop - start) == "..")
      return NameSafety::parent_component;
    start = stop + 1;
  }
  return NameSafety::safe;
}

int selected(const RunSettings& settings, std::string_view name) {
  return settings.selnames.contains(name) ? 1 : 0;
}

namespace {

// The working directory's own path, components from the root; empty when
// it cannot be told.
std::vector<std::string> working_directory() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  std::vector<std::string> parts;
  if (error) return parts;
  for (const std::filesystem::path& part : cwd.relative_path())
    if (!part.empty()) parts.push_back(part.string());
  return parts;
}

}  // namespace

namespace {

// Notes a line between members that only -u follows: a cd, a chmod, a
// condition on a file (a guard; the kit's size checks are heard here too).
void note_shell_line(Scan& scan, std::string_view line) {
  static constexpr std::string_view k_flow_words[] = {"cd", "chmod", "umask",
                                                      "touch"};
  static constexpr std::string_view k_test_words[] = {"if", "elif", "test", "[",
                                                      "while"};
  static constexpr std::string_view k_file_tests[] = {
      " -f ", " -d ", " -e ", " -s ", " -r ", " -w ", " -x ", " -h ", " -L "};
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  const std::string_view word = line.substr(0, line.find_first_of(" \t;"));
  const auto is = [word](std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
  };
  if (is(k_flow_words)) scan.uses_shell = true;
  if (is(k_test_words))
    for (std::string_view test : k_file_tests)
      if (line.find(test) != std::string_view::npos) scan.uses_shell = true;
}

// A line outside the bodies that opens no member: heard by the checks, and
// noted when only -u would follow it.
void between_members(Scan& scan, std::string_view line) {
  hear_check(scan.checks, line);
  if (!scan.uses_shell) note_shell_line(scan, line);
}

// The member an opening line names: where it goes is the name itself.
MemberSpec member_spec(const MemberNames& names) {
  MemberSpec wanted;
  wanted.endmarker = *names.endmarker;
  wanted.append = names.append;
  wanted.strip_tabs = names.strip_tabs;
  wanted.shown = wanted.name = wanted.path = *names.name;
  return wanted;
}

// Makes the member an opening line names. False when the archive ends
// inside its body.
bool make_member(Scan& scan, const MemberNames& names, const StripRule& rule) {
  const RunSettings& settings = scan.settings;
  const ScanStreams& streams = scan.streams;
  const MemberSpec wanted = member_spec(names);
  const BodyEnd body{wanted.endmarker, wanted.strip_tabs, false};
  // A name a shell would expand, or a script -u knows that strips
  // something else than the X: -u makes such a member otherwise.
  const bool other_script =
      rule.kind != StripRule::Kind::none &&
      rule.kind != StripRule::Kind::unknown &&
      !(rule.kind == StripRule::Kind::anchored && rule.text == "X");
  if (wanted.name.find_first_of("$`") != std::string::npos || other_script)
    scan.uses_shell = true;
  // The body of a member not selected is scanned as any other lines.
  if (!selects(scan, wanted)) return true;
  write_message(streams.output,
                format_text(k_msg_extracting,
                            shown_text(streams.output, wanted.shown).c_str()));
  if (settings.verbose)
    write_message(
        streams.output,
        format_text(k_msg_stopping_at,
                    shown_text(streams.output, wanted.endmarker).c_str()));
  const MemberOutcome outcome =
      copybody(streams, 1, wanted, k_body_prefix, rule);
  if (outcome.missing_folder && !scan.told_folders) {
    write_message(
        streams.errors,
        format_text(k_msg_folders_not_made,
                    shown_text(streams.errors, wanted.shown).c_str()));
    scan.told_folders = true;
  }
  if (outcome.made == Made::unread) {
    note_loss(scan);
    // A body that is not written is passed over whole: nothing in it is
    // taken for a member, as a shell takes nothing in it for a command.
    return pass_over_body(scan, body, false);
  }
  if (outcome.made == Made::lost) {
    note_loss(scan);
    return true;
  }
  note_made(scan.checks, wanted.path, outcome);
  return true;
}

// An opening line whose first piece is head. False when the archive ends
// before the line or the body it opens does.
bool opening_line(Scan& scan, LinePiece head) {
  const RunSettings& settings = scan.settings;
  // The command is read from the line's first piece; one longer than that
  // is no command -u knows.
  StripRule rule{StripRule::Kind::unknown, {}};
  if (head.end != PartEnd::more) {
    head.text = line_of(scan, head.text);
    rule = strip_rule(head.text);
  }
  const std::optional<MemberNames> names =
      walk_opening_line(settings, scan.streams, head, scan.buf);
  if (!names) return false;
  if (settings.listmode) {
    if (opens_member(*names))
      write_message(
          scan.streams.output,
          format_text(k_msg_listed,
                      shown_text(scan.streams.output, *names->name).c_str()));
    return true;
  }
  if (!opens_member(*names)) return true;
  return make_member(scan, *names, rule);
}

void report_read_failure(const ScanStreams& streams) {
  if (streams.archive.error != 0)
    write_message(streams.errors,
                  format_text(k_msg_archive_read_failed,
                              std::strerror(streams.archive.error)));
}

}  // namespace

void disembowel(const RunSettings& settings, const ScanStreams& streams,
                KitState& kit) {
  if (settings.verbose) write_message(streams.output, k_msg_entering);
  start_kit(kit);
  if (settings.as_shell && kit.home.empty()) kit.home = working_directory();
  const auto line = std::make_unique_for_overwrite<char[]>(k_line_piece);
  Scan scan{settings,
            streams,
            kit,
            {settings, streams, kit},
            {line.get(), k_line_piece}};
  if (settings.as_shell && !settings.listmode) {
    shell_scan(scan);
    finish_checks(scan.checks);
    report_read_failure(streams);
    return;
  }
  for (;;) {
    const LinePiece head = fetchline(streams.archive, 1, scan.buf);
    // The text after the last line feed is not examined.
    if (head.end == PartEnd::end_of_input) break;
    if (comtype(head.text) == 0) {
      if (head.end == PartEnd::more) {
        if (skip_line(streams.archive) == LineEnd::end_of_input) break;
        continue;
      }
      between_members(scan, line_of(scan, head.text));
      continue;
    }
    if (!opening_line(scan, head)) break;
  }
  finish_checks(scan.checks);
  if (scan.uses_shell && !settings.as_shell)
    write_message(
        streams.errors,
        format_text(k_msg_try_shell,
                    shown_text(streams.errors, streams.name).c_str()));
  report_read_failure(streams);
}
