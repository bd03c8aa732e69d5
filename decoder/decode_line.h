// What b7d works out from a single line: words, begin lines, safe output
// names, and the bytes of a data line. Nothing here prints or exits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "encoded/encoded.h"

// The reader's name fields hold at most this many characters.
constexpr std::size_t k_max_name = k_max_begin_name;
// The largest length value a length character can carry.
constexpr int k_max_line_bytes = k_alphabet_size - 1;

// L(n) for every length value. The values 61..63 follow the same rule as
// the others (L = 85), so a line with such a length character is decoded
// like any other instead of being an undefined case.
using ExpectedLengths = std::array<std::int16_t, k_alphabet_size>;
[[nodiscard]] constexpr ExpectedLengths make_expected_lengths() {
  ExpectedLengths lengths{};
  for (int n = 0; n < k_alphabet_size; ++n)
    lengths[static_cast<std::size_t>(n)] =
        static_cast<std::int16_t>(expected_length(n));
  return lengths;
}
static_assert(make_expected_lengths()[0] == 1);
static_assert(make_expected_lengths()[58] == 81);
static_assert(make_expected_lengths()[60] == 81);
static_assert(make_expected_lengths()[61] == 85);
static_assert(make_expected_lengths()[63] == 85);
constexpr int k_longest_line = expected_length(k_max_line_bytes);

// The text up to its first NUL: what a C string of it would hold.
[[nodiscard]] std::string_view c_string(std::string_view text);

// Where the k-th word (counted from 1) of text starts, or none when text
// has fewer words. Words are separated by runs of spaces and tabs; what is
// read from the result runs on to the end of the text.
[[nodiscard]] std::optional<std::size_t> nth_word(std::string_view text, int k);

// Keyword lines as a mail's prose cannot make them: "begin with a",
// "beginning of", a Pascal "begin" alone on its line and "tables, ..." all
// start with a keyword's letters. line may end in its LF.
//
// True for the start of an encoded text: "begin", blanks or tabs, then an
// octal digit or the word "part" (a part header met first, which then
// fails its scan, as "begin 644" without a name does).
[[nodiscard]] bool is_begin_word_line(std::string_view line);
// True for a table keyword line: "table" and nothing but blanks or tabs up
// to the line end.
[[nodiscard]] bool is_table_word_line(std::string_view line);
// True for a part header, the one line looked for after an include line:
// "begin", blanks or tabs, and the word "part". Every other line there is
// mail text around the parts, "beginning ..." and a Pascal "begin" too.
[[nodiscard]] bool is_part_header_line(std::string_view line);

// What a part header line carries, line end removed: its part letter, the
// first character of its third word, and its part name, its fourth word.
struct PartHeader {
  bool has_letter = false;
  char letter = '\0';
  std::string_view name;  // empty without a fourth word; points into line
};
[[nodiscard]] PartHeader parse_part_header(std::string_view line);
// The text up to its first blank or tab: the word a name starts with, as a
// part header and an include line both give it.
[[nodiscard]] std::string_view first_word(std::string_view text);

// A begin line as the formatted scan "begin%o%s" reads it.
struct BeginLine {
  enum class Status { ok, missing, name_too_long };
  Status status = Status::missing;
  std::uint16_t mode = 0;  // wraps like a 16-bit int
  std::string_view name;   // points into the line
};
// line starts with "begin" and has lost its line end. The scan stops at a
// NUL, as it would in a C string.
[[nodiscard]] BeginLine parse_begin_line(std::string_view line);

// False for a name from a begin line that would write outside the
// directory it is decoded in: an absolute name, or one with a ".."
// component between '/' separators.
[[nodiscard]] bool is_safe_name(std::string_view name);

// False when prefix followed by name holds a ".." component (between '/'
// separators) that takes in any character of name. A ".." lying wholly
// within prefix is the user's own directory and stays allowed: "../parts/"
// with "b.bab" is safe, "." with "./x" (making "../x") is not. An absolute
// name is for is_safe_name to refuse.
[[nodiscard]] bool is_safe_join(std::string_view prefix, std::string_view name);

// Room for the bytes of one data line. Decoding may store past the line's
// own bytes, never past the 63.
using LineBytes = std::span<unsigned char, k_max_line_bytes>;

// Decodes the n bytes of a data line into out; line holds at least L(n)
// characters, the length character first. Returns false when a group
// character was outside the alphabet: it counted as -1 in the 16-bit group
// arithmetic.
[[nodiscard]] bool decode_line(std::span<const unsigned char> line, int n,
                               const DecodeTable& table, LineBytes out);

// True when the table gives the characters 0x20..0x5F the values 0..63, as
// the default table and the table section that b7e writes both do.
[[nodiscard]] bool is_standard_alphabet(const DecodeTable& table);

// Decodes the 45 bytes of a full data line in the standard alphabet into
// out, the length character first. Returns false, out undefined, when a
// group character is outside 0x20..0x5F: the caller then decodes the line
// through its table. line holds at least 61 characters.
[[nodiscard]] bool decode_standard_line(std::span<const unsigned char> line,
                                        LineBytes out);

// The ways decode_standard_line can go; all give the same result, and it
// takes the one of the kernel in force (textstream/tuning.h): a group at a
// time for the general path, eight characters a step in an ordinary
// register, or sixteen in a vector.
enum class DecodeWay { portable, ssse3, words };
[[nodiscard]] bool decode_way_available(DecodeWay way);
// The way of the kernel in force.
[[nodiscard]] DecodeWay decode_way();
[[nodiscard]] bool decode_standard_line_by(DecodeWay way,
                                           std::span<const unsigned char> line,
                                           LineBytes out);

// Runs of full data lines in the standard alphabet, decoded where they lie
// in the input's block: each line the length character M, 60 group
// characters of 0x20..0x5F, the sequence letter, and its line end (an LF,
// or a CR LF as the raw text holds it). The sequence letter is expected
// unless expected is '\0', when it may be anything but an LF.
struct FullLines {
  const unsigned char* text = nullptr;  // the lines, advanced past those done
  const unsigned char* end = nullptr;
  unsigned char* out = nullptr;  // room for (max_lines - 1) * 45 + 63 bytes
  std::size_t max_lines = 0;
  char expected = '\0';  // stepped back once a line while the check is on
};
// Decodes lines from the front of text while they are full lines whose
// characters are all in the alphabet, at most max_lines; returns how many.
[[nodiscard]] std::size_t decode_full_lines(DecodeWay way, FullLines& lines);

// The position of the first character of line that is outside the
// alphabet, or none.
[[nodiscard]] std::optional<std::size_t> first_outside_alphabet(
    std::span<const unsigned char> line, const DecodeTable& table);
