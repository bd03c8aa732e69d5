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

// A line outside the bodies that opens no member: heard by the checks,
// and with -u followed. False when the archive ends in a here-document
// that it opens.
bool between_members(Scan& scan, std::string_view line) {
  hear_check(scan.checks, line);
  if (!scan.settings.as_shell && !scan.uses_shell) note_shell_line(scan, line);
  if (!scan.settings.as_shell) return true;
  const FlowStep step = follow_line(scan.kit, line);
  if (step.copy) copy_made_member(scan, *step.copy);
  if (!step.endmarker) return true;
  // A shell hands the body to the command as data.
  return pass_over_body(scan, {*step.endmarker, step.strip_tabs, true}, true,
                        line);
}

// The member an opening line names, and where it goes.
MemberSpec member_spec(const Scan& scan, const MemberNames& names,
                       const std::optional<ShellOpening>& shell,
                       MemberPath::Fault& fault) {
  MemberSpec wanted;
  wanted.endmarker = *names.endmarker;
  wanted.append = names.append;
  wanted.strip_tabs = names.strip_tabs;
  fault = MemberPath::Fault::none;
  if (!scan.settings.as_shell) {
    wanted.shown = wanted.name = wanted.path = *names.name;
    return wanted;
  }
  MemberPath member;
  if (shell) {
    member = member_path(scan.kit, *names.name);
  } else {
    // A line longer than a piece: its name is taken as the walk gives it.
    member.name = *names.name;
    member.path = joined_path(scan.kit.folder, member.name);
    if (is_outside(scan.kit.folder)) member.fault = MemberPath::Fault::outside;
  }
  fault = member.fault;
  wanted.name = member.name;
  wanted.path = member.path;
  wanted.shown =
      scan.kit.folder.parts.empty() || fault != MemberPath::Fault::none
          ? member.name
          : member.path;
  return wanted;
}

}  // namespace
namespace {

// Makes the member an opening line names. False when the archive ends
// inside its body.
bool make_member(Scan& scan, const MemberNames& names,
                 const std::optional<ShellOpening>& shell,
                 const StripRule& rule) {
  const RunSettings& settings = scan.settings;
  const ScanStreams& streams = scan.streams;
  MemberPath::Fault fault = MemberPath::Fault::none;
  const MemberSpec wanted = member_spec(scan, names, shell, fault);
  const BodyEnd body{wanted.endmarker, wanted.strip_tabs, settings.as_shell};
  // A name a shell would expand, or a script -u knows that strips
  // something else than the X: -u makes such a member otherwise.
  const bool other_script =
      rule.kind != StripRule::Kind::none &&
      rule.kind != StripRule::Kind::unknown &&
      !(rule.kind == StripRule::Kind::anchored && rule.text == "X");
  if (wanted.name.find_first_of("$`") != std::string::npos || other_script)
    scan.uses_shell = true;
  if (!selects(scan, wanted))
    return !settings.as_shell || pass_over_body(scan, body, false);
  write_message(streams.output,
                format_text(k_msg_extracting,
                            shown_text(streams.output, wanted.shown).c_str()));
  if (settings.verbose)
    write_message(
        streams.output,
        format_text(k_msg_stopping_at,
                    shown_text(streams.output, wanted.endmarker).c_str()));
  if (fault != MemberPath::Fault::none) {
    write_message(
        streams.errors,
        format_text(fault == MemberPath::Fault::expands ? k_msg_name_expands
                                                        : k_msg_folder_outside,
                    shown_text(streams.errors, wanted.shown).c_str()));
    note_loss(scan);
    return pass_over_body(scan, body, false);
  }
  if (settings.as_shell && !wanted.append &&
      name_safety(wanted.name) == NameSafety::safe)
    warn_if_made(scan, wanted.path, wanted.shown);
  const MemberOutcome outcome =
      settings.as_shell ? copybody_as_shell(streams, wanted, rule)
                        : copybody(streams, 1, wanted, k_body_prefix, rule);
  if (settings.as_shell && rule.kind == StripRule::Kind::unknown)
    note_loss(scan);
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
  if (settings.as_shell) remember(scan.kit, wanted.path);
  note_made(scan.checks, wanted.path, outcome);
  return true;
}

// An opening line whose first piece is head. False when the archive ends
// before the line or the body it opens does.
bool opening_line(Scan& scan, LinePiece head) {
  const RunSettings& settings = scan.settings;
  const bool whole = head.end != PartEnd::more;
  // The command is read from the line's first piece; one longer than that
  // is no command -u knows.
  StripRule rule{StripRule::Kind::unknown, {}};
  std::optional<ShellOpening> shell;
  if (whole) {
    head.text = line_of(scan, head.text);
    rule = strip_rule(head.text);
    if (settings.as_shell) shell = shell_opening(head.text);
  }
  std::optional<MemberNames> names =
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
  if (shell) {
    names->name = shell->target;
    names->endmarker = shell->endmarker;
    names->append = shell->append;
    names->strip_tabs = shell->strip_tabs;
  }
  if (!opens_member(*names)) {
    // With -u a here-document is data for its command, a member or not.
    if (!shell || !names->endmarker) return true;
    return pass_over_body(scan, {*names->endmarker, names->strip_tabs, true},
                          true, head.text);
  }
  return make_member(scan, *names, shell, rule);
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
      if (!between_members(scan, line_of(scan, head.text))) break;
      continue;
    }
    if (!opening_line(scan, head)) break;
  }
  finish_checks(scan.checks);
  if (scan.uses_shell)
    write_message(
        streams.errors,
        format_text(k_msg_try_shell,
                    shown_text(streams.errors, streams.name).c_str()));
  report_read_failure(streams);
}
