// The truth of a kit's `test` and `[ ... ]` commands, told from their
// literal words and the tree beneath the working directory, never run.
// A condition is unknown whenever a shell might answer otherwise: a word
// not known here, an operator or number this does not take, a name outside
// the working directory or reached through a symbolic link. Nothing here
// prints, exits or changes a file.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/flow.h"

enum class Truth : unsigned char { no, yes, unknown };

// A word of a command as the scan gives it: its value, or none when a shell
// would expand it to something not known here.
using WordValue = std::optional<std::string>;

// Past this many arguments or this depth of parentheses a test is not
// told: memory and time stay bounded whatever a line holds.
constexpr std::size_t k_max_test_args = 1024;
constexpr std::size_t k_max_test_depth = 64;

// The exit status of `test ARGS` or `[ ARGS ]` (command "test" or "["; for
// "[" the last argument must be "]"): yes for status 0, no for a nonzero
// status, unknown when it cannot be told from literal words.
//
// Up to four arguments are read by the fixed rules of their count; longer
// lists as expressions of -a and -o (-a binding tighter), ! and ( ).
// Operators: -f -d -e -s -r -w -x -h -L -z -n, = != and the integer
// comparisons -eq -ne -lt -gt -le -ge on decimal numbers (blanks around
// them and a sign allowed). A file operand is a name in the kit's folder,
// looked at by lstat: a link there is -h and -L and -e, never -f or -d; what
// -s, -r, -w, -x would say of the file it leads to is unknown. An absolute
// name, a ".." component, a NUL byte or a folder outside the working
// directory is unknown. -r -w -x follow access(2)'s rules for the effective
// user and groups.
[[nodiscard]] Truth test_truth(std::string_view command,
                               std::span<const WordValue> args,
                               const KitState& kit);

// The number test takes from a word: decimal with an optional sign, white
// space around it; none for anything else or out of range.
[[nodiscard]] std::optional<long long> test_integer(std::string_view word);
