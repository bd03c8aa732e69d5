// The members of a kit's commands under -u, and the files its commands
// make that -u does not: what shell_commands.cpp does with a command's
// redirections and here-documents. Messages go to the scan's streams.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/shell_run.h"

[[nodiscard]] inline bool is_here_document(const Redirect& r) {
  return r.op.starts_with("<<");
}

// The output redirections of a command that name a file: where it writes.
struct Output {
  const Redirect* stdout_file = nullptr;     // > >> >| of descriptor 1
  bool stdout_elsewhere = false;             // >&2 and the like
  std::vector<const Redirect*> other_files;  // 2> and the like
};
[[nodiscard]] Output outputs_of(const Command& command);

// The here-document a command reads as its standard input, if its last
// input redirection is one.
[[nodiscard]] const Redirect* stdin_document(const Command& command);

// Names that are no file the kit makes: where a shell writes to the user
// or throws the output away.
[[nodiscard]] bool is_no_file(std::string_view name);

// A file that the kit makes with a command -u does not run: named, and a
// loss.
void not_made(ShellRun& run, std::string_view name, std::string_view by);
// Names every file a command writes that -u does not make.
void name_unmade_outputs(ShellRun& run, const Command& command,
                         const std::vector<WordValue>& values,
                         const Output& out);

// Makes the member of a member command that runs (or may run: then it is
// named as one a shell might not have made); false when the archive ends
// inside its body.
[[nodiscard]] bool make_shell_member(ShellRun& run, const Command& command,
                                     const Redirect& target,
                                     const Redirect& document, Truth runs);
// A member whose bytes the line itself gives: the empty file another
// descriptor of a member command goes to, or what echo writes.
void make_small_member(ShellRun& run, const Redirect& target,
                       std::string_view text, Truth runs);
// What echo writes to the one file it goes to, when its words are all
// literal; none otherwise.
[[nodiscard]] std::optional<std::string> echo_text(
    std::string_view name, std::span<const WordValue> args, const Output& out);
// rm of files the run made: they go; a file the run did not make is never
// removed.
void remove_made(ShellRun& run, std::span<const WordValue> args);
