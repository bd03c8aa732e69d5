// Words, begin lines, safe names and data lines as b7d reads them.
#include "decoder/decode_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the line-level readers of b7d against tables of short texts and against lines built on
// the spot. The keyword, begin-line and name tests run literal rows through one or more functions,
// with the row's text as the failure trace. The data-line tests go round trip: encode_line builds
// a line from known bytes, decode or one of the faster ways turns it back, and the bytes are
// compared. The faster ways must give what the group arithmetic gives or decline the line, which
// leaves it to the table.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A data line of the standard alphabet for bytes, as b7e writes it (the
// spare group characters are zero), without its sequence character.
std::string encode_line(const std::vector<unsigned char>& bytes) {
  // The length character carries the byte count, not the character count: 3 bytes give '#', a full
  // line of 45 gives 'M'.
  std::string line(1, encode_value(static_cast<unsigned>(bytes.size())));
  // Stepping by three writes whole groups of four characters even for a partial last one. One byte
  // thus makes 1 + 4 = 5 characters, which is L(1).
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    auto at = [&](std::size_t k) {
      // A last group may reach past the data: with 4 bytes the second group asks for indexes 4 and
      // 5, and both must read as zero rather than run off the vector.
      return k < bytes.size() ? bytes[k] : static_cast<unsigned char>(0);
    };
    for (char c : encode_group(at(i), at(i + 1), at(i + 2))) line.push_back(c);
  }
  return line;
}

// What decode_line gives for a line: its bytes and whether every group
// character was in the alphabet.
struct Decoded {
  std::string bytes;
  bool in_alphabet;
};

Decoded decode(std::string_view line, int n, const DecodeTable& table) {
  // The buffer has the full 63 bytes whatever n is, because decode_line may store a whole group:
  // for n = 1 it can write past the first byte.
  std::array<unsigned char, k_max_line_bytes> out{};
  const bool in_alphabet = decode_line(bytes_of(line), n, table, out);
  // Only the first n bytes are handed back, so whatever a partial group spilled after them never
  // enters a comparison.
  return {std::string(out.begin(), out.begin() + n), in_alphabet};
}

}  // namespace

TEST(DecodeLine, nth_word_finds_words_between_blanks) {
  const struct {
    const char* text;
    int k;
    // An offset counted from 0, while k counts from 1. In "begin  part \t b" the third word is the
    // 'b' at 14, after a run of blank, tab, blank that counts as one separator.
    std::optional<std::size_t> at;
  } cases[] = {
      {"include r.bab", 2, 8},
      {"include", 2, std::nullopt},
      {"include \t  ", 2, std::nullopt},
      {"include\tr.bab  x", 2, 8},
      {"  begin part b r.bab", 1, 2},
      {"begin part b r.bab", 3, 11},
      {"begin part", 3, std::nullopt},
      {"begin  part \t b", 3, 14},
      {"", 1, std::nullopt},
      {"a b c", 4, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " word " + std::to_string(c.k));
    EXPECT_EQ(nth_word(c.text, c.k), c.at);
  }
  // The word is not cut off: it runs to the end of the text.
  std::string_view line = "include part two ";
  EXPECT_EQ(line.substr(*nth_word(line, 2)), "part two ");
}

TEST(DecodeLine, begin_lines_read_as_the_formatted_scan_does) {
  using Status = BeginLine::Status;
  const struct {
    // A string_view rather than a C string, because two rows hold a NUL inside and give their
    // length of 15 explicitly; without it the text would end at the NUL before the scan saw it.
    std::string_view line;
    Status status;
    // Expected after the wrap to 16 bits: octal 1777777 is 0x7FFFF and keeps 0xFFFF, octal 2000000
    // is 0x80000 and keeps 0, and -1 becomes 0xFFFF.
    unsigned mode;
    std::string_view name;
  } cases[] = {
      {"begin 644 data.bin", Status::ok, 0644, "data.bin"},
      {"begin 644 data.bin trailing words", Status::ok, 0644, "data.bin"},
      {"begin\t0755\tx", Status::ok, 0755, "x"},
      {"begin644x", Status::ok, 0644, "x"},
      {"begin 644x y", Status::ok, 0644, "x"},
      {"begin 4755 s", Status::ok, 04755, "s"},
      {"begin +17 p", Status::ok, 017, "p"},
      {"begin -1 m", Status::ok, 0xFFFF, "m"},
      {"begin 1777777 w", Status::ok, 0177777, "w"},
      {"begin 2000000 w", Status::ok, 0, "w"},
      {"begin part b r.bab", Status::missing, 0, ""},
      {"begin 644", Status::missing, 0644, ""},
      {"begin 644   ", Status::missing, 0644, ""},
      {"begin", Status::missing, 0, ""},
      {"begin 8 x", Status::missing, 0, ""},
      {"beginning of the text", Status::missing, 0, ""},
      {std::string_view("begin 644 \0name", 15), Status::missing, 0644, ""},
      {std::string_view("begin 644 na\0me", 15), Status::ok, 0644, "na"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    const BeginLine begin = parse_begin_line(c.line);
    EXPECT_EQ(begin.status, c.status);
    // A failed scan is held to its status alone; the mode and name columns of those rows are not
    // compared.
    if (c.status == Status::ok) {
      EXPECT_EQ(begin.mode, c.mode);
      EXPECT_EQ(begin.name, c.name);
    }
  }
  // Both sides of the length limit: 63 characters pass and the 64th turns the status to
  // name_too_long. The number is written out, so a change of the limit shows up here.
  const std::string longest = "begin 644 " + std::string(63, 'n');
  EXPECT_EQ(parse_begin_line(longest).status, Status::ok);
  EXPECT_EQ(parse_begin_line(longest + "n").status, Status::name_too_long);
}

TEST(DecodeLine, keyword_lines_are_words_not_prose) {
  const struct {
    std::string_view line;
    // Both predicates run on each row, so a table line is also shown not to be a begin line. The
    // begin test is stricter than the scan in parse_begin_line: "begin +644 x" and "begin644 x"
    // are refused here, though the scan accepts a sign and a missing blank.
    bool begin, table;
  } cases[] = {
      {"begin 644 data.bin\n", true, false},
      {"begin\t0755\tx", true, false},
      {"begin  \t 7", true, false},
      {"begin 644\n", true, false},  // no name: stops with status 10
      {"begin part b r.bab\n", true, false},
      {"begin\tpart", true, false},
      {"begin part\n", true, false},
      {"begin with a short word\n", false, false},
      {"beginning of the text\n", false, false},
      {"begin\n", false, false},
      {"begin", false, false},
      {"begin \n", false, false},
      {"begin 8 x\n", false, false},
      {"begin +644 x\n", false, false},
      {"begin644 x\n", false, false},
      {"begin partial results\n", false, false},
      {"Begin 644 x\n", false, false},
      {"table\n", false, true},
      {"table", false, true},
      {"table \t \n", false, true},
      {"tables, spreadsheet output\n", false, false},
      {"table of contents\n", false, false},
      {"table\t.\n", false, false},
      {" table\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    EXPECT_EQ(is_begin_word_line(c.line), c.begin);
    EXPECT_EQ(is_table_word_line(c.line), c.table);
  }
}

TEST(DecodeLine, after_an_include_only_begin_part_is_a_part_header) {
  const struct {
    std::string_view line;
    // Narrower than is_begin_word_line, which accepts "begin 644 r.bin" and "begin part" alike.
    // next_begin_line in the decoder asks this question first, so that a part can be passed over
    // before the line is taken as the start of a text.
    bool header;
  } cases[] = {
      {"begin part b r.bab\n", true},
      {"begin\tpart\tc", true},
      {"begin part\n", true},  // no letter: stops with status 13
      {"begin  part b\n", true},
      {"begin 644 r.bin\n", false},
      {"beginning of the week\n", false},
      {"begin\n", false},
      {"begin partial results\n", false},
      {"begin with part b\n", false},
      {"beginpart b\n", false},
      {" begin part b\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    EXPECT_EQ(is_part_header_line(c.line), c.header);
  }
}

TEST(DecodeLine, a_part_header_gives_its_letter_and_name) {
  const struct {
    std::string_view line;
    bool has_letter;
    // Only the first character of the third word counts, so "bc" gives 'b' just as "b" does.
    char letter;
    std::string_view name;
  } cases[] = {
      {"begin part b r.bab", true, 'b', "r.bab"},
      {"begin part bc r.bab  and more", true, 'b', "r.bab"},
      {"begin\tpart\tz\tx.baz\t", true, 'z', "x.baz"},
      {"begin part b", true, 'b', ""},
      {"begin part ", false, '\0', ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    const PartHeader header = parse_part_header(c.line);
    EXPECT_EQ(header.has_letter, c.has_letter);
    EXPECT_EQ(header.letter, c.letter);
    EXPECT_EQ(header.name, c.name);
  }
  EXPECT_EQ(first_word("r.bab and more"), "r.bab");
  EXPECT_EQ(first_word("r.bab\tx"), "r.bab");
  EXPECT_EQ(first_word("r.bab"), "r.bab");
}

TEST(DecodeLine, names_that_leave_the_directory_are_unsafe) {
  const struct {
    const char* name;
    // A name is judged component by component: only one that is exactly ".." is refused, so
    // "..data" and "..." pass. A backslash does not separate, which makes "c:\..\x" a single
    // component, and the empty component in "a//../x" does not hide the ".." after it.
    bool safe;
  } cases[] = {
      {"data.bin", true},   {"sub/data.bin", true}, {"..data", true},
      {"data..", true},     {"a/..b/c", true},      {"...", true},
      {"c:\\..\\x", true},  {"./x", true},          {"/etc/passwd", false},
      {"/", false},         {"..", false},          {"../x", false},
      {"a/../../x", false}, {"a/..", false},        {"a//../x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_name(c.name), c.safe);
  }
}

TEST(DecodeLine, a_join_may_not_make_a_dot_dot_out_of_the_name) {
  const struct {
    const char* prefix;
    const char* name;
    bool safe;
  } cases[] = {
      {"", "x", true},
      {"", "../x", false},
      {"", "a/../x", false},
      {"", "..", false},
      {"src/", "r.bab", true},
      {"../parts/", "b.bab", true},
      {"../../", "x", true},
      {"a/../", "x", true},
      {"/abs/dir/", "x", true},
      {"..", "x", true},  // "..x"
      {"d", "..", true},  // "d.."
      {"a.", ".", true},  // "a.."
      {"", "...", true},
      {".", "./x", false},    // "../x"
      {".", ".", false},      // ".."
      {"x/.", ".", false},    // "x/.."
      {"a/.", "./x", false},  // "a/../x"
      {"../", "../x", false},
      {"../", "x/..", false},
      {"parts/", "a/../../x", false},
      {"parts/", "a//../x", false},
  };
  for (const auto& c : cases) {
    // The bar shows where the prefix ends, which decides the result: "a/../" with "x" and "a/."
    // with "./x" both join to "a/../x", but only in the second does the name supply a dot of the
    // "..".
    SCOPED_TRACE(std::string(c.prefix) + "|" + c.name);
    EXPECT_EQ(is_safe_join(c.prefix, c.name), c.safe);
  }
}

TEST(DecodeLine, data_lines_give_back_their_bytes) {
  const DecodeTable table = default_decode_table();
  // The lengths sit where the grouping changes: partial and whole groups at 1 to 4, either side of
  // the full line of 45, and 61 to 63, which share L = 85.
  for (std::size_t n : {1u, 2u, 3u, 4u, 44u, 45u, 46u, 60u, 61u, 62u, 63u}) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
      bytes[i] = static_cast<unsigned char>(i * 37 + n * 11);
    const std::string line = encode_line(bytes);
    // This has to stop the test rather than just record a failure, since decode_line reads L(n)
    // characters and a shorter line would be read past its end.
    ASSERT_EQ(line.size(),
              static_cast<std::size_t>(expected_length(static_cast<int>(n))));
    const Decoded decoded = decode(line, static_cast<int>(n), table);
    EXPECT_TRUE(decoded.in_alphabet);
    EXPECT_EQ(decoded.bytes, std::string(bytes.begin(), bytes.end()));
  }
  // Traced by hand: '0', 'V', '%', 'T' are 16, 54, 5, 52. The first byte is 16 * 4 + 3 = 67, the
  // second 6 * 16 + 1 = 97, the third 1 * 64 + 52 = 116, which spell "Cat".
  EXPECT_EQ(decode("#0V%T", 3, table).bytes, "Cat");
  // The grave accent and the tilde stand for 0 and 62.
  EXPECT_EQ(decode("#`~~~", 3, table).bytes, decode("# ^^^", 3, table).bytes);
}

TEST(DecodeLine, characters_outside_the_alphabet_count_as_minus_one) {
  const DecodeTable table = default_decode_table();
  // "a" has no value: -1 in 16 bits is all ones after any shift.
  const Decoded first = decode("#a   ", 3, table);
  EXPECT_FALSE(first.in_alphabet);
  EXPECT_EQ(first.bytes, std::string("\xFC\x00\x00", 3));
  // Here the third value is -1. Shifted right by two it is still all ones and fills the second
  // byte with 0xFF; shifted left by six it leaves 0xC0 in the third.
  EXPECT_EQ(decode("#  a ", 3, table).bytes, std::string("\x00\xFF\xC0", 3));
  // Only the groups of the line's length are looked at.
  EXPECT_TRUE(decode("!    abc", 1, table).in_alphabet);

  EXPECT_EQ(first_outside_alphabet(bytes_of("#0V%T"), table), std::nullopt);
  EXPECT_EQ(first_outside_alphabet(bytes_of("#0va}"), table), 2u);
  // A byte with the high bit set must index the table as 128, not as a negative char, which is why
  // the line is passed as unsigned bytes.
  EXPECT_EQ(first_outside_alphabet(bytes_of("#0V%\x80"), table), 4u);
}

TEST(DecodeLine, a_translation_table_replaces_the_default) {
  DecodeTable table{};
  // Zero is a valid value, so a table left zeroed would count every character as in the alphabet;
  // -1 marks those without a value.
  table.fill(-1);
  const std::string alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] =
        static_cast<std::int16_t>(i);
  // "Cat" is 0x43 0x61 0x74: the values 16, 54, 5, 52.
  const Decoded decoded = decode("dq2f0", 3, table);
  EXPECT_TRUE(decoded.in_alphabet);
  EXPECT_EQ(decoded.bytes, "Cat");
  // '%' has no value in this table, although the same four group characters decode to "Cat" under
  // the default one.
  EXPECT_FALSE(decode("d0V%T", 3, table).in_alphabet);
}

TEST(DecodeLine, c_string_stops_at_the_first_nul) {
  EXPECT_EQ(c_string(std::string_view("ab\0cd", 5)), "ab");
  EXPECT_EQ(c_string("abc"), "abc");
  EXPECT_EQ(c_string(std::string_view("\0", 1)), "");
}

TEST(DecodeLine, the_wide_path_agrees_with_the_table) {
  const DecodeTable table = default_decode_table();
  std::vector<unsigned char> bytes(k_line_bytes);
  // More than 60 rounds, so that the position probed below, 1 + round % 60, visits each group
  // character of the line at least once.
  for (int round = 0; round < 64; ++round) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<unsigned char>((i * 97 + round * 31) ^ (i >> 2));
    std::string line = encode_line(bytes);
    SCOPED_TRACE(line);
    for (DecodeWay way : {DecodeWay::portable, DecodeWay::ssse3}) {
      if (!decode_way_available(way)) continue;
      SCOPED_TRACE(way == DecodeWay::portable ? "portable" : "ssse3");
      std::string probe = line;
      std::array<unsigned char, k_max_line_bytes> wide{};
      ASSERT_TRUE(decode_standard_line_by(way, bytes_of(probe), wide));
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), wide.begin()));
      // Any character outside 0x20..0x5F, in any group position, sends the
      // line to the table; the grave accent and tilde have values there.
      const std::size_t at = 1 + static_cast<std::size_t>(round) % 60;
      // 0x1F and 0x60 lie just outside the range on either side; 0x80 and 0xFF would look negative
      // in a signed comparison. Each probe overwrites the one before at the same position, so the
      // line has one stray character at a time.
      for (int c : {0x00, 0x1F, 0x60, 0x7E, 0x80, 0xFF}) {
        probe[at] = static_cast<char>(c);
        EXPECT_FALSE(decode_standard_line_by(way, bytes_of(probe), wide)) << at;
      }
    }
    std::array<unsigned char, k_max_line_bytes> wide{};
    ASSERT_TRUE(decode_standard_line(bytes_of(line), wide));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), wide.begin()));
  }
  EXPECT_TRUE(is_standard_alphabet(table));
  DecodeTable other = table;
  // One changed entry is enough to lose the standard alphabet, and with it the fast ways, which
  // compute values without looking at the table.
  other['A'] = -1;
  EXPECT_FALSE(is_standard_alphabet(other));
}

// The word-at-a-time way agrees with the group arithmetic, and a run of
// full lines decodes as its lines one by one would, stopping at the first
// line that is not a full line due, in every way.
TEST(DecodeLine, runs_of_full_lines_decode_as_their_lines_do) {
  std::vector<std::vector<unsigned char>> data;
  for (int round = 0; round < 8; ++round) {
    std::vector<unsigned char> bytes(k_line_bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<unsigned char>((i * 89 + round * 37) ^ (i << 3));
    data.push_back(bytes);
  }
  const auto full_line = [&](std::size_t i, char letter) {
    // 'M', 60 group characters and the letter make 62 characters, with the letter at index 61. The
    // line end is left to each case, and the replacements at 1 and 60 hit the first and last group
    // characters.
    return encode_line(data[i % data.size()]) + letter;
  };
  const struct {
    const char* name;
    std::string text;
    char expected;     // the letter due, '\0' with the check off
    std::size_t done;  // lines the run takes
  } cases[] = {
      {"LF ends", full_line(0, 'z') + "\n" + full_line(1, 'y') + "\n", 'z', 2},
      {"CR LF ends", full_line(0, 'z') + "\r\n" + full_line(1, 'y') + "\r\n",
       'z', 2},
      {"a letter out of turn",
       full_line(0, 'z') + "\n" + full_line(1, 'x') + "\n", 'z', 1},
      {"any letter with the check off",
       full_line(0, 'q') + "\n" + full_line(1, '\r') + "\r\n", '\0', 2},
      {"a line end for a letter", encode_line(data[0]) + "\n\n", '\0', 0},
      {"a short line", full_line(0, 'z') + "\n" + "#0V%Ty\n", 'z', 1},
      {"a lower-case letter",
       full_line(0, 'z') + "\n" + full_line(1, 'y').replace(30, 1, "a") + "\n",
       'z', 1},
      {"a grave accent",
       full_line(0, 'z') + "\n" + full_line(1, 'y').replace(60, 1, "`") + "\n",
       'z', 1},
      {"a control character",
       full_line(0, 'z') + "\n" + full_line(1, 'y').replace(1, 1, "\x1F") +
           "\n",
       'z', 1},
      {"bytes with the high bit",
       full_line(0, 'z') + "\n" + full_line(1, 'y').replace(45, 1, "\xE0") +
           "\n",
       'z', 1},
      {"a CR inside", full_line(0, 'z').replace(10, 1, "\r") + "\n", 'z', 0},
      {"characters after the letter", full_line(0, 'z') + "!\n", 'z', 0},
      {"a lone CR at the end", full_line(0, 'z') + "\r", 'z', 0},
      {"no line end", full_line(0, 'z'), 'z', 0},
      {"the wrap from a to z",
       full_line(0, 'a') + "\n" + full_line(1, 'z') + "\n", 'a', 2},
  };
  for (DecodeWay way :
       {DecodeWay::portable, DecodeWay::words, DecodeWay::ssse3}) {
    if (!decode_way_available(way)) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ", way " << static_cast<int>(way));
      std::vector<unsigned char> out(4 * k_line_bytes + k_max_line_bytes, 0);
      FullLines lines;
      lines.text = bytes_of(c.text).data();
      lines.end = lines.text + c.text.size();
      lines.out = out.data();
      // More than the two lines any case holds, so a run ends because of its text and not because
      // of this limit.
      lines.max_lines = 4;
      lines.expected = c.expected;
      ASSERT_EQ(decode_full_lines(way, lines), c.done);
      // Line i starts at i * 45 in the output: lines are packed without gaps, each covering what
      // the one before may have stored past its 45 bytes.
      for (std::size_t i = 0; i < c.done; ++i)
        EXPECT_TRUE(
            std::equal(data[i].begin(), data[i].end(),
                       out.begin() + static_cast<long>(i) * k_line_bytes));
      // It takes exactly its lines, their line ends included.
      std::size_t taken = 0;
      for (std::size_t i = 0; i < c.done; ++i)
        taken = c.text.find('\n', taken) + 1;
      // The decoder takes exactly this many characters from its input, so a pointer off by one
      // would drop or repeat a character of the next line. Two lines with LF ends advance it by 2
      // * 63 = 126.
      EXPECT_EQ(lines.text, bytes_of(c.text).data() + taken);
    }
  }
  // A run stops at max_lines.
  const std::string two = full_line(0, 'z') + "\n" + full_line(1, 'y') + "\n";
  std::vector<unsigned char> out(2 * k_line_bytes + k_max_line_bytes);
  FullLines lines{bytes_of(two).data(), bytes_of(two).data() + two.size(),
                  out.data(), 1, 'z'};
  EXPECT_EQ(decode_full_lines(decode_way(), lines), 1u);
  // The letter must be stepped back even when the limit ends the run, because decode_in_place
  // calls again with the same FullLines after a full batch.
  EXPECT_EQ(lines.expected, 'y');
}
