// b7e's command line and output names.
#include "encoder/encoder.h"

#include <gtest/gtest.h>

#include <random>

#include "encoder/line_groups.h"
#include "encoder/part_files.h"

// Parsing starts at index 1 and stops at the first non-digit, so a second dash or a plus sign
// leaves the count at 0. The limit is tested after every digit: 99999999999 is given up at its
// fifth digit, 99999 being over 32767, long before an int could overflow.
TEST(Encoder, count_option_takes_the_digits_after_the_dash) {
  const struct {
    const char* option;
    int count;
  } cases[] = {{"-300", 300},     {"-12abc", 12}, {"-0", 0},          {"-", 0},
               {"-x", 0},         {"--5", 0},     {"-+5", 0},         {"-1", 1},
               {"-32767", 32767}, {"-32768", 0},  {"-99999999999", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(parse_count(c.option), c.count);
  }
}

TEST(Encoder, output_name_is_cut_at_the_first_dot_and_ten_characters) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {{"readme.txt", "readme.b7e"},
               {"c:\\tmp\\data.bin", "c:\\tmp\\dat.b7e"},
               {"..\\data.bin", ".b7e"},
               {"abcdefghijkl.dat", "abcdefghij.b7e"},
               {"noext", "noext.b7e"},
               {"dir.d/file", "dir.b7e"},
               {"x.b7e", "x.b7e"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(derive_output_name(c.input), c.output);
  }
  std::string long_name(200, 'n');
  EXPECT_EQ(derive_output_name(long_name), std::string(10, 'n') + ".b7e");
}

// Only the word right after the input name can select standard output, and any leading dash there
// will do, even -300. After a count option that word is not looked at, since split output goes to
// part files.
TEST(Encoder, words_are_taken_by_position) {
  using Kind = EncoderArgs::Kind;
  const struct {
    std::vector<std::string_view> words;
    Kind kind;
    bool split;
    int lines;
    std::string_view input;
    bool to_stdout;
  } cases[] = {
      {{}, Kind::usage, false, 0, "", false},
      {{"-300"}, Kind::usage, true, 300, "", false},
      {{"-0", "f"}, Kind::wrong_length, false, 0, "", false},
      {{"-0"}, Kind::wrong_length, false, 0, "", false},
      {{"-", "f"}, Kind::wrong_length, false, 0, "", false},
      {{"f"}, Kind::run, false, 0, "f", false},
      {{"f", "-"}, Kind::run, false, 0, "f", true},
      {{"f", "-300"}, Kind::run, false, 0, "f", true},
      {{"f", "x", "-"}, Kind::run, false, 0, "f", false},
      {{"-300", "f", "-"}, Kind::run, true, 300, "f", false},
      {{"-12abc", "f"}, Kind::run, true, 12, "f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "none" : std::string(c.words[0]));
    EncoderArgs args = parse_encoder_args(c.words);
    EXPECT_EQ(args.kind, c.kind);
    // A refused command line may return with fields already filled: -300 alone has split and 300
    // set, yet its kind is still usage.
    if (c.kind != Kind::run) continue;
    EXPECT_EQ(args.split, c.split);
    EXPECT_EQ(args.lines_per_part, c.lines);
    EXPECT_EQ(args.input_name, c.input);
    EXPECT_EQ(args.to_standard_output, c.to_stdout);
  }
}

TEST(Encoder, every_way_of_encoding_a_full_line_agrees_with_the_groups) {
  // The fixed seed repeats the same lines on every run, so a reported round number can be
  // reproduced.
  std::mt19937 random(45);
  for (int round = 0; round < 2000; ++round) {
    std::array<unsigned char, k_line_bytes> bytes;
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    // Uniform lines reach both ends of the six-bit range, 0 and 63, in every position.
    if (round == 0) bytes.fill(0x00);
    if (round == 1) bytes.fill(0xFF);
    std::string expected;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      auto group = encode_group(bytes[i], bytes[i + 1], bytes[i + 2]);
      expected.append(group.data(), group.size());
    }
    for (LineWay way : {LineWay::portable, LineWay::ssse3}) {
      // Running a kernel the processor lacks would stop the program on an illegal instruction.
      if (!line_way_available(way)) continue;
      SCOPED_TRACE(way == LineWay::portable ? "portable" : "ssse3");
      std::string got(4 * (k_line_bytes / 3), '?');
      write_full_line_groups_by(way, got.data(), bytes.data());
      ASSERT_EQ(got, expected) << "round " << round;
    }
  }
}

// The ways added for the kernels the programs can be forced to, against
// the plain groups; and every way gives the same text for a whole file.
TEST(Encoder, every_kernel_encodes_full_lines_alike) {
  std::mt19937 random(46);
  for (int round = 0; round < 2000; ++round) {
    std::array<unsigned char, k_line_bytes> bytes;
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    if (round == 0) bytes.fill(0x00);
    if (round == 1) bytes.fill(0xFF);
    std::string expected;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      auto group = encode_group(bytes[i], bytes[i + 1], bytes[i + 2]);
      expected.append(group.data(), group.size());
    }
    for (LineWay way : {LineWay::words, LineWay::avx2}) {
      if (!line_way_available(way)) continue;
      SCOPED_TRACE(way == LineWay::words ? "words" : "avx2");
      // Exactly 60 characters: the AVX2 way stores 32 at 0 and 32 at 28, ending on the last one.
      std::string got(4 * (k_line_bytes / 3), '?');
      write_full_line_groups_by(way, got.data(), bytes.data());
      ASSERT_EQ(got, expected) << "round " << round;
    }
  }
}
