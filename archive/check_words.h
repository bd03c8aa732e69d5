// The words of a kit's line as its checks read them: the line cut into
// commands at its separators, a command's words without its redirections,
// the word a redirection takes, the command of a word that is one command
// substitution, the variable a word names, the number a word gives, and
// the path from the working directory that a check's name resolves to in
// the kit's folder. Pure: nothing in a line is run, printed or read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/flow.h"

constexpr std::string_view k_blanks = " \t";

// The text without the blanks around it.
[[nodiscard]] std::string_view trimmed(std::string_view text);

// The commands of a line, each with the separator that ends it, so that a
// pipe tells what reads what. The reserved words that may open a command
// (if, then, do, ...) are left out.
struct Piece {
  std::vector<ShellToken> tokens;
  std::string after;  // ";", "|", "&&", ...; empty at the end of the line
};
[[nodiscard]] std::vector<Piece> pieces_of(
    const std::vector<ShellToken>& tokens);

// The words of a command, the redirections and the words they take left
// out, and a lone "]" too. With skip_assignments the NAME=value words
// before the command word (LC_ALL=C) go as well.
[[nodiscard]] std::vector<std::string> words_of(const Piece& piece,
                                                bool skip_assignments = false);

// The word that follows a redirection of the given kind ("<"), if any.
[[nodiscard]] std::optional<std::string> redirected(const Piece& piece,
                                                    std::string_view kind);

// The command inside a word that is one command substitution and nothing
// else, in double quotes or not: `...`, $(...), or the backquotes escaped
// as a kit writes them inside an echo.
[[nodiscard]] std::optional<std::string_view> substitution(
    std::string_view word);

// The name of the variable a word is nothing but ($NAME, ${NAME}, quoted
// or not), or of the variable a ${NAME-...} word starts with.
[[nodiscard]] std::optional<std::string_view> variable_named(
    std::string_view word, bool leading = false);

// The number a word gives, blanks around it allowed: old wc padded its
// counts, and wc -c F follows the count with the name.
[[nodiscard]] std::optional<std::uint64_t> number_in(std::string_view word);

// The path from the working directory of a name a check gives in the kit's
// folder; none when it holds what is not known here or lies outside.
[[nodiscard]] std::optional<std::string> check_path(const KitState& kit,
                                                    std::string_view word);
