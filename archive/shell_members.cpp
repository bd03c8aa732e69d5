// The members a kit's commands make under -u: the here-document that sed,
// gres or cat writes into a file, the small files a line itself gives (what
// echo writes, the empty file of a 2>), the members kept in a branch not
// taken, the files the run made and the kit removes, and the files made by
// commands -u does not run, which are only named.
#include "archive/shell_members.h"

#include <algorithm>
#include <cerrno>

#include "archive/shell_words.h"
#include "archive/strip_rule.h"
#include "textstream/file_ops.h"

namespace {

bool is_quoted(std::string_view word) {
  return word.find_first_of("'\"\\") != std::string_view::npos;
}

}  // namespace

Output outputs_of(const Command& command) {
  Output out;
  for (const Redirect& r : command.redirects) {
    if (r.op != ">" && r.op != ">>" && r.op != ">|" && r.op != ">&") continue;
    const bool to_stdout = r.fd == -1 || r.fd == 1;
    if (r.op == ">&") {
      // >&2 moves the output to another descriptor; >&name is > name.
      const bool descriptor =
          !r.word.empty() &&
          (r.word == "-" ||
           std::all_of(r.word.begin(), r.word.end(),
                       [](char c) { return c >= '0' && c <= '9'; }));
      if (descriptor) {
        if (to_stdout) {
          out.stdout_elsewhere = true;
          out.stdout_file = nullptr;
        }
        continue;
      }
    }
    if (to_stdout) {
      out.stdout_file = &r;
      out.stdout_elsewhere = false;
    } else {
      out.other_files.push_back(&r);
    }
  }
  return out;
}

// The here-document a command reads as its standard input, if its last
// input redirection is one.
const Redirect* stdin_document(const Command& command) {
  const Redirect* found = nullptr;
  for (const Redirect& r : command.redirects) {
    const bool input = r.op == "<" || r.op == "<<" || r.op == "<<-" ||
                       r.op == "<>" || r.op == "<&";
    if (input && (r.fd == -1 || r.fd == 0))
      found = is_here_document(r) ? &r : nullptr;
  }
  return found;
}

// Names that are no file the kit makes: where a shell writes to the user
// or throws the output away.
bool is_no_file(std::string_view name) {
  return name == "/dev/null" || name == "/dev/tty" || name == "/dev/stdout" ||
         name == "/dev/stderr";
}

std::optional<MemberCommand> member_command(
    const Command& command, const std::vector<WordValue>& values,
    bool piped_out) {
  const std::string name = command_name(values, command);
  const Redirect* document = stdin_document(command);
  const Output out = outputs_of(command);
  if ((name != "sed" && name != "gres" && name != "cat") || !document ||
      piped_out || out.stdout_elsewhere || !out.stdout_file)
    return std::nullopt;
  return MemberCommand{document, out.stdout_file};
}

std::string command_name(const std::vector<WordValue>& values,
                         const Command& command) {
  if (!values.empty() && values[0]) return *values[0];
  return command.words.empty() ? std::string(">") : command.words[0];
}

// A file that the kit makes with a command -u does not run.
void not_made(ShellRun& run, std::string_view name, std::string_view by) {
  write_error(run, format_text(k_msg_not_made_by, shown(run, name).c_str(),
                               shown(run, by).c_str()));
  note_loss(run.scan);
}

// Names every file a command writes that -u does not make.
void name_unmade_outputs(ShellRun& run, const Command& command,
                         const std::vector<WordValue>& values,
                         const Output& out) {
  std::vector<const Redirect*> files = out.other_files;
  if (out.stdout_file) files.push_back(out.stdout_file);
  for (const Redirect* r : files) {
    const WordValue name = value_of(run, r->word);
    if (name && is_no_file(*name)) continue;
    not_made(run, name ? *name : unquoted(r->word),
             command_name(values, command));
  }
}

namespace {

// The member a member command names, and where it goes.
MemberSpec shell_member_spec(ShellRun& run, const Redirect& target,
                             const Redirect& document,
                             MemberPath::Fault& fault) {
  const KitState& kit = run.scan.kit;
  MemberSpec wanted;
  wanted.endmarker = unquoted(document.word);
  wanted.strip_tabs = document.op == "<<-";
  wanted.append = target.op == ">>";
  wanted.watch_expansions = !is_quoted(document.word);
  MemberPath member = member_path(kit, target.word);
  fault = member.fault;
  // A name that holds $ or ` after its quotes are gone is one a shell
  // would have expanded had it not been quoted: refused as before.
  if (fault == MemberPath::Fault::none &&
      member.name.find_first_of("$`") != std::string::npos)
    fault = MemberPath::Fault::expands;
  if (fault == MemberPath::Fault::expands) member.name = unquoted(target.word);
  wanted.name = member.name;
  wanted.path = member.path;
  wanted.shown = kit.folder.parts.empty() || fault != MemberPath::Fault::none
                     ? member.name
                     : member.path;
  if (kit.umask) wanted.permissions = 0666 & ~*kit.umask;
  wanted.own_file = wanted.append && fault == MemberPath::Fault::none &&
                    kit.made.contains(wanted.path);
  return wanted;
}

// A member refused for its name or for the folder the kit is in.
void report_fault(ShellRun& run, MemberPath::Fault fault,
                  const std::string& name) {
  write_error(run, format_text(fault == MemberPath::Fault::expands
                                   ? k_msg_name_expands
                                   : k_msg_folder_outside,
                               shown(run, name).c_str()));
  note_loss(run.scan);
}

}  // namespace

// Makes a member of a command that runs (or may run); false when the
// archive ends inside its body.
bool make_shell_member(ShellRun& run, const Command& command,
                       const Redirect& target, const Redirect& document,
                       Truth runs) {
  Scan& scan = run.scan;
  const ScanStreams& streams = scan.streams;
  MemberPath::Fault fault = MemberPath::Fault::none;
  const MemberSpec wanted = shell_member_spec(run, target, document, fault);
  BodyEnd body{wanted.endmarker, wanted.strip_tabs, true};
  if (!selects(scan, wanted)) return pass_over_body(scan, body, false);
  if (fault == MemberPath::Fault::none && wanted.name == "/dev/null")
    return pass_over_body(scan, body, false);
  if (scan.settings.verbose) {
    // As the design's scan shows an opening line before its member.
    write_message(streams.output, k_msg_about_to_getnames);
    write_message(streams.output, std::string(k_msg_getnames_buf) +
                                      shown_text(streams.output, run.line) +
                                      "\n");
  }
  write_message(streams.output,
                format_text(k_msg_extracting,
                            shown_text(streams.output, wanted.shown).c_str()));
  if (scan.settings.verbose)
    write_message(
        streams.output,
        format_text(k_msg_stopping_at,
                    shown_text(streams.output, wanted.endmarker).c_str()));
  if (fault != MemberPath::Fault::none) {
    report_fault(run, fault, wanted.shown);
    return pass_over_body(scan, body, false);
  }
  if (wanted.name.ends_with('/')) {
    // A shell cannot write into a directory's name.
    report_write_failure(streams, wanted.shown, EISDIR);
    note_loss(scan);
    return pass_over_body(scan, body, false);
  }
  if (!wanted.append && name_safety(wanted.name) == NameSafety::safe)
    warn_if_made(scan, wanted.path, wanted.shown);
  const StripRule rule = strip_rule(command.text);
  const MemberOutcome outcome = copybody_as_shell(streams, wanted, rule);
  if (rule.kind == StripRule::Kind::unknown) note_loss(scan);
  if (outcome.made == Made::unread) {
    note_loss(scan);
    return pass_over_body(scan, body, false);
  }
  if (outcome.made == Made::lost) {
    note_loss(scan);
    return true;
  }
  if (outcome.expansions)
    write_error(
        run, format_text(k_msg_body_expands, shown(run, wanted.shown).c_str()));
  if (runs == Truth::unknown) {
    write_error(run, format_text(k_msg_maybe_not_made,
                                 shown(run, wanted.shown).c_str()));
    note_loss(scan);
  }
  remember(scan.kit, wanted.path);
  note_made(scan.checks, wanted.path, outcome);
  return true;
}

// A member whose bytes the line itself gives: the empty file another
// descriptor of a member command goes to (2> errors: sed and cat write
// nothing there), or what echo writes of literal words.
void make_small_member(ShellRun& run, const Redirect& target,
                       std::string_view text, Truth runs) {
  const WordValue name = value_of(run, target.word);
  if (name && is_no_file(*name)) return;
  Redirect document{"<<", -1, "''"};
  MemberPath::Fault fault = MemberPath::Fault::none;
  MemberSpec wanted = shell_member_spec(run, target, document, fault);
  wanted.watch_expansions = false;
  if (!selects(run.scan, wanted)) return;
  if (fault != MemberPath::Fault::none) {
    report_fault(run, fault, wanted.shown);
    return;
  }
  const ScanStreams& streams = run.scan.streams;
  if (!may_create(streams, wanted)) {
    note_loss(run.scan);
    return;
  }
  write_message(streams.output,
                format_text(k_msg_extracting,
                            shown_text(streams.output, wanted.shown).c_str()));
  OutStream file;
  if (!create_output(file, wanted.path, shell_create_options(wanted))) {
    report_write_failure(streams, wanted.shown, errno);
    note_loss(run.scan);
    return;
  }
  write_bytes(
      file, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  if (!close_output(file)) {
    report_write_failure(streams, wanted.shown, errno);
    note_loss(run.scan);
    return;
  }
  if (runs == Truth::unknown) {
    write_error(run, format_text(k_msg_maybe_not_made,
                                 shown(run, wanted.shown).c_str()));
    note_loss(run.scan);
  }
  remember(run.scan.kit, wanted.path);
}

// What echo writes to the one file it goes to, when its words are all
// literal: joined by blanks, with a line end unless -n. A backslash, which
// the shell's echo may read as an escape, is not told here.
std::optional<std::string> echo_text(std::string_view name,
                                     std::span<const WordValue> args,
                                     const Output& out) {
  if (name != "echo" || !out.stdout_file || !out.other_files.empty())
    return std::nullopt;
  bool line_end = true;
  if (!args.empty() && args[0] && *args[0] == "-n") {
    line_end = false;
    args = args.subspan(1);
  }
  std::string text;
  for (const WordValue& arg : args) {
    if (!arg || arg->find('\\') != std::string::npos) return std::nullopt;
    if (&arg != &args.front()) text.push_back(' ');
    text += *arg;
  }
  if (line_end) text.push_back('\n');
  return text;
}

// rm of files the run made (a kit's scratch files, a mark between its
// parts): they go as a shell removes them. A file the run did not make is
// never removed.
void remove_made(ShellRun& run, std::span<const WordValue> args) {
  KitState& kit = run.scan.kit;
  if (is_outside(kit.folder)) return;
  bool options = true;
  for (const WordValue& arg : args) {
    if (!arg) continue;
    if (options && arg->starts_with('-') && arg->size() > 1) {
      options = *arg != "--";
      continue;
    }
    options = false;
    const std::string path = joined_path(kit.folder, *arg);
    if (!kit.made.contains(path) || name_safety(*arg) != NameSafety::safe)
      continue;
    if (remove_regular_beneath(path)) {
      kit.made.erase(path);
      kit.made_bytes -= path.size();
    }
  }
}

// A member command in a part of the kit that does not run: its member is
// kept as it is, its body passed over unread.
bool keep_member(ShellRun& run, const Redirect& target,
                 const Redirect& document) {
  MemberPath::Fault fault = MemberPath::Fault::none;
  const MemberSpec wanted = shell_member_spec(run, target, document, fault);
  if (selects(run.scan, wanted) &&
      !(fault == MemberPath::Fault::none && wanted.name == "/dev/null"))
    write_message(
        run.scan.streams.output,
        format_text(k_msg_keeping,
                    shown_text(run.scan.streams.output, wanted.shown).c_str()));
  BodyEnd body{wanted.endmarker, wanted.strip_tabs, true};
  return pass_over_body(run.scan, body, false);
}
