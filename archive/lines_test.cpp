// Archive lines: the reader, command words, names and end markers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "archive/archive.h"

using namespace std::string_literals;

namespace {

// The sign walk done literally: a word taken at every sign, each replacing
// the one before it.
MemberNames walk_every_sign(std::string_view line, MemberNames names) {
  line = line.substr(0, line.find('\0'));
  for (std::size_t pos = 0; pos < line.size();) {
    if (line[pos] == '<') {
      ++pos;
      if (pos < line.size() && line[pos] == '<') ++pos;
      if (auto word = getword(line, pos)) names.endmarker = word;
    } else if (line[pos] == '>') {
      ++pos;
      if (auto word = getword(line, pos)) names.name = word;
    } else {
      ++pos;
    }
  }
  return names;
}

const char* shown(const std::optional<std::string>& value) {
  return value ? value->c_str() : "(none)";
}

}  // namespace

TEST(Getnames, opening_lines_give_name_and_end_marker) {
  constexpr const char* unchanged = "old";
  const struct {
    const char* line;
    const char* name;
    const char* endmarker;
  } cases[] = {
      {"sed 's/^X//' > 'hello.txt' << 'END_OF_FILE'", "hello.txt",
       "END_OF_FILE"},
      {"cat << \\EOF > readme", "readme", "EOF"},
      {"gres '^X' '' >notes <<'!'", "notes", "!"},
      {"sed 's/^X//' >> log << EOF", "log", "EOF"},
      {"cat > a b << EOF", "a", "EOF"},
      {"sed 's/^X//' > 'my file' << 'KIT EOF'", "my file", "KIT EOF"},
      {"cat <<EOF", unchanged, "EOF"},
      {"catalogue of names", unchanged, unchanged},
      // Quotes without their closing quote run to the end of the line.
      {"cat > \"open name << END", "open name << END", "END"},
      {"cat << 'END > x", "x", "END > x"},
      {"cat > 'a b\" c' << \"it's\"", "a b\" c", "it's"},
      // Backslashes are dropped from plain words and protect nothing.
      {"cat > my\\ file << EOF", "my", "EOF"},
      {"cat > a\\\\b << \\E\\O\\F", "ab", "EOF"},
      {"cat > \"a\\b\" << EOF", "a\\b", "EOF"},
      // Several signs on one line: the last one of each kind counts.
      {"cat > one > two << A << B", "two", "B"},
      {"cat >a>b <c<d", "b", "d"},
      {"cat >>> x << EOF", "x", "EOF"},
      {"cat <<< EOF > x", "x", "EOF"},
      {"cat <<<< EOF", unchanged, "EOF"},
      {"cat > \"x > y\" << EOF", "y\"", "EOF"},
      {"cat >\tname\t<<\tEND", "name", "END"},
      // A last sign with nothing after it leaves what the one before gave.
      {"cat > a >", "a", unchanged},
      {"cat > ", unchanged, unchanged},
      {"cat <<", unchanged, unchanged},
      {"cat << EOF <<  ", unchanged, "EOF"},
      {"cat < <", unchanged, "<"},
      {"cat > \"\" << ''", "", ""},
      // No other shell syntax: $, ` and ; are ordinary characters.
      {"cat > $HOME;x << `E`", "$HOME;x", "`E`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    MemberNames names{unchanged, unchanged};
    getnames(c.line, names);
    EXPECT_STREQ(shown(names.name), c.name);
    EXPECT_STREQ(shown(names.endmarker), c.endmarker);
  }
}

TEST(Getnames, the_line_ends_at_its_first_nul) {
  MemberNames names;
  getnames("cat > a\0 > b << c"s, names);
  EXPECT_EQ(names.name, "a");
  EXPECT_EQ(names.endmarker, std::nullopt);
}

TEST(Getnames, gives_what_a_word_at_every_sign_gives) {
  // Lines drawn from the characters that matter, compared with the walk
  // that takes a word at every sign.
  const std::string_view alphabet = "<<>> \t\"'\\ab";
  std::mt19937 random(4);
  for (int round = 0; round < 20000; ++round) {
    std::string line = "cat";
    const std::size_t length = random() % 14;
    for (std::size_t i = 0; i < length; ++i)
      line.push_back(alphabet[random() % alphabet.size()]);
    SCOPED_TRACE(line);
    MemberNames start;
    if (round % 2 == 0) start = {"old name", "old marker"};
    MemberNames names = start;
    getnames(line, names);
    MemberNames expected = walk_every_sign(line, start);
    ASSERT_EQ(names.name, expected.name);
    ASSERT_EQ(names.endmarker, expected.endmarker);
  }
}

TEST(Getnames, a_long_line_of_signs_is_read_in_one_pass) {
  std::string line = "cat " + std::string(1 << 20, '>') + " x" +
                     std::string(1 << 20, '<') + "EOF";
  MemberNames names;
  getnames(line, names);
  EXPECT_EQ(names.name, "x" + std::string(1 << 20, '<') + "EOF");
  EXPECT_EQ(names.endmarker, "EOF");
}

TEST(Getword, plain_and_quoted_words) {
  const struct {
    const char* line;
    std::size_t pos;
    std::optional<std::string> word;
  } cases[] = {
      {"  word rest", 0, "word"},
      {"word", 2, "rd"},
      {"   \t ", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"x", 1, std::nullopt},
      {"\"\"", 0, ""},
      {"'a \t\\b' c", 0, "a \t\\b"},
      {"\"unclosed word", 0, "unclosed word"},
      {"a\"b\"c d", 0, "a\"b\"c"},
      {"\\\\\\", 0, ""},
      {"\\ x", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(getword(c.line, c.pos), c.word);
  }
}

TEST(Comtype, the_line_must_begin_with_a_command_word) {
  const struct {
    const char* line;
    int type;
  } cases[] = {
      {"sed 's/^X//' > a << E", 1},
      {"gres '^X' '' > a << E", 2},
      {"cat > a << E", 3},
      {"sedan", 1},
      {"catalogue of names", 3},
      {"SED", 0},
      {"Cat", 0},
      {"", 0},
      {" cat", 0},
      {"ca", 0},
      {"gre", 0},
      {"echo cat", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(comtype(c.line), c.type);
  }
}

TEST(Fetchline, reads_whole_lines_and_skips_leading_blanks_on_request) {
  char path[] = "/tmp/arcpry_lines.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string long_line(100000, 'L');
  const std::string text =
      "  \t cat > a  \n\t\n" + long_line + "\n\xff\x00z\r\n  X tail"s;
  ASSERT_EQ(write(fd, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  close(fd);
  const struct {
    int skipblanks;
    std::vector<std::pair<int, std::string>> lines;
  } cases[] = {
      {1,
       {{0, "cat > a  "},
        {0, ""},
        {0, long_line},
        {0, "\xff\x00z"s},
        {-1, "X tail"},
        {-1, ""}}},
      {0,
       {{0, "  \t cat > a  "},
        {0, "\t"},
        {0, long_line},
        {0, "\xff\x00z"s},
        {-1, "  X tail"},
        {-1, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skipblanks);
    InStream in;
    ASSERT_TRUE(open_input(in, path, StreamMode::text));
    std::string line;
    for (const auto& [result, expected] : c.lines) {
      EXPECT_EQ(fetchline(in, c.skipblanks, line), result);
      EXPECT_EQ(line, expected);
    }
  }
  std::remove(path);
}
