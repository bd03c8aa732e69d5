// The group arithmetic, checked both ways over every byte value.
#include "encoded/encoded.h"

#include <gtest/gtest.h>

// Sends byte triples through encode_group, the decode table and decode_group and expects them back
// unchanged, then pins the edge cases of the helpers around them. Those cases are literal inputs
// beside their expected results. The tests share no state, so their order does not matter.
TEST(Encoded, every_group_decodes_to_its_bytes) {
  const DecodeTable table = default_decode_table();
  // Steps of 5 and 3 still end on 255 (5 * 51 and 3 * 85), so the highest bytes are tried without
  // running all 256 * 256 * 256 triples.
  for (int b0 = 0; b0 < 256; b0 += 5)
    for (int b1 = 0; b1 < 256; b1 += 3)
      for (int b2 = 0; b2 < 256; ++b2) {
        auto chars = encode_group(static_cast<unsigned char>(b0),
                                  static_cast<unsigned char>(b1),
                                  static_cast<unsigned char>(b2));
        for (char c : chars) ASSERT_TRUE(c >= 0x20 && c <= 0x5F);
        auto v = [&](int i) {
          return table[static_cast<unsigned char>(
              chars[static_cast<std::size_t>(i)])];
        };
        auto bytes = decode_group(v(0), v(1), v(2), v(3));
        ASSERT_EQ(bytes[0], b0);
        ASSERT_EQ(bytes[1], b1);
        ASSERT_EQ(bytes[2], b2);
      }
}

TEST(Encoded, a_character_outside_the_alphabet_counts_as_minus_one) {
  // -1 shifted stays all ones in 16 bits; only the low eight bits are kept.
  auto bytes = decode_group(-1, 0, 0, 0);
  EXPECT_EQ(bytes[0], 0xFC);
  bytes = decode_group(0, -1, 0, 0);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xF0);
  bytes = decode_group(0, 0, 0, -1);
  EXPECT_EQ(bytes[2], 0xFF);
}

TEST(Encoded, expected_lengths_and_letters) {
  // One length character and four for each started group of three: 4 bytes start two groups, so 1
  // + 4 * 2 = 9. The sequence letter is not counted.
  const int lengths[][2] = {{0, 1},   {1, 5},   {3, 5},   {4, 9},  {45, 61},
                            {58, 81}, {60, 81}, {61, 85}, {63, 85}};
  for (const auto& row : lengths) {
    SCOPED_TRACE(row[0]);
    EXPECT_EQ(expected_length(row[0]), row[1]);
  }
  EXPECT_EQ(previous_letter('a'), 'z');
  EXPECT_EQ(previous_letter('z'), 'y');
  EXPECT_EQ(next_letter('z'), 'a');
  EXPECT_EQ(next_letter('a'), 'b');
}

TEST(Encoded, begin_name_trouble_tells_what_the_reader_would_do) {
  // A name with several troubles reports one: a line end wins over the blank after it. Two dots
  // matter only as a whole component, and the length limit lies between 63 and 64 characters.
  const struct {
    const char* name;
    BeginNameTrouble trouble;
  } cases[] = {
      {"notes.txt", BeginNameTrouble::none},
      {"dir/sub/notes.txt", BeginNameTrouble::none},
      {"..notes/a..b/c..", BeginNameTrouble::none},
      {"a\nbegin 755 .bashrc", BeginNameTrouble::control},
      {"a\tb", BeginNameTrouble::control},
      {"a\x7F", BeginNameTrouble::control},
      {"/etc/passwd", BeginNameTrouble::absolute},
      {"../u.txt", BeginNameTrouble::parent},
      {"a/../b", BeginNameTrouble::parent},
      {"a/..", BeginNameTrouble::parent},
      {"my file", BeginNameTrouble::blank},
      {" lead", BeginNameTrouble::blank},
      {"0123456789012345678901234567890123456789012345678901234567890123",
       BeginNameTrouble::too_long},
      {"012345678901234567890123456789012345678901234567890123456789012",
       BeginNameTrouble::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(begin_name_trouble(c.name), c.trouble);
  }
}
