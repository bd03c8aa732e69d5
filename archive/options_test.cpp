// arcpry's option parser and where the archive names begin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"

namespace {

// Every result of getopt until -1, as "c" or "c=arg", then "end@optind".
std::string parse_all(const std::vector<std::string_view>& argv) {
  // The parser's state lives in this object, so a fresh one makes each row start at the first word
  // after the program name.
  OptionParser parser;
  parser.opterr = 0;  // the messages are checked on the built program
  std::string seen;
  // Bounds the walk: a parser that stopped advancing would give "no end", which no row expects,
  // instead of hanging the test.
  for (int step = 0; step < 50; ++step) {
    const std::int16_t c = getopt(parser, argv, k_option_string);
    if (c == -1) return seen + "end@" + std::to_string(parser.optind);
    seen.push_back(static_cast<char>(c));
    // getopt returns '?' both for an unknown letter and for a missing argument; optopt tells which
    // letter it was, so a bare "-x" shows as "?x".
    if (c == '?') seen.push_back(static_cast<char>(parser.optopt));
    // Safe to dereference: getopt returns 'x' only after it has set optarg.
    if (c == 'x') seen += "=" + std::string(*parser.optarg);
    seen.push_back(' ');
    // The program stops at '?' and shows its usage box; parsing further
    // shows where the parser stands.
  }
  return seen + "no end";
}

}  // namespace

// In "-tx n -v", t moves optpos on within the word, x ends the word and so takes "n", which leaves
// optind at 3, and v brings it to 4.
TEST(Getopt, argument_vectors) {
  const struct {
    std::vector<std::string_view> argv;
    const char* results;
  } cases[] = {
      {{"arcpry"}, "end@1"},
      {{"arcpry", "-t"}, "t end@2"},
      {{"arcpry", "-tv", "a.kit"}, "t v end@2"},
      {{"arcpry", "-t", "-v", "-b"}, "t v b end@4"},
      {{"arcpry", "-xnotes.txt", "a.kit"}, "x=notes.txt end@2"},
      {{"arcpry", "-x", "notes.txt", "a.kit"}, "x=notes.txt end@3"},
      {{"arcpry", "-tx", "n", "-v"}, "t x=n v end@4"},
      {{"arcpry", "-txn", "-x-t"}, "t x=n x=-t end@3"},
      {{"arcpry", "-x"}, "?x end@2"},
      {{"arcpry", "-vx"}, "v ?x end@2"},
      {{"arcpry", "-q"}, "?q end@2"},
      {{"arcpry", "-tqv"}, "t ?q v end@2"},
      {{"arcpry", "-:"}, "?: end@2"},
      {{"arcpry", "-?"}, "?? end@2"},
      {{"arcpry", "-"}, "end@1"},
      {{"arcpry", "-", "-t"}, "end@1"},
      {{"arcpry", "--", "-x.kit"}, "end@2"},
      {{"arcpry", "-t", "--", "-v"}, "t end@3"},
      {{"arcpry", "a.kit", "-t"}, "end@1"},
      {{"arcpry", "", "-t"}, "end@1"},
      {{"arcpry", "-t-"}, "t ?- end@2"},
  };
  for (const auto& c : cases) {
    std::string row;
    for (std::string_view word : c.argv) row += std::string(word) + " ";
    SCOPED_TRACE(row);
    EXPECT_EQ(parse_all(c.argv), c.results);
  }
}

// Both calls must share one parser: the second has to clear the "a" that the first left in optarg.
TEST(Getopt, optarg_is_cleared_by_an_option_without_argument) {
  const std::vector<std::string_view> argv = {"arcpry", "-xa", "-t"};
  OptionParser parser;
  EXPECT_EQ(getopt(parser, argv, k_option_string), 'x');
  EXPECT_EQ(parser.optarg, "a");
  EXPECT_EQ(getopt(parser, argv, k_option_string), 't');
  EXPECT_EQ(parser.optarg, std::nullopt);
}

// first_archive looks only at leading dashes and knows nothing of option arguments or "--". For
// "-x notes.txt a.kit" it gives 2, where getopt ends at 3; for "- -t" it gives 3, where getopt
// stops at 1.
TEST(FirstArchive, every_argument_that_begins_with_a_dash_is_passed_over) {
  const struct {
    std::vector<std::string_view> argv;
    std::size_t first;
  } cases[] = {
      {{"arcpry"}, 1},
      {{"arcpry", "-t"}, 2},
      {{"arcpry", "-xnotes.txt", "a.kit"}, 2},
      {{"arcpry", "-x", "notes.txt", "a.kit"}, 2},
      {{"arcpry", "-", "-t"}, 3},
      {{"arcpry", "--", "-x.kit"}, 3},
      {{"arcpry", "a.kit", "-t"}, 1},
      {{"arcpry", "", "b"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(first_archive(c.argv), c.first);
  }
}

TEST(UsageBox, eighteen_framed_lines_with_their_margins) {
  const std::string box = arcpry_usage_box();
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < box.size();) {
    const std::size_t end = box.find('\n', start);
    // Must stop the test here: npos + 1 wraps to 0, and the loop would start over without end.
    ASSERT_NE(end, std::string::npos);
    lines.push_back(box.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 18u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i + 1);
    // Indexes 1 and 2 are the title and date lines, which arcpry_usage_box counts from one as 2
    // and 3.
    const std::string margin = (i == 1 || i == 2) ? "  " : " ";
    // One blank, 60 bytes of framed text, then the margin, so the closing frame byte sits at index
    // 60. A shorter line would make substr(60) below throw.
    ASSERT_EQ(lines[i].size(), 1 + 60 + margin.size());
    EXPECT_EQ(lines[i].substr(0, 2), " \xDB");
    EXPECT_EQ(lines[i].substr(60), "\xDB" + margin);
  }
  // The border fills the 58 bytes between the two side bytes of the 60.
  EXPECT_EQ(lines[0].substr(2, 58), std::string(58, '\xDF'));
  EXPECT_EQ(lines[17].substr(2, 58), std::string(58, '\xDC'));
}
