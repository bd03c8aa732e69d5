// Opening lines as a shell reads them, and the prefix each one's command
// strips from the body.
#include "archive/strip_rule.h"

#include <gtest/gtest.h>

namespace {

using Kind = StripRule::Kind;

// A redirection takes just the one word after it, so words that follow still count: >f <<-'E' -e
// s/^X// keeps -e and the script. The 2 of 2> is dropped as a descriptor, but '2'> leaves the word
// 2 because it was quoted. The '' given to gres must come out as an empty word, since strip_rule
// counts three words and looks at the third.
TEST(StripRule, words_are_split_as_a_shell_splits_them) {
  const struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"sed 's/^X//' > 'hello.txt' << 'END_OF_FILE'", {"sed", "s/^X//"}},
      {"sed \"s/^X//\">f<<E", {"sed", "s/^X//"}},
      {"cat << \\EOF > readme", {"cat"}},
      {"sed >f <<-'E' -e s/^X//", {"sed", "-e", "s/^X//"}},
      {"gres '^X' '' >notes <<'!'", {"gres", "^X", ""}},
      {"sed 's/^X//' << 'E' | decoder", {"sed", "s/^X//"}},
      {"cat > x; rm x", {"cat"}},
      {"sed \"a\\\"b\\c\" x", {"sed", "a\"b\\c", "x"}},
      {"cat 2> err > f", {"cat"}},
      {"cat '2'> f", {"cat", "2"}},
      {"cat # > f", {"cat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(command_words(c.line), c.words);
  }
}

// In s/^a\/b// the escaped slash does not end the pattern: substitute_parts passes a\/b on with
// its backslash, and literal_pattern then turns it into a/b. A dot gives one_byte unless the
// script has the g flag and no ^, because an anchored pattern can match just once in a line. The
// dot kinds and cat leave the text empty.
TEST(StripRule, each_known_command_gives_its_prefix) {
  const struct {
    const char* line;
    Kind kind;
    const char* text;
  } cases[] = {
      {"sed 's/^X//' > 'hello.txt' << 'END_OF_FILE'", Kind::anchored, "X"},
      {"sed \"s/^XX//\" >f <<E", Kind::anchored, "XX"},
      {"sed -e 's/^@//' > f << E", Kind::anchored, "@"},
      {"sed > f << E 's/^-//'", Kind::anchored, "-"},
      {"sed s/^X// > f << E", Kind::anchored, "X"},
      {"sed 's,^X,,' > f << E", Kind::anchored, "X"},
      {"sed 's/^\\.//' > f << E", Kind::anchored, "."},
      {"sed 's/^\t//' > f << E", Kind::anchored, "\t"},
      {"sed 's/^a\\/b//' > f << E", Kind::anchored, "a/b"},
      {"sed 's/X//' > f << E", Kind::first, "X"},
      {"sed 's/X//g' > f << E", Kind::every, "X"},
      {"gres '^X' '' > f << E", Kind::anchored, "X"},
      {"gres X '' >f <<E", Kind::every, "X"},
      {"cat > f << E", Kind::none, ""},
      {"cat - > f << \\EOF", Kind::none, ""},
      {"cat << 'EOF' > x", Kind::none, ""},
      // The address 1,$, a script joined to its -e, any one byte.
      {"sed '1,$s/^X//' > f << E", Kind::anchored, "X"},
      {"sed '1,$ s/^X//' > f << E", Kind::anchored, "X"},
      {"sed -e's/^X//' > f << E", Kind::anchored, "X"},
      {"sed -es/^X// > f << E", Kind::anchored, "X"},
      {"sed 's|X||' > f << E", Kind::first, "X"},
      {"sed 's/^.//' > f << E", Kind::one_byte, ""},
      {"sed 's/.//' > f << E", Kind::one_byte, ""},
      {"sed 's/^.//g' > f << E", Kind::one_byte, ""},
      {"sed '1,$s/.//g' > f << E", Kind::all_bytes, ""},
      {"sed 's/^\\.//' > f << E", Kind::anchored, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const StripRule rule = strip_rule(c.line);
    EXPECT_EQ(rule.kind, c.kind);
    EXPECT_EQ(rule.text, c.text);
  }
}

// Each line fails at a different step. The script s/^X//;s/a/b/ splits at its first three
// delimiters, so ;s/a/b/ lands in the flags, which may only be empty or g. The address 2,$ leaves
// a script that does not begin with s, and sedan fails because the command is compared as a whole
// word.
TEST(StripRule, any_other_script_is_unknown) {
  for (const char* line : {
           "sed 's/^X/Y/' > f << E",     // a replacement
           "sed -n 's/^X//p' > f << E",  // an option
           "sed 's/^X.//' > f << E",     // a regular expression
           "sed 's/..//' > f << E",
           "sed '2,$s/^X//' > f << E",  // an address other than 1,$
           "sed 's/^X*//' > f << E",
           "sed 's/^X//;s/a/b/' > f << E",
           "sed 's/^X//' file > f << E",  // reads a file, not the body
           "sed -e 's/^X//' -e 's/a//' > f << E",
           "sed 's/^\\(X\\)//' > f << E",
           "sed > f << E",
           "sed 's//X/' > f << E",
           "sedan > f << E",
           "gres '^X' 'Y' > f << E",
           "gres '^X' > f << E",
           "cat part1 > f << E",
       }) {
    SCOPED_TRACE(line);
    EXPECT_EQ(strip_rule(line).kind, Kind::unknown);
  }
  // A pattern long enough to make every line's search slow is not taken.
  const std::string at_most =
      "sed 's/" + std::string(k_max_strip_text, 'a') + "//' > f << E";
  // The two lengths pin the limit from both sides: 64 characters are still taken and 65 are not.
  // With neither ^ nor g, the accepted one is of kind first.
  EXPECT_EQ(strip_rule(at_most).kind, Kind::first);
  const std::string longer =
      "sed 's/" + std::string(k_max_strip_text + 1, 'a') + "//' > f << E";
  EXPECT_EQ(strip_rule(longer).kind, Kind::unknown);
}

// A $ is special only as the last character, so a$b is literal and ab$ is not. A backslash with
// nothing after it gives no literal, and neither does an empty pattern, so the searching kinds
// that rule_for makes never look for an empty text.
TEST(StripRule, literal_patterns) {
  EXPECT_EQ(literal_pattern("XX"), "XX");
  EXPECT_EQ(literal_pattern("a\\.b"), "a.b");
  EXPECT_EQ(literal_pattern("a$b"), "a$b");
  EXPECT_EQ(literal_pattern("ab$"), std::nullopt);
  EXPECT_EQ(literal_pattern("a.b"), std::nullopt);
  EXPECT_EQ(literal_pattern("a\\"), std::nullopt);
  EXPECT_EQ(literal_pattern(""), std::nullopt);
}

}  // namespace

// The rules are built by hand, so this checks the arithmetic apart from the parsing. Matches do
// not overlap: in XXX the search for XX resumes at offset 2, finds nothing more and leaves 3 - 2 =
// 1, while XXXX loses two matches and leaves 0. An empty line under one_byte must give 0, as
// subtracting one from its unsigned size would wrap. Kind is still visible here, outside the
// unnamed namespace that declares it.
TEST(StripRule, stripped_length_is_what_the_copy_leaves) {
  const struct {
    const char* line;
    StripRule rule;
    std::size_t length;
  } cases[] = {
      {"XXa", {Kind::anchored, "X"}, 2}, {"aXX", {Kind::anchored, "X"}, 3},
      {"aXbX", {Kind::first, "X"}, 3},   {"aXbX", {Kind::every, "X"}, 2},
      {"XXXX", {Kind::every, "XX"}, 0},  {"XXX", {Kind::every, "XX"}, 1},
      {"abc", {Kind::one_byte, ""}, 2},  {"", {Kind::one_byte, ""}, 0},
      {"abc", {Kind::all_bytes, ""}, 0}, {"Xabc", {Kind::none, ""}, 4},
      {"Xabc", {Kind::unknown, ""}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(stripped_length(c.line, c.rule), c.length);
  }
}
