// What a shell would remove from each body line of a member: the prefix
// that the opening line's own sed or gres command strips. Nothing here
// prints or exits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a body line loses its prefix.
struct StripRule {
  enum class Kind {
    none,       // cat: every line as it stands
    anchored,   // s/^P//: P at the start of a line goes
    first,      // s/P//: the first P in a line goes, wherever it stands
    every,      // s/P//g, gres 'P' '': every P in a line goes
    one_byte,   // s/^.//, s/.//: the first byte of a line goes
    all_bytes,  // s/.//g: nothing of a line is left
    unknown,    // a script that is none of these: lines as they stand
  };
  Kind kind = Kind::none;
  std::string text;  // P
};

// The longest prefix a rule strips. Kits strip one or two characters; a
// longer pattern is unknown, since searching every line for it could cost
// the line's length times the pattern's.
constexpr std::size_t k_max_strip_text = 64;

// The words of an opening line as a shell splits them, quotes and
// backslashes removed, with the redirections (>, >>, <, <<, <<- and the
// word each takes) left out. Stops at a '|', ';' or '&' outside quotes.
[[nodiscard]] std::vector<std::string> command_words(std::string_view line);

// The rule of an opening line whose command is sed, gres or cat; the line
// ends at its first NUL. A sed script may have the address 1,$; a '.' in
// its pattern matches one byte, as sed does in the C locale.
[[nodiscard]] StripRule strip_rule(std::string_view line);

// The length of what rule leaves of a whole line.
[[nodiscard]] std::size_t stripped_length(std::string_view line,
                                          const StripRule& rule);

// The literal that a basic regular expression matches, when it is one:
// letters, digits and other characters that are not special, or special
// ones escaped by a backslash. None for anything else.
[[nodiscard]] std::optional<std::string> literal_pattern(
    std::string_view pattern);
