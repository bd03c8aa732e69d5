// Archive lines: the reader, command words, names and end markers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <random>
#include <vector>

#include "archive/archive.h"

using namespace std::literals;

namespace {

// The sign walk done literally: a word taken at every sign, each replacing
// the one before it.
MemberNames walk_every_sign(std::string_view line) {
  MemberNames names;
  // Without a NUL find gives npos, and substr then keeps the whole line.
  line = line.substr(0, line.find('\0'));
  for (std::size_t pos = 0; pos < line.size();) {
    if (line[pos] == '<') {
      ++pos;
      bool dash = false;
      if (pos < line.size() && line[pos] == '<') {
        // pos stops where the word begins, not after it, so signs inside the word get their own
        // turn: in "<<<< EOF" the first pair takes "<<" as its word and the second pair replaces
        // it with EOF.
        ++pos;
        dash = pos < line.size() && line[pos] == '-';
        if (dash) ++pos;
      }
      // A sign with only blanks after it gives no word and leaves the earlier one standing with
      // its flag, so "<< EOF <<" keeps EOF.
      if (auto word = getword(line, pos)) {
        names.endmarker = word;
        names.strip_tabs = dash;
      }
    } else if (line[pos] == '>') {
      // Both characters of ">>" are signs of their own: in ">> log" the first takes ">" as the
      // name, then the second, seeing a '>' before it, replaces it with log and sets append.
      const bool doubled = pos > 0 && line[pos - 1] == '>';
      ++pos;
      if (auto word = getword(line, pos)) {
        names.name = word;
        names.append = doubled;
      }
    } else {
      ++pos;
    }
  }
  return names;
}

// The pointer leads into the string that value holds, so it must not be used after the optional is
// gone.
const char* shown(const std::optional<std::string>& value) {
  return value ? value->c_str() : "(none)";
}

// getnames over the line cut into pieces at the given places.
MemberNames walk_in_pieces(std::string_view line,
                           const std::vector<std::size_t>& cuts) {
  NameWalk walk;
  std::size_t from = 0;
  // The cuts must ascend and none may lie past the end of the line, or a later substr throws. A
  // cut given twice makes an empty piece.
  for (std::size_t cut : cuts) {
    (void)walk_names(walk, line.substr(from, cut - from));
    from = cut;
  }
  (void)walk_names(walk, line.substr(from));
  // A '<' or "<<" that ends the line is still pending in after_lt; walked_names turns it into a
  // sign without a word, so the marker before it counts.
  return walked_names(walk);
}

}  // namespace

// Signs count inside quotes too: in "cat > \"x > y\" << EOF" the second '>' is the last, and its
// word is y with the closing quote attached. In "cat <<< EOF" the first two signs make one marker
// whose word is "<", and the third then gives EOF.
TEST(Getnames, opening_lines_give_name_and_end_marker) {
  constexpr const char* none = "(none)";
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
      {"cat <<EOF", none, "EOF"},
      {"catalogue of names", none, none},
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
      {"cat <<<< EOF", none, "EOF"},
      {"cat > \"x > y\" << EOF", "y\"", "EOF"},
      {"cat >\tname\t<<\tEND", "name", "END"},
      // A last sign with nothing after it: the one before it counts.
      {"cat > a >", "a", none},
      {"cat > ", none, none},
      {"cat <<", none, none},
      {"cat << EOF <<  ", none, "EOF"},
      {"cat < <", none, "<"},
      {"cat > \"\" << ''", "", ""},
      // No other shell syntax: $, ` and ; are ordinary characters.
      {"cat > $HOME;x << `E`", "$HOME;x", "`E`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const MemberNames names = getnames(c.line);
    EXPECT_STREQ(shown(names.name), c.name);
    EXPECT_STREQ(shown(names.endmarker), c.endmarker);
    // The words in this table stay within k_max_word, so only the presence of both decides.
    EXPECT_EQ(opens_member(names), names.name && names.endmarker);
  }
}

// A dash right after "<<" sets strip_tabs, while after a single '<' it is the first character of
// the word, as in "<-E". A flag goes with the word that is chosen: in "cat >> a > <<- E <<" the
// last "<<" has no word, so E counts together with its dash, and the last '>' is single, so append
// is false.
TEST(Getnames, a_doubled_sign_appends_and_a_dash_lets_tabs_stand) {
  const struct {
    const char* line;
    const char* name;
    bool append;
    const char* endmarker;
    bool strip_tabs;
  } cases[] = {
      {"sed 's/^X//' >> log <<-EOF", "log", true, "EOF", true},
      {"cat <<- 'E E' > f", "f", false, "E E", true},
      {"cat >>\"a b\" << E", "a b", true, "E", false},
      {"cat >> a > b <<E", "b", false, "E", false},
      {"cat > a >> b <<-", "b", true, "(none)", false},
      {"cat >> a > <<- E <<", "<<-", false, "E", true},
      {"cat <-E > f", "f", false, "-E", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The cuts go through the signs themselves. The one at 6 parts "<<" from '-' in "cat <<- 'E E'
    // > f", which after_lt must carry over; the one at 9 splits the ">>" of "cat > a >> b <<-",
    // which last_char must carry over.
    for (const MemberNames& names :
         {getnames(c.line), walk_in_pieces(c.line, {6, 7, 8, 9, 10, 11})}) {
      EXPECT_STREQ(shown(names.name), c.name);
      EXPECT_EQ(names.append, c.append);
      EXPECT_STREQ(shown(names.endmarker), c.endmarker);
      EXPECT_EQ(names.strip_tabs, c.strip_tabs);
    }
  }
}

// The s suffix keeps the NUL and what follows it in the string; a plain literal would be cut there
// before getnames saw it.
TEST(Getnames, the_line_ends_at_its_first_nul) {
  const MemberNames names = getnames("cat > a\0 > b << c"s);
  EXPECT_EQ(names.name, "a");
  EXPECT_EQ(names.endmarker, std::nullopt);
  NameWalk walk;
  // The '<' before the NUL must not pair with the one after it. Once the walk has ended, later
  // pieces come back empty and add no signs, so "> b" gives no name.
  EXPECT_EQ(walk_names(walk, "cat <\0<x"s), "cat <");
  EXPECT_EQ(walk_names(walk, "> b"), "");
  EXPECT_EQ(walked_names(walk).endmarker, std::nullopt);
  EXPECT_EQ(walked_names(walk).name, std::nullopt);
}

TEST(Getnames, gives_what_a_word_at_every_sign_gives_in_any_pieces) {
  // Lines drawn from the characters that matter, compared with the walk
  // that takes a word at every sign, whole and cut into random pieces.
  const std::string_view alphabet = "<<>> \t\"'\\-ab\0"sv;
  // A fixed seed draws the same lines on each run, so a failure can be repeated. The alphabet
  // holds '<' and '>' twice, which makes them twice as likely as the other characters.
  std::mt19937 random(4);
  for (int round = 0; round < 20000; ++round) {
    std::string line = "cat";
    const std::size_t length = random() % 14;
    for (std::size_t i = 0; i < length; ++i)
      line.push_back(alphabet[random() % alphabet.size()]);
    std::vector<std::size_t> cuts;
    // Steps of 0 to 3 make empty pieces as well as short ones that split words and signs, and the
    // condition keeps the cuts within the line, as walk_in_pieces needs.
    for (std::size_t at = 0; at <= line.size(); at += random() % 4)
      cuts.push_back(at);
    SCOPED_TRACE(testing::Message()
                 << std::quoted(line) << ", " << cuts.size() << " cuts");
    const MemberNames expected = walk_every_sign(line);
    const MemberNames names = getnames(line);
    for (const MemberNames& walked : {names, walk_in_pieces(line, cuts)}) {
      ASSERT_EQ(walked.name, expected.name);
      ASSERT_EQ(walked.append, expected.append);
      ASSERT_EQ(walked.endmarker, expected.endmarker);
      ASSERT_EQ(walked.strip_tabs, expected.strip_tabs);
    }
  }
}

// The reader stores one character past k_max_word before it stops, and that extra one tells a word
// that is too long from one exactly at the bound. Blanks before a word and dropped backslashes do
// not count: "a\" before at_bound is one too many, while a backslash after at_bound still fits.
TEST(Getnames, names_and_markers_longer_than_the_bound_open_no_member) {
  const std::string at_bound(k_max_word, 'n');
  const std::string over(k_max_word + 1, 'n');
  const std::string blanks(3 * k_max_word, ' ');
  const struct {
    std::string line;
    bool member;
  } cases[] = {
      {"cat > " + at_bound + " << " + at_bound, true},
      {"cat > '" + at_bound + "' << \"" + at_bound + "\"", true},
      {"cat > " + blanks + at_bound + " << E" + blanks, true},
      {"cat > a\\" + at_bound + " << E", false},
      {"cat > " + at_bound + "\\ << E", true},
      {"cat > " + over + " << E", false},
      {"cat > a << " + over, false},
      {"cat > '" + over + "' << E", false},
      {"cat > a << '" + over, false},
      // Only the word that counts is held to the bound.
      {"cat > " + over + " > a << E", true},
      {"cat << " + over + " > a << E", true},
      {"cat > a << E" + over, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(opens_member(getnames(c.line)), c.member);
    // The early cuts fall after the '>' or '<<' region's start and just inside the first word, so
    // its length has to be counted on from one piece to the next.
    EXPECT_EQ(opens_member(walk_in_pieces(c.line, {5, 6, 7, 4100, 4101})),
              c.member);
  }
}

// take_signs reads words for no more than the last two signs of a kind in a piece, however many
// there are. A sign does not end a plain word, so the first name is x and k_max_word times '<',
// one character over the bound, and no member opens.
TEST(Getnames, a_long_line_of_signs_is_read_in_one_pass) {
  std::string line = "cat " + std::string(1 << 20, '>') + " x" +
                     std::string(1 << 20, '<') + "EOF";
  MemberNames names = getnames(line);
  EXPECT_EQ(names.name, "x" + std::string(k_max_word, '<'));
  EXPECT_EQ(names.endmarker, "EOF");
  EXPECT_FALSE(opens_member(names));
  line = "cat " + std::string(1 << 20, '>') + " x " + std::string(1 << 20, '<');
  names = getnames(line);
  EXPECT_EQ(names.name, "x");
  // The last "<<" gives no word; the one before it gives the last.
  EXPECT_EQ(names.endmarker, "<<");
}

// A word of backslashes alone is empty but present, as the reader has left its blanks phase, while
// blanks alone give nullopt. Quotes matter only at the start of a word, so a"b"c keeps them, and a
// backslash does not stop a blank from ending the word.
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

// The result is the index of the first matching entry of comwords from 1 to 3, or 0. Only the
// beginning is compared, so "sedan" counts as 1, while a leading blank or a capital letter gives
// 0.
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

TEST(Fetchline, reads_lines_in_pieces_and_skips_leading_blanks_on_request) {
  char path[] = "/tmp/arcpry_lines.XXXXXX";
  // mkstemp writes the name it chose over the X's, so path has to be a writable array.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string long_line(100000, 'L');
  // The text holds a NUL that must stay in its line, a carriage return before a line feed that
  // must not come back, and a last line without a line feed.
  const std::string text = "  \t cat > a  \n\t\n" + long_line +
                           "\n\xff\x00z\r\n \t"s + long_line + "\n  X tail"s;
  ASSERT_EQ(write(fd, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  close(fd);
  // Each line as the pieces give it back, and how it ended ('.' a line
  // feed, '$' the end of the input).
  const struct {
    int skipblanks;
    std::vector<std::string> lines;
  } cases[] = {
      {1,
       {"cat > a  .", ".", long_line + ".", "\xff\x00z."s, long_line + ".",
        "X tail$"}},
      {0,
       {"  \t cat > a  .", "\t.", long_line + ".", "\xff\x00z."s,
        " \t" + long_line + ".", "  X tail$"}},
  };
  for (const auto& c : cases) {
    for (std::size_t size : {std::size_t{1}, std::size_t{7}, k_line_piece}) {
      SCOPED_TRACE(testing::Message()
                   << "skipblanks " << c.skipblanks << ", pieces of " << size);
      // A new stream for each size starts again at the top of the file.
      InStream in;
      ASSERT_TRUE(open_input(in, path, StreamMode::text));
      std::vector<char> buf(size);
      for (const std::string& expected : c.lines) {
        // Only the first piece of a line skips blanks.
        LinePiece piece = fetchline(in, c.skipblanks, buf);
        // The text is copied because the next fetchline writes into the same buf.
        std::string line(piece.text);
        // The loop's step appends the piece just read, while its body first checks the one before:
        // a piece that ends with more must have filled the buffer.
        for (; piece.end == PartEnd::more; line += piece.text) {
          ASSERT_EQ(piece.text.size(), size);
          // With pieces of one character each blank within "cat > a" begins a piece, and skipping
          // here would lose it.
          piece = fetchline(in, 0, buf);
        }
        line += piece.end == PartEnd::line_feed ? "." : "$";
        EXPECT_EQ(line, expected);
      }
      // Reading on after the last line must give an empty piece and the end of the input again.
      const LinePiece after = fetchline(in, c.skipblanks, buf);
      EXPECT_EQ(after.text, "");
      EXPECT_EQ(after.end, PartEnd::end_of_input);
    }
  }
  std::remove(path);
}
