// What the simple commands of a kit ask for, as arcpry -u does it: the
// members that sed, gres and cat make from here-documents, cd, umask,
// chmod, touch, set, eval, ln and cp, and the files made by commands -u
// does not run, which are only named.
#include <algorithm>
#include <cerrno>

#include "archive/kit_files.h"
#include "archive/kit_modes.h"
#include "archive/shell_members.h"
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

// ---- Here-documents ----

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
    for (const KitNote& note : name == "chmod"
                                   ? kit_chmod(run.scan.kit, args, &errors)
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
  if (name == "rm") {
    remove_made(run, args);
    return Truth::yes;
  }
  if (name == "echo" || name == "printf" || name == "mkdir" || name == "exec" ||
      name == "export" || name == "unset" || name == "sleep")
    return Truth::yes;
  return Truth::unknown;
}

// A simple command read to its end: whether it runs, what it does, and
// the status of the list after it. False when the archive ends inside a
// body.