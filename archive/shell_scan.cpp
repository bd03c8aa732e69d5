// arcpry -u: a kit read as a shell reads it, from literal words. Lines are
// joined where a shell joins them, split into commands, and followed
// through if, case, loops, subshells, && and ||; here-documents are read
// in the order their commands give them, wherever the commands stand.
// Nothing is ever run: a command -u does not know is only named.
#include "archive/shell_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/conditions.h"
#include "archive/kit_modes.h"
#include "archive/shell_run.h"
#include "archive/shell_words.h"
#include "archive/strip_rule.h"

namespace {

// The longest line a kit may join from lines continued, in bytes: memory
// stays bounded whatever the kit holds.
constexpr std::size_t k_max_kit_line = 256 * 1024;
// The deepest nesting of if, case, loops, braces and subshells followed.
constexpr std::size_t k_max_depth = 64;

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

}  // namespace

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

namespace {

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
    const std::vector<WordValue> values = values_of(run, command.words);
    if (const auto member = member_command(command, values, piped_out))
      ok = pass_bodies(run, command, false, member->document) &&
           keep_member(run, *member->target, *member->document);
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

}  // namespace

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

namespace {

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

// Whether a line can be the kit's first: a comment or the interpreter
// line, an assignment, a member's opening line or a command that kits
// begin with. Mail and news headers, quoted mail, a cut line and the
// prose around a kit come before many kits: a shell would stumble over
// them, and they are read as prose, as without -u.
bool starts_kit(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (line.starts_with('#') || line.starts_with(':')) return true;
  if (opens_a_member(line)) return true;
  const std::string_view first = line.substr(0, line.find_first_of(" \t;"));
  static constexpr std::string_view k_first_words[] = {
      "sed", "gres",  "cat",      "echo",  "if",     "cd",    "mkdir",  "test",
      "[",   "for",   "case",     "while", "until",  "chmod", "touch",  "umask",
      "set", "exit",  "trap",     "rm",    "export", "unset", "ln",     "cp",
      "mv",  "eval",  "(",        "{",     "true",   "false", "printf", "exec",
      "awk", "tr",    "uudecode", "tar",   "make",   "wc",    "md5sum", "sum",
      "cmp", "sleep", "read",     "shar",  "sh",     "ls"};
  return is_assignment(first) ||
         std::find(std::begin(k_first_words), std::end(k_first_words), first) !=
             std::end(k_first_words);
}

}  // namespace

void shell_scan(Scan& scan) {
  ShellRun run{scan};
  std::string text;
  while (!run.ended && read_kit_line(run, text)) {
    if (!run.started && !starts_kit(text)) continue;
    run.started = true;
    hear_check(scan.checks, text);
    run.line = text;
    if (!run_text(run, text)) break;
    // A line ends the list it holds, whatever joins its last command.
    if (run.join != Join::and_then && run.join != Join::or_else)
      run.join = Join::none;
  }
}
