// The frame of the usage box, and which command lines ask for help.
#include "textstream/usage_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Pins down the box geometry and the exact spelling of the two information requests. The expected
// widths are written as plain numbers, so a change to the inner width constant makes the box tests
// fail.
TEST(UsageBox, frames_and_pads_every_line) {
  const std::string long_text(100, 'x');
  const std::string_view texts[] = {"short", long_text};
  std::vector<std::string> lines = box_lines(texts);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "\xDB" + std::string(58, '\xDF') + "\xDB");
  // 53 blanks are the inner 58 less the 5 letters. The hex escape ends at the s; a text starting
  // with a hex digit would be read as part of it.
  EXPECT_EQ(lines[1], "\xDBshort" + std::string(53, ' ') + "\xDB");
  EXPECT_EQ(lines[2], "\xDB" + std::string(58, 'x') + "\xDB");
  EXPECT_EQ(lines[3], "\xDB" + std::string(58, '\xDC') + "\xDB");
}

TEST(UsageBox, title_keyword_ends_the_given_gap_before_the_frame) {
  std::string title = title_with_keyword(" T", "$K$", 1);
  EXPECT_EQ(title.size(), 57u);
  EXPECT_EQ(title.substr(0, 2), " T");
  // 2 title characters and 52 blanks put the keyword at offset 54.
  EXPECT_EQ(title.substr(54), "$K$");
}

TEST(UsageBox, only_a_lone_exact_word_asks_for_help_or_version) {
  struct Case {
    std::vector<const char*> argv;
    InfoRequest request;
  };
  const Case cases[] = {
      {{"p", "--help"}, InfoRequest::help},
      {{"p", "--version"}, InfoRequest::version},
      {{"p"}, InfoRequest::none},
      {{"p", "-h"}, InfoRequest::none},
      {{"p", "--"}, InfoRequest::none},
      {{"p", "--helpx"}, InfoRequest::none},
      {{"p", "--HELP"}, InfoRequest::none},
      {{"p", "--help", "x"}, InfoRequest::none},
      {{"p", "x", "--version"}, InfoRequest::none},
  };
  for (const Case& c : cases) {
    // The program name alone has no argv[1], hence the size check.
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
    EXPECT_EQ(info_request(static_cast<int>(c.argv.size()), c.argv.data()),
              c.request);
  }
}
