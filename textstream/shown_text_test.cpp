// Names and lines from input as they are shown to people.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "textstream/test_files.h"
#include "textstream/textstream.h"

namespace fs = std::filesystem;
using namespace test_files;

TEST(TextStream, escape_controls_leaves_text_and_escapes_every_control) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"plain", "notes.txt", "notes.txt"},
      {"title and clear line", "\x1B]2;x\x07\x1B[2K", "\\033]2;x\\007\\033[2K"},
      {"nul, tab, del", "a\0b\tc\x7F"s, "a\\000b\\011c\\177"},
      {"raw csi",
       "a\x9B"
       "2J",
       "a\\2332J"},
      {"csi in utf-8",
       "a\xC2\x9B"
       "2J",
       "a\\302\\2332J"},
      {"utf-8 letters", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"code page 437 block", "\xDB\xDF\xDC", "\xDB\xDF\xDC"},
      {"cut utf-8 sequence", "\xE2\x82", "\xE2\\202"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_controls(c.in), c.out);
  }
  OutStream file;
  EXPECT_EQ(shown_text(file, "\x1B[2K"), "\x1B[2K");
  file.terminal = true;
  EXPECT_EQ(shown_text(file, "\x1B[2K"), "\\033[2K");
}

// Where a created file may go: the user's part of a path is followed, the
// part from input is resolved beneath it, never through a link or "..".
