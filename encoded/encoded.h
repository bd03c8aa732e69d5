// What b7e and b7d share of the encoded text: the alphabet, the group
// arithmetic, the expected line lengths, sequence letters and line kinds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int k_line_bytes = 45;        // bytes a full data line carries
constexpr int k_max_table_length = 60;  // the reader's table covers 0..60
constexpr int k_alphabet_size = 64;
constexpr char k_first_sequence = 'z';
constexpr char k_first_part = 'a';
constexpr std::uint16_t k_begin_mode = 0644;
constexpr unsigned char k_not_in_alphabet_flag = 0xFF;

// The standard alphabet: value v is the character 0x20 + v.
[[nodiscard]] constexpr char encode_value(unsigned value) {
  return static_cast<char>(0x20 + (value & 0x3F));
}

// L(n): the characters before the sequence character of a line of n bytes.
[[nodiscard]] constexpr int expected_length(int n) {
  return 1 + 4 * ((n + 2) / 3);
}
static_assert(expected_length(0) == 1);
static_assert(expected_length(1) == 5 && expected_length(3) == 5);
static_assert(expected_length(45) == 61);
static_assert(expected_length(60) == 81);

// Sequence letters run z, y, ..., a, then z again.
[[nodiscard]] constexpr char previous_letter(char c) {
  return c == 'a' ? 'z' : static_cast<char>(c - 1);
}
// Part letters run a, b, ..., z, then a again.
[[nodiscard]] constexpr char next_letter(char c) {
  return c == 'z' ? 'a' : static_cast<char>(c + 1);
}

// The four characters of the group of bytes b0, b1, b2.
[[nodiscard]] constexpr std::array<char, 4> encode_group(unsigned char b0,
                                                         unsigned char b1,
                                                         unsigned char b2) {
  const unsigned u0 = b0, u1 = b1, u2 = b2;
  return {encode_value(u0 >> 2u),
          encode_value(((u0 << 4u) & 0x30u) | (u1 >> 4u)),
          encode_value(((u1 << 2u) & 0x3Cu) | (u2 >> 6u)),
          encode_value(u2 & 0x3Fu)};
}
static_assert(encode_group('C', 'a', 't')[0] == 0x30);
static_assert(encode_group('C', 'a', 't')[3] == 0x54);

// The two characters of every 12-bit half of a group, low byte first: a
// group of b0, b1, b2 is pair[(b0 << 4) | (b1 >> 4)] then
// pair[((b1 & 0x0F) << 8) | b2].
using PairTable = std::array<std::uint16_t, 4096>;
[[nodiscard]] constexpr PairTable make_pair_table() {
  PairTable pairs{};
  for (unsigned v = 0; v < 4096; ++v)
    pairs[v] = static_cast<std::uint16_t>(
        static_cast<unsigned char>(encode_value(v >> 6)) |
        (static_cast<unsigned char>(encode_value(v)) << 8));
  return pairs;
}
inline constexpr PairTable k_pair_table = make_pair_table();
static_assert(k_pair_table[0] == 0x2020 && k_pair_table[4095] == 0x5F5F);

// The three bytes of a group whose values are s0..s3. A character outside
// the alphabet counts as -1; the arithmetic is 16-bit two's complement with
// arithmetic shifts, keeping the low eight bits of each byte.
[[nodiscard]] constexpr std::array<unsigned char, 3> decode_group(
    std::int16_t s0, std::int16_t s1, std::int16_t s2, std::int16_t s3) {
  auto shl = [](std::int16_t v, int k) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v) << k);
  };
  auto shr = [](std::int16_t v, int k) {
    return static_cast<std::int16_t>(v >> k);  // arithmetic on every host
  };
  return {static_cast<unsigned char>(shl(s0, 2) | shr(s1, 4)),
          static_cast<unsigned char>(shl(s1, 4) | shr(s2, 2)),
          static_cast<unsigned char>(shl(s2, 6) | s3)};
}
static_assert(decode_group(0x10, 0x36, 0x05, 0x34)[0] == 'C');
static_assert(decode_group(0x10, 0x36, 0x05, 0x34)[2] == 't');

// True when line begins with keyword ("table", "begin", "include", "end").
[[nodiscard]] constexpr bool starts_with_keyword(std::string_view line,
                                                 std::string_view keyword) {
  return line.substr(0, keyword.size()) == keyword;
}

constexpr std::string_view k_table_keyword = "table";
constexpr std::string_view k_begin_keyword = "begin";
constexpr std::string_view k_include_keyword = "include";
constexpr std::string_view k_end_keyword = "end";

// The two table lines the writer puts after "table": the standard alphabet
// in its own order, 32 characters a line.
constexpr std::string_view k_table_line_1 = " !\"#$%&'()*+,-./0123456789:;<=>?";
constexpr std::string_view k_table_line_2 = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
static_assert(k_table_line_1.size() == 32 && k_table_line_2.size() == 32);
static_assert(k_table_line_1[0] == 0x20 && k_table_line_2[31] == 0x5F);

// The reader's table before any table section: 0x20..0x5F give 0..63, the
// grave accent 0 and the tilde 62; every other code gives -1.
using DecodeTable = std::array<std::int16_t, 256>;
[[nodiscard]] constexpr DecodeTable default_decode_table() {
  DecodeTable table{};
  for (std::size_t code = 0; code < table.size(); ++code)
    table[code] = (code >= 0x20 && code <= 0x5F)
                      ? static_cast<std::int16_t>(code - 0x20)
                      : std::int16_t{-1};
  table['`'] = 0;
  table['~'] = 62;
  return table;
}
static_assert(default_decode_table()['`'] == 0);
static_assert(default_decode_table()['~'] == default_decode_table()['^']);
static_assert(default_decode_table()['a'] == -1);

// A begin line's name holds at most this many characters for the reader.
constexpr std::size_t k_max_begin_name = 63;

// True when some '/'-separated component of name is "..".
[[nodiscard]] bool has_parent_component(std::string_view name);

// What keeps a name from reading back from a begin line as the file it
// names: the writer refuses a control character (a line end would start a
// line of the name's choosing) and warns of the rest, which the reader
// refuses (absolute, parent, too long) or reads only up to a blank.
enum class BeginNameTrouble {
  none,
  control,
  absolute,
  parent,
  blank,
  too_long
};
[[nodiscard]] BeginNameTrouble begin_name_trouble(std::string_view name);
