// What the simple commands of a kit ask for, as arcpry -u does it: the
// members that sed, gres and cat make from here-documents, cd, umask,
// chmod, touch, set, eval, ln and cp, and the files made by commands -u
// does not run, which are only named.
#include <algorithm>
#include <cerrno>

#include "archive/kit_files.h"
#include "archive/kit_modes.h"
#include "archive/shell_run.h"
#include "archive/shell_words.h"
#include "archive/strip_rule.h"

namespace {

// How deep eval may call eval.
constexpr int k_max_eval = 4;

}  // namespace

// ---- Words ----

WordValue value_of(const ShellRun& run, std::string_view word) {
  return expanded(word, run.scan.kit.variables, true);
}

// The words of a command as a shell gives them to it: each expanded, and
// a bare $NAME split at its blanks.
std::vector<WordValue> values_of(const ShellRun& run,
                                 std::span<const std::string> words) {
  std::vector<WordValue> values;
  for (const std::string& word : words) {
    // A bracket that opens no pattern is a word like any other: the test
    // command [ and its closing ].
    WordValue value =
        word == "[" || word == "]" ? WordValue(word) : value_of(run, word);
    const bool bare = word.starts_with('$') &&
                      word.find_first_of("\"'\\") == std::string::npos;
    if (value && bare && value->find_first_of(" \t\n") != std::string::npos) {
      std::size_t at = 0;
      while ((at = value->find_first_not_of(" \t\n", at)) !=
             std::string::npos) {
        const std::size_t stop = value->find_first_of(" \t\n", at);
        values.emplace_back(value->substr(at, stop - at));
        at = stop;
      }
      continue;
    }
    if (value && bare && value->empty()) continue;  // nothing to split
    values.push_back(std::move(value));
  }
  return values;
}

namespace {

bool is_quoted(std::string_view word) {
  return word.find_first_of("'\"\\") != std::string_view::npos;
}

// ---- Here-documents ----

bool is_here_document(const Redirect& r) { return r.op.starts_with("<<"); }

BodyEnd body_end(const Redirect& r, std::string& marker) {
  marker = unquoted(r.word);
  return BodyEnd{marker, r.op == "<<-", true};
}

}  // namespace

// Passes over every here-document body of a command, heard by the checks
// when the command runs. False when the archive ends first.
bool pass_bodies(ShellRun& run, const Command& command, bool heard,
                 const Redirect* except) {
  for (const Redirect& r : command.redirects) {
    if (!is_here_document(r) || &r == except) continue;
    std::string marker;
    if (!pass_over_body(run.scan, body_end(r, marker), heard, command.text))
      return false;
  }
  return true;
}

// ---- Members ----

namespace {

// The output redirections of a command that name a file: where it writes.
struct Output {
  const Redirect* stdout_file = nullptr;     // > >> >| of descriptor 1
  bool stdout_elsewhere = false;             // >&2 and the like
  std::vector<const Redirect*> other_files;  // 2> and the like
};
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

}  // namespace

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

namespace {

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
  CreateOptions options;
  options.mode = StreamMode::binary;
  options.make_directories = true;
  options.append = wanted.append;
  options.own_file = wanted.own_file;
  if (wanted.permissions) {
    options.permissions = *wanted.permissions;
    options.exact_permissions = true;
  }
  if (!create_output(file, wanted.path, options)) {
    report_write_failure(streams, wanted.shown, errno);
    note_loss(run.scan);
    return;
  }
  write_bytes(file, {reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()});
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

}  // namespace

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

// ---- Commands ----

namespace {

// The assignments of a command that has no command word.
void do_assignments(ShellRun& run, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    const std::string name = word.substr(0, word.find('='));
    switch (assign(run.scan.kit, word)) {
      case Assigned::kept:
      case Assigned::unknown:
        break;
      case Assigned::too_long:
        write_error(run, format_text(k_msg_value_too_long,
                                     static_cast<std::uintmax_t>(run.scan.line),
                                     shown(run, name).c_str(), k_max_value));
        note_loss(run.scan);
        break;
      case Assigned::too_many:
        write_error(run, format_text(k_msg_too_many_variables,
                                     static_cast<std::uintmax_t>(run.scan.line),
                                     k_max_variables, k_max_variable_bytes,
                                     shown(run, name).c_str()));
        note_loss(run.scan);
        break;
    }
  }
}

// set WORD...: the positional parameters, as `set` gives them to a kit.
void set_parameters(ShellRun& run, std::span<const WordValue> args) {
  if (!args.empty() && args[0] && args[0]->starts_with('-') && *args[0] != "--")
    return;  // set -e and the like: options only
  if (!args.empty() && args[0] && *args[0] == "--") args = args.subspan(1);
  ShellVariables& variables = run.scan.kit.variables;
  std::string all;
  for (std::size_t i = 0; i < 9; ++i) {
    const std::string name(1, static_cast<char>('1' + i));
    variables.erase(name);
    if (i < args.size() && args[i]) variables[name] = *args[i];
  }
  for (const WordValue& arg : args)
    if (arg) all += (all.empty() ? "" : " ") + *arg;
  variables["*"] = variables["@"] = all;
  variables["#"] = std::to_string(args.size());
}


}  // namespace

// The status of a command inside a condition: only tests are told; touch
// is a probe of what touch takes, and never run.
Truth condition_status(ShellRun& run, const std::string& name,
                       std::span<const WordValue> args) {
  if (name == "test" || name == "[")
    return test_truth(name, args, run.scan.kit);
  if (name == "true" || name == ":") return Truth::yes;
  if (name == "false") return Truth::no;
  if (name == "touch") {
    // A probe of the kit's: it touches a scratch file with a time, to
    // learn whether touch takes -t here (it does) or the old first word of
    // digits (today's touch takes that for a name). Its scratch names are
    // often $$: any name will do, since nothing is made.
    std::vector<std::string> words;
    for (const WordValue& arg : args) words.push_back(arg ? *arg : "scratch");
    const auto touch = parse_touch(words);
    run.probe = touch && touch->t_form ? Truth::yes : Truth::no;
    return *run.probe;
  }
  return Truth::unknown;
}

// Runs a simple command that runs (or may run) outside a condition; its
// status. ok turns false when the archive ends inside a body.
Truth run_command(ShellRun& run, const Command& command, Truth runs,
                  bool piped_out, bool& ok) {
  const std::vector<WordValue> values = values_of(run, command.words);
  const Output out = outputs_of(command);
  const Redirect* document = stdin_document(command);
  const std::string name = command_name(values, command);
  const std::span<const WordValue> args =
      values.empty() ? std::span<const WordValue>()
                     : std::span<const WordValue>(values).subspan(1);
  const bool member_command = name == "sed" || name == "gres" || name == "cat";
  if (member_command && document) {
    if (piped_out || out.stdout_elsewhere || !out.stdout_file) {
      // The body is data for the user or for the next command.
      if (piped_out) run.body_pipe_line = run.scan.line;
      ok = pass_bodies(run, command, true);
      return Truth::yes;
    }
    ok = pass_bodies(run, command, false, document) &&
         make_shell_member(run, command, *out.stdout_file, *document, runs);
    for (const Redirect* r : out.other_files)
      make_small_member(run, *r, {}, runs);
    return Truth::yes;
  }
  ok = pass_bodies(run, command, true);
  if (!ok) return Truth::unknown;
  if (command.words.empty()) {
    if (values.empty() && !command.assignments.empty())
      do_assignments(run, command.assignments);
    name_unmade_outputs(run, command, values, out);
    return Truth::yes;
  }
  if (const auto echoed = echo_text(name, args, out)) {
    make_small_member(run, *out.stdout_file, *echoed, runs);
    return Truth::yes;
  }
  name_unmade_outputs(run, command, values, out);
  if (run.body_pipe_line != 0) {
    // A member-like body piped into this command: it makes what it makes.
    if (!out.stdout_file)
      not_made(run, "line " + std::to_string(run.body_pipe_line), name);
    run.body_pipe_line = 0;
  }
  if (name == "cd") {
    if (args.size() <= 1)
      change_folder(run.scan.kit, args.empty() ? std::nullopt : args[0]);
    return Truth::yes;
  }
  if (name == "umask") {
    if (args.size() == 1 && args[0])
      if (const auto mask = parse_umask(*args[0])) run.scan.kit.umask = *mask;
    return Truth::yes;
  }
  if (name == "chmod" || name == "touch") {
    const OutStream& errors = run.scan.streams.errors;
    for (const KitNote& note :
         name == "chmod" ? kit_chmod(run.scan.kit, args, &errors)
                         : kit_touch(run.scan.kit, args, &errors)) {
      write_error(run, note.message);
      if (note.loss) note_loss(run.scan);
    }
    return Truth::yes;
  }
  if (name == "set") {
    set_parameters(run, args);
    return Truth::yes;
  }
  if (name == "eval") {
    std::string text;
    for (const WordValue& arg : args) {
      if (!arg) return Truth::unknown;
      text += (text.empty() ? "" : " ") + *arg;
    }
    if (run.eval_depth >= k_max_eval) return Truth::unknown;
    ++run.eval_depth;
    ok = run_text(run, text);
    --run.eval_depth;
    return Truth::yes;
  }
  if (name == "ln" || name == "cp") {
    std::vector<std::string> words(command.words.begin(), command.words.end());
    if (auto copy = member_copy(run.scan.kit, words))
      copy_made_member(run.scan, *copy);
    return Truth::yes;
  }
  if (name == "exit") {
    const bool in_subshell = std::any_of(
        run.frames.begin(), run.frames.end(),
        [](const Frame& f) { return f.kind == FrameKind::subshell; });
    if (in_subshell) return Truth::unknown;
    if (runs == Truth::yes)
      run.ended = true;
    else
      run.maybe_ended = true;
    return Truth::no;
  }
  if (name == "test" || name == "[" || name == "true" || name == ":" ||
      name == "false")
    return condition_status(run, name, args);
  if (name == "echo" || name == "printf" || name == "mkdir" || name == "rm" ||
      name == "exec" || name == "export" || name == "unset" || name == "sleep")
    return Truth::yes;
  return Truth::unknown;
}

// A simple command read to its end: whether it runs, what it does, and
// the status of the list after it. False when the archive ends inside a
// body.