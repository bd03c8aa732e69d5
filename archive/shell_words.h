// Shell lines as a shell splits them, without running anything: words with
// their quotes kept, redirection and control operators, and the value of a
// word when it holds nothing but literal text and the kit's own variables.
// Nothing here prints or exits.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ShellToken {
  enum class Kind : unsigned char {
    word,       // as it stands in the line, quotes and backslashes kept
    redirect,   // < << <<- <> <& > >> >| >&; a descriptor number before it
                // is dropped
    separator,  // ; ;; & && | || ( )
  };
  Kind kind = Kind::word;
  std::string text;
  int fd = -1;  // a redirection's descriptor, when digits before it name it
};

// The tokens of a line, up to a comment. A quote, backquote, $( or ${ left
// open runs to the end of the line.
[[nodiscard]] std::vector<ShellToken> shell_tokens(std::string_view line);

// The tokens of one simple command between separators, with the reserved
// words that may open it (if, then, else, elif, do, while, until, !, {)
// left out.
struct ShellCommand {
  std::vector<ShellToken> tokens;
  bool in_subshell = false;  // inside ( ): nothing it does outlives it
};
[[nodiscard]] std::vector<ShellCommand> shell_commands(
    const std::vector<ShellToken>& tokens);

// The values of the kit's variables, by name.
using ShellVariables = std::map<std::string, std::string, std::less<>>;

[[nodiscard]] bool is_shell_name(std::string_view text);

// A word that a shell takes for an assignment, NAME=value.
[[nodiscard]] bool is_assignment(std::string_view word);

// The word with its quotes removed and nothing expanded: what a here-
// document's end marker becomes.
[[nodiscard]] std::string unquoted(std::string_view word);

// The value of a word as a shell gives it: quotes removed, $NAME and
// ${NAME} replaced by the values in variables, and the positional
// parameters ($1..$9, $*, $@, $#) by theirs: those set in variables under
// their own names, else empty and 0. None when it holds anything
// else that a shell would expand: a variable not in variables, $?, $$,
// $(...), ${NAME-...}, a backquote, a leading tilde, or, with globs, an
// unquoted *, ? or [.
[[nodiscard]] std::optional<std::string> expanded(
    std::string_view word, const ShellVariables& variables, bool globs);
