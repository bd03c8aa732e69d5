// The state of arcpry -u's reading of a kit, shared by the unit that
// reads its lines and constructs (shell_scan.cpp) and the unit that does
// what its simple commands ask (shell_commands.cpp). Nothing is ever run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/conditions.h"
#include "archive/scan_steps.h"

// Both hold: no if either is no.
inline Truth both(Truth a, Truth b) {
  if (a == Truth::no || b == Truth::no) return Truth::no;
  if (a == Truth::unknown || b == Truth::unknown) return Truth::unknown;
  return Truth::yes;
}
inline Truth negated(Truth a) {
  if (a == Truth::unknown) return a;
  return a == Truth::yes ? Truth::no : Truth::yes;
}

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
  WordValue word{};           // case: the word's value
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
  std::optional<Truth> probe{};      // a touch met in the condition being read
  bool ended = false;                // exit: the shell stops here
  bool maybe_ended = false;          // an exit that might have run
  std::uint64_t body_pipe_line = 0;  // a member-like body piped on
  int eval_depth = 0;
  bool function_pending = false;  // a function's body comes next
  // The kit's first command has been met: lines before it (mail headers,
  // a cut line) are prose, as without -u.
  bool started = false;
  std::optional<std::string> pending{};  // a line read ahead
  std::string_view line{};               // the kit line being run, for -v
};

// Whether the commands being read run: every open frame's part runs.

// Whether the commands being read run: every open frame's part runs.
[[nodiscard]] Truth activity(const ShellRun& run);
// Inside the condition of an if, while or until: nothing but tests run.
[[nodiscard]] bool in_condition(const ShellRun& run);

void write_error(ShellRun& run, const std::string& text);
// A name from the kit as messages on standard error show it.
[[nodiscard]] std::string shown(ShellRun& run, std::string_view name);

// The value of a word, none when a shell would expand it to something not
// known here.
[[nodiscard]] WordValue value_of(const ShellRun& run, std::string_view word);
// The words of a command as a shell gives them to it: each expanded, and
// a bare $NAME split at its blanks.
[[nodiscard]] std::vector<WordValue> values_of(
    const ShellRun& run, std::span<const std::string> words);

// The name a command goes by in messages: its first word's value.
[[nodiscard]] std::string command_name(const std::vector<WordValue>& values,
                                       const Command& command);
// Whether a command is a member command: sed, gres or cat reading a
// here-document and writing a file. The here-document and the target then.
struct MemberCommand {
  const Redirect* document = nullptr;
  const Redirect* target = nullptr;
};
[[nodiscard]] std::optional<MemberCommand> member_command(
    const Command& command, const std::vector<WordValue>& values,
    bool piped_out);

// Passes over every here-document body of a command but except, heard by
// the checks when heard. False when the archive ends first.
[[nodiscard]] bool pass_bodies(ShellRun& run, const Command& command,
                               bool heard, const Redirect* except = nullptr);
// A member command in a part of the kit that does not run: its member is
// kept as it is ("Keeping"), its body passed over unread.
[[nodiscard]] bool keep_member(ShellRun& run, const Redirect& target,
                               const Redirect& document);

// The status of a command inside a condition: only tests are told; touch
// is a probe of what touch takes, and never run.
[[nodiscard]] Truth condition_status(ShellRun& run, const std::string& name,
                                     std::span<const WordValue> args);
// Runs a simple command that runs (or may run) outside a condition; its
// status. ok turns false when the archive ends inside a body.
[[nodiscard]] Truth run_command(ShellRun& run, const Command& command,
                                Truth runs, bool piped_out, bool& ok);
// Runs the commands of a line, or of an eval's text. False when the
// archive ends inside a body.
[[nodiscard]] bool run_text(ShellRun& run, std::string_view text);
