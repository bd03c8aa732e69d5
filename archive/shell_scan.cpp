// arcpry -u: a kit read as a shell reads it, from literal words. Lines are
// joined where a shell joins them, split into commands, and followed
// through if, case, loops, subshells, && and ||; here-documents are read
// in the order their commands give them, wherever the commands stand.
// Nothing is ever run: a command -u does not know is only named.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/conditions.h"
#include "archive/kit_files.h"
#include "archive/kit_modes.h"
#include "archive/scan_steps.h"
#include "archive/shell_words.h"
#include "archive/strip_rule.h"

namespace {

// The longest line a kit may join from lines continued, in bytes: memory
// stays bounded whatever the kit holds.
constexpr std::size_t k_max_kit_line = 256 * 1024;
// The deepest nesting of if, case, loops, braces and subshells followed.
constexpr std::size_t k_max_depth = 64;
// How deep eval may call eval.
constexpr int k_max_eval = 4;

// ---- Truth ----

// Both hold: no if either is no.
Truth both(Truth a, Truth b) {
  if (a == Truth::no || b == Truth::no) return Truth::no;
  if (a == Truth::unknown || b == Truth::unknown) return Truth::unknown;
  return Truth::yes;
}
Truth negated(Truth a) {
  if (a == Truth::unknown) return a;
  return a == Truth::yes ? Truth::no : Truth::yes;
}

// ---- Joined lines ----

enum class LineRest { complete, backslash, open_quote, operator_ };

// Whether a shell reads on after the line: a backslash before its end,
// a quote or command substitution still open, or an operator that wants
// a command after it.
LineRest line_rest(std::string_view text) {
  std::vector<char> open;  // what closes each run still open
  bool word_start = true;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    const char top = open.empty() ? 0 : open.back();
    if (top == '\'') {
      if (c == '\'') open.pop_back();
      ++at;
      continue;
    }
    if (c == '\\') {
      if (at + 1 == text.size()) return LineRest::backslash;
      at += 2;
      word_start = false;
      continue;
    }
    if (top == '"' || top == '`') {
      if (c == top)
        open.pop_back();
      else if (c == '`' && top == '"')
        open.push_back('`');
      else if (c == '$' && at + 1 < text.size() && text[at + 1] == '(')
        open.push_back(')'), ++at;
      ++at;
      continue;
    }
    if (c == '#' && word_start && open.empty()) break;  // a comment
    if (c == '\'' || c == '"' || c == '`') {
      open.push_back(c);
    } else if (c == '$' && at + 1 < text.size() && text[at + 1] == '(') {
      open.push_back(')');
      ++at;
    } else if (top == ')' && c == ')') {
      open.pop_back();
    }
    word_start = c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '|' ||
                 c == '&' || c == '(' || c == ')';
    ++at;
  }
  if (!open.empty()) return LineRest::open_quote;
  // A pipe or an && or || at the end wants its command on the next line.
  std::string_view rest = text.substr(0, at);
  rest = rest.substr(0, rest.find_last_not_of(" \t\n") + 1);
  if (rest.ends_with("&&") || rest.ends_with("||") || rest.ends_with('|'))
    return LineRest::operator_;
  return LineRest::complete;
}

// ---- The run ----

enum class FrameKind : unsigned char {
  if_condition,
  if_branch,
  case_header,   // case WORD: waits for in
  case_pattern,  // the patterns before a )
  case_branch,
  loop_condition,  // while, until, for: up to do
  loop_body,
  brace,
  subshell,
};

// One open construct: what it decides for the commands inside it.
struct Frame {
  FrameKind kind;
  Truth branch = Truth::yes;  // whether the part being read runs
  bool taken = false;         // an earlier branch surely ran
  bool maybe = false;         // an earlier branch may have run
  bool until = false;         // an until loop: its body runs while false
  WordValue word{};             // case: the word's value
  bool word_known = false;
  // case: the patterns before the next ) surely match, or may.
  bool matches = false;
  bool may_match = false;
  // A subshell's own: what it changes ends with it.
  Folder folder{};
  ShellVariables variables{};
  std::size_t variable_bytes = 0;
  std::optional<mode_t> umask{};
};

// How the next command joins the list so far.
enum class Join : unsigned char { none, and_then, or_else, pipe };

struct Redirect {
  std::string op;  // < << <<- > >> >| >& <& <>
  int fd = -1;
  std::string word;
};

// One simple command as the line gives it.
struct Command {
  std::vector<std::string> words;  // the command and its arguments
  std::vector<std::string> assignments;
  std::vector<Redirect> redirects;
  bool negated = false;
  std::string text;  // as written, for the strip rule of a member
};

struct ShellRun {
  Scan& scan;
  std::vector<Frame> frames{};
  std::size_t too_deep = 0;   // frames past k_max_depth, not kept
  Truth status = Truth::yes;  // of the list so far
  Join join = Join::none;
  Truth pipe_runs = Truth::yes;      // whether the pipeline being read runs
  std::optional<Truth> probe{};        // a touch met in the condition being read
  bool ended = false;                // exit: the shell stops here
  bool maybe_ended = false;          // an exit that might have run
  std::uint64_t body_pipe_line = 0;  // a member-like body piped on
  int eval_depth = 0;
  bool function_pending = false;  // a function's body comes next
  // The kit's first command has been met: lines before it (mail headers,
  // a cut line) are prose, as without -u.
  bool started = false;
  std::optional<std::string> pending{};  // a line read ahead
};

// Whether the commands being read run: every open frame's part runs.
Truth activity(const ShellRun& run) {
  Truth active = run.maybe_ended ? Truth::unknown : Truth::yes;
  for (const Frame& frame : run.frames) active = both(active, frame.branch);
  if (run.too_deep > 0) active = both(active, Truth::unknown);
  return active;
}

// Inside the condition of an if, while or until: nothing but tests run.
bool in_condition(const ShellRun& run) {
  return !run.frames.empty() &&
         (run.frames.back().kind == FrameKind::if_condition ||
          run.frames.back().kind == FrameKind::loop_condition);
}

void write_error(ShellRun& run, const std::string& text) {
  write_message(run.scan.streams.errors, text);
}

std::string shown(ShellRun& run, std::string_view name) {
  return shown_text(run.scan.streams.errors, name);
}

void push_frame(ShellRun& run, Frame frame) {
  if (run.frames.size() >= k_max_depth) {
    if (run.too_deep++ == 0) {
      write_error(run, format_text(k_msg_too_deep,
                                   static_cast<std::uintmax_t>(run.scan.line),
                                   k_max_depth));
      note_loss(run.scan);
    }
    return;
  }
  run.frames.push_back(std::move(frame));
}

// The frame on top when it is of one of kinds; none when a frame past the
// depth limit is open (it took the keyword) or no such frame is open.
Frame* top_frame(ShellRun& run, std::initializer_list<FrameKind> kinds) {
  if (run.too_deep > 0 || run.frames.empty()) return nullptr;
  Frame& top = run.frames.back();
  return std::find(kinds.begin(), kinds.end(), top.kind) != kinds.end()
             ? &top
             : nullptr;
}

void pop_frame(ShellRun& run, std::initializer_list<FrameKind> kinds) {
  if (run.too_deep > 0) {
    --run.too_deep;
    return;
  }
  Frame* top = top_frame(run, kinds);
  if (!top) return;
  if (top->kind == FrameKind::subshell) {
    KitState& kit = run.scan.kit;
    kit.folder = std::move(top->folder);
    kit.variables = std::move(top->variables);
    kit.variable_bytes = top->variable_bytes;
    kit.umask = top->umask;
  }
  run.frames.pop_back();
}

// A new list: the condition of an if, elif, while or until.
void start_list(ShellRun& run) {
  run.status = Truth::yes;
  run.join = Join::none;
  run.probe.reset();
}

// The part after a condition: it runs as the condition held, unless an
// earlier branch ran.
Truth branch_after(const Frame& frame, Truth condition) {
  if (frame.taken) return Truth::no;
  return both(frame.maybe ? Truth::unknown : Truth::yes, condition);
}
void note_branch(Frame& frame) {
  if (frame.branch == Truth::yes) frame.taken = true;
  if (frame.branch == Truth::unknown) frame.maybe = true;
}

// The condition's truth when it ends: a touch probe says whether touch
// takes a time here; otherwise the status of its last command.
Truth condition_truth(const ShellRun& run) {
  return run.probe ? *run.probe : run.status;
}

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

bool is_quoted(std::string_view word) {
  return word.find_first_of("'\"\\") != std::string_view::npos;
}

// ---- Here-documents ----

bool is_here_document(const Redirect& r) { return r.op.starts_with("<<"); }

BodyEnd body_end(const Redirect& r, std::string& marker) {
  marker = unquoted(r.word);
  return BodyEnd{marker, r.op == "<<-", true};
}

// Passes over every here-document body of a command, heard by the checks
// when the command runs. False when the archive ends first.
bool pass_bodies(ShellRun& run, const Command& command, bool heard,
                 const Redirect* except = nullptr) {
  for (const Redirect& r : command.redirects) {
    if (!is_here_document(r) || &r == except) continue;
    std::string marker;
    if (!pass_over_body(run.scan, body_end(r, marker), heard)) return false;
  }
  return true;
}

// ---- Members ----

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

// The file another descriptor of a member command goes to (2> errors):
// sed and cat write nothing there, so a shell leaves it empty.
void make_empty(ShellRun& run, const Redirect& target, Truth runs) {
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
  if (!create_output(file, wanted.path, options) || !close_output(file)) {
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

bool run_text(ShellRun& run, std::string_view text);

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

void print_notes(ShellRun& run, const std::vector<KitNote>& notes) {
  for (const KitNote& note : notes) {
    write_error(run, note.message);
    if (note.loss) note_loss(run.scan);
  }
}

// The status of a command inside a condition: only tests are told; touch
// is a probe of what touch takes, and never run.
Truth condition_status(ShellRun& run, const std::string& name,
                       std::span<const WordValue> args) {
  if (name == "test" || name == "[")
    return test_truth(name, args, run.scan.kit);
  if (name == "true" || name == ":") return Truth::yes;
  if (name == "false") return Truth::no;
  if (name == "touch") {
    std::vector<std::string> words;
    for (const WordValue& arg : args) {
      if (!arg) return Truth::unknown;
      words.push_back(*arg);
    }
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
    for (const Redirect* r : out.other_files) make_empty(run, *r, runs);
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
  if (name == "chmod") {
    print_notes(run, kit_chmod(run.scan.kit, args));
    return Truth::yes;
  }
  if (name == "touch") {
    print_notes(run, kit_touch(run.scan.kit, args));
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
bool finish_command(ShellRun& run, Command& command, Join next) {
  if (command.words.empty() && command.assignments.empty() &&
      command.redirects.empty() && !command.negated)
    return true;
  Truth gate = Truth::yes;
  switch (run.join) {
    case Join::none:
      break;
    case Join::and_then:
      gate = run.status;
      break;
    case Join::or_else:
      gate = negated(run.status);
      break;
    case Join::pipe:
      gate = run.pipe_runs;
      break;
  }
  const Truth runs = both(activity(run), gate);
  bool ok = true;
  Truth status = Truth::yes;
  const bool piped_out = next == Join::pipe;
  if (runs == Truth::no) {
    const Redirect* document = stdin_document(command);
    const Output out = outputs_of(command);
    const std::vector<WordValue> values = values_of(run, command.words);
    const std::string name = command_name(values, command);
    if ((name == "sed" || name == "gres" || name == "cat") && document &&
        out.stdout_file && !piped_out && !out.stdout_elsewhere)
      ok = pass_bodies(run, command, false, document) &&
           keep_member(run, *out.stdout_file, *document);
    else
      ok = pass_bodies(run, command, false);
  } else if (in_condition(run)) {
    const std::vector<WordValue> values = values_of(run, command.words);
    status =
        values.empty() || !values[0]
            ? Truth::unknown
            : condition_status(run, *values[0],
                               std::span<const WordValue>(values).subspan(1));
    ok = pass_bodies(run, command, false);
  } else {
    status = run_command(run, command, runs, piped_out, ok);
  }
  if (command.negated) status = negated(status);
  if (runs == Truth::yes)
    run.status = status;
  else if (runs == Truth::unknown && status != run.status)
    run.status = Truth::unknown;
  run.pipe_runs = runs;
  run.join = next;
  command = Command{};
  return ok;
}

// A reserved word at the start of a command.
void keyword(ShellRun& run, std::string_view word, Command& command) {
  if (word == "if") {
    push_frame(run, Frame{FrameKind::if_condition});
    start_list(run);
  } else if (word == "then") {
    if (Frame* frame = top_frame(run, {FrameKind::if_condition})) {
      frame->branch = branch_after(*frame, condition_truth(run));
      frame->kind = FrameKind::if_branch;
      note_branch(*frame);
    }
    run.join = Join::none;
  } else if (word == "elif") {
    if (Frame* frame = top_frame(run, {FrameKind::if_branch})) {
      frame->kind = FrameKind::if_condition;
      frame->branch = branch_after(*frame, Truth::yes);
    }
    start_list(run);
  } else if (word == "else") {
    if (Frame* frame = top_frame(run, {FrameKind::if_branch})) {
      frame->branch = branch_after(*frame, Truth::yes);
      note_branch(*frame);
    }
    run.join = Join::none;
  } else if (word == "fi") {
    pop_frame(run, {FrameKind::if_branch, FrameKind::if_condition});
    run.join = Join::none;
  } else if (word == "while" || word == "until" || word == "for") {
    Frame frame{FrameKind::loop_condition};
    frame.until = word == "until";
    // for's words are never run: its body is a condition not told.
    if (word == "for") frame.branch = Truth::no;
    push_frame(run, std::move(frame));
    start_list(run);
  } else if (word == "do") {
    if (Frame* frame = top_frame(run, {FrameKind::loop_condition})) {
      Truth condition =
          frame->branch == Truth::no ? Truth::unknown : condition_truth(run);
      if (frame->until) condition = negated(condition);
      // A loop's body runs as often as its condition holds: once or more
      // when it holds, which -u reads as may.
      frame->branch = condition == Truth::no ? Truth::no : Truth::unknown;
      frame->kind = FrameKind::loop_body;
    }
    run.join = Join::none;
  } else if (word == "done") {
    pop_frame(run, {FrameKind::loop_body, FrameKind::loop_condition});
  } else if (word == "case") {
    push_frame(run, Frame{FrameKind::case_header});
  } else if (word == "esac") {
    pop_frame(run, {FrameKind::case_pattern, FrameKind::case_branch,
                    FrameKind::case_header});
  } else if (word == "{") {
    Frame frame{FrameKind::brace};
    if (run.function_pending) frame.branch = Truth::unknown;
    run.function_pending = false;
    push_frame(run, std::move(frame));
  } else if (word == "}") {
    pop_frame(run, {FrameKind::brace});
  } else if (word == "!") {
    command.negated = !command.negated;
  }
}

bool is_keyword(std::string_view word) {
  static constexpr std::string_view k_words[] = {
      "if", "then", "elif", "else", "fi", "while", "until", "for",
      "do", "done", "case", "esac", "{",  "}",     "!"};
  if (std::find(std::begin(k_words), std::end(k_words), word) ==
      std::end(k_words))
    return false;
  return true;
}

// A case frame's part of a line: its word, its in, its patterns. Returns
// true when the token was taken.
bool case_token(ShellRun& run, const ShellToken& token) {
  if (run.too_deep > 0 || run.frames.empty()) return false;
  Frame& frame = run.frames.back();
  if (frame.kind == FrameKind::case_header) {
    if (token.kind != ShellToken::Kind::word) return true;
    if (!frame.word_known) {
      frame.word = value_of(run, token.text);
      frame.word_known = true;
    } else if (token.text == "in") {
      frame.kind = FrameKind::case_pattern;
      frame.branch = Truth::no;  // nothing runs among the patterns
    }
    return true;
  }
  if (frame.kind != FrameKind::case_pattern) return false;
  if (token.kind == ShellToken::Kind::word) {
    if (token.text == "esac") return false;
    const WordValue pattern = value_of(run, token.text);
    if (token.text == "*" || (pattern && frame.word && *pattern == *frame.word))
      frame.matches = true;
    else if (!pattern || !frame.word)
      frame.may_match = true;
    return true;
  }
  if (token.text == "(" || token.text == "|") return true;
  if (token.text == ")") {
    const Truth matched = frame.matches     ? Truth::yes
                          : frame.may_match ? Truth::unknown
                                            : Truth::no;
    frame.matches = frame.may_match = false;
    frame.kind = FrameKind::case_branch;
    frame.branch = branch_after(frame, matched);
    note_branch(frame);
    return true;
  }
  return false;
}

// Runs the commands of a line (or of an eval's text). False when the
// archive ends inside a body.
bool run_text(ShellRun& run, std::string_view text) {
  const std::vector<ShellToken> tokens = shell_tokens(text);
  Command command;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const ShellToken& token = tokens[i];
    if (case_token(run, token)) continue;
    const bool at_start = command.words.empty() &&
                          command.assignments.empty() &&
                          command.redirects.empty();
    if (token.kind == ShellToken::Kind::redirect) {
      Redirect r{token.text, token.fd, {}};
      if (i + 1 < tokens.size() && tokens[i + 1].kind == ShellToken::Kind::word)
        r.word = tokens[++i].text;
      if (!command.text.empty()) command.text += ' ';
      command.text += (token.fd >= 0 ? std::to_string(token.fd) : "") +
                      token.text + " " + r.word;
      command.redirects.push_back(std::move(r));
      continue;
    }
    if (token.kind == ShellToken::Kind::word) {
      if (at_start && is_keyword(token.text)) {
        keyword(run, token.text, command);
        continue;
      }
      if (command.words.empty() && is_assignment(token.text)) {
        command.assignments.push_back(token.text);
        continue;
      }
      command.words.push_back(token.text);
      if (!command.text.empty()) command.text += ' ';
      command.text += token.text;
      continue;
    }
    // A separator ends the command before it.
    const std::string& op = token.text;
    Join next = Join::none;
    if (op == "&&") next = Join::and_then;
    if (op == "||") next = Join::or_else;
    if (op == "|") next = Join::pipe;
    if (op == "(" && command.words.size() == 1 && command.assignments.empty() &&
        i + 1 < tokens.size() && tokens[i + 1].text == ")") {
      // NAME () {: a function, whose body runs only when it is called.
      run.function_pending = true;
      command = Command{};
      ++i;
      continue;
    }
    if (op == "(" && at_start) {
      Frame frame{FrameKind::subshell};
      const KitState& kit = run.scan.kit;
      frame.folder = kit.folder;
      frame.variables = kit.variables;
      frame.variable_bytes = kit.variable_bytes;
      frame.umask = kit.umask;
      push_frame(run, std::move(frame));
      continue;
    }
    if (!finish_command(run, command, next)) return false;
    if (op == ")") {
      pop_frame(run, {FrameKind::subshell});
    } else if (op == ";;") {
      if (Frame* frame = top_frame(run, {FrameKind::case_branch})) {
        frame->kind = FrameKind::case_pattern;
        frame->branch = Truth::no;
      }
    }
    if (run.ended) return true;
  }
  return finish_command(run, command, Join::none);
}

// The next line of the archive, the one read ahead first. False at the
// end of the archive: the text after the last line feed is not read, as
// without -u. A line longer than k_max_kit_line in all is cut there.
bool physical_line(ShellRun& run, std::string& text, bool& too_long) {
  if (run.pending) {
    text += *run.pending;
    run.pending.reset();
    return true;
  }
  Scan& scan = run.scan;
  for (;;) {
    const LinePiece piece = fetchline(scan.streams.archive, 0, scan.buf);
    if (text.size() + piece.text.size() <= k_max_kit_line)
      text.append(piece.text);
    else
      too_long = true;
    if (piece.end == PartEnd::end_of_input) return false;
    if (piece.end == PartEnd::line_feed) break;
  }
  ++scan.line;
  if (text.ends_with('\r')) text.pop_back();
  return true;
}

// A line that opens a member in the design's sense: its command word and
// a here-document.
bool opens_a_member(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  return comtype(line) != 0 && line.find("<<") != std::string_view::npos;
}

// Reads the next line of the kit, joined with the lines a shell joins to
// it. A quote left open is read on into the next lines, but never over a
// line that opens a member: that is prose with an apostrophe, and the
// member line is read as a line of its own.
bool read_kit_line(ShellRun& run, std::string& text) {
  text.clear();
  bool too_long = false;
  if (!physical_line(run, text, too_long)) return false;
  for (;;) {
    if (too_long) break;
    const LineRest rest = line_rest(text);
    if (rest == LineRest::complete) return true;
    if (rest == LineRest::backslash) text.pop_back();
    if (rest == LineRest::open_quote) {
      if (text.find("<<") != std::string::npos) return true;
      std::string next;
      if (!physical_line(run, next, too_long)) return true;
      if (opens_a_member(next)) {
        run.pending = std::move(next);
        return true;
      }
      text.push_back('\n');
      text += next;
      continue;
    }
    if (rest == LineRest::operator_) text.push_back('\n');
    if (!physical_line(run, text, too_long)) return true;
  }
  write_error(run, format_text(k_msg_line_too_long,
                               static_cast<std::uintmax_t>(run.scan.line),
                               k_max_kit_line));
  note_loss(run.scan);
  text.clear();
  return true;
}

// Whether a line can be the kit's first. Mail and news headers, quoted
// mail, a cut line and empty lines come before many kits: a shell would
// stumble over them, and they are read as prose, as without -u.
bool starts_kit(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (line.empty() || line.starts_with('>') || line.starts_with("From "))
    return false;
  if (std::string_view("-=*~_").find(line[0]) != std::string_view::npos)
    return false;  // ---- cut here ----
  const std::string_view first = line.substr(0, line.find_first_of(" \t"));
  const bool header = first.size() > 1 && first.ends_with(':') &&
                      first.find_first_of("=$'\"`;") == std::string_view::npos;
  return !header;
}

}  // namespace

void shell_scan(Scan& scan) {
  ShellRun run{scan};
  std::string text;
  while (!run.ended && read_kit_line(run, text)) {
    if (!run.started && !starts_kit(text)) continue;
    run.started = true;
    hear_check(scan.checks, text);
    if (!run_text(run, text)) break;
    // A line ends the list it holds, whatever joins its last command.
    if (run.join != Join::and_then && run.join != Join::or_else)
      run.join = Join::none;
  }
}
