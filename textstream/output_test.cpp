// The writing rules: what writing does to bytes, and a failed write.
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

TEST(TextStream, writing_turns_lf_into_cr_lf_and_nothing_else) {
  using namespace std::string_literals;
  fs::path path = scratch_file("");
  const std::string written =
      "a\nb\r\n\r\x1A\xFF\0"s + std::string(40000, 'x') + "\n\n";
  const std::string expected =
      "a\r\nb\r\r\n\r\x1A\xFF\0"s + std::string(40000, 'x') + "\r\n\r\n";
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, path.string(), user_path(path)));
    put(out, 'a');
    put(out, '\n');
    write_text(out, written.substr(2));
    EXPECT_TRUE(close_output(out));
  }
  EXPECT_EQ(file_bytes(path), expected);
}

// Every way of expanding line ends gives the same bytes as the plain rule,
// whatever the LFs' places relative to the vectors, and stops where the
// destination is full without splitting a CR LF.
TEST(TextStream, every_way_of_expanding_line_ends_agrees) {
  std::srand(7);
  const auto noisy = [](std::size_t n, int one_in) {
    std::string s(n, 'x');
    for (char& c : s)
      c = std::rand() % one_in == 0 ? '\n'
                                    : static_cast<char>(std::rand() % 256);
    return s;
  };
  const struct {
    const char* name;
    std::string source;
  } cases[] = {
      {"empty", ""},
      {"no LF", std::string(1000, 'a')},
      {"only LFs", std::string(200, '\n')},
      {"every other byte",
       [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "a\n";
         return s;
       }()},
      {"LFs at vector edges",
       std::string(15, 'c') + "\n" + std::string(15, 'c') + "\n\n" +
           std::string(30, 'c') + "\n" + std::string(31, 'c') + "\n" + "tail"},
      {"dense", noisy(5000, 2)},
      {"short lines", noisy(5000, 8)},
      {"ordinary lines", noisy(20000, 60)},
      {"CR and 0x1A are data here", "a\r\n\x1A\r\r\n\xFF\n"},
  };
  for (ExpandWay way : {ExpandWay::bytes, ExpandWay::sse2, ExpandWay::avx2}) {
    if (!expand_way_available(way)) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ", way " << static_cast<int>(way));
      std::string expected;
      for (char ch : c.source) {
        if (ch == '\n') expected.push_back('\r');
        expected.push_back(ch);
      }
      const std::span<const unsigned char> src(
          reinterpret_cast<const unsigned char*>(c.source.data()),
          c.source.size());
      std::vector<unsigned char> dst(expected.size() + 200, 0);
      ExpandResult all = expand_line_ends_by(way, src, dst);
      EXPECT_EQ(all.used, src.size());
      ASSERT_EQ(all.written, expected.size());
      EXPECT_EQ(std::string(dst.begin(), dst.begin() + all.written), expected);
      // A destination with too little room: a prefix that fills it.
      for (std::size_t room :
           {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{95},
            std::size_t{96}, expected.size() / 2}) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        if (room > expected.size()) continue;
        std::vector<unsigned char> small(room);
        ExpandResult part = expand_line_ends_by(way, src, small);
        ASSERT_LE(part.written, room);
        EXPECT_EQ(std::string(small.begin(), small.begin() + part.written),
                  expected.substr(0, part.written));
        const std::size_t lfs = static_cast<std::size_t>(
            std::count(c.source.begin(), c.source.begin() + part.used, '\n'));
        EXPECT_EQ(part.written, part.used + lfs);
        if (part.used < src.size()) {
          EXPECT_GT(part.written + (src[part.used] == '\n' ? 2 : 1), room);
        }
      }
    }
  }
}

TEST(TextStream, binary_writing_passes_every_byte) {
  fs::path path = scratch_file("");
  {
    OutStream out;
    CreateOptions options = user_path(path);
    options.mode = StreamMode::binary;
    ASSERT_TRUE(create_output(out, path.string(), options));
    write_text(out, "a\nb\r\n");
    put(out, '\n');
    EXPECT_TRUE(close_output(out));
  }
  EXPECT_EQ(file_bytes(path), "a\nb\r\n\n");
}

TEST(TextStream, a_failed_write_shows_at_close) {
  OutStream out;
  ASSERT_TRUE(attach_output(out, ::open("/dev/full", O_WRONLY | O_CLOEXEC),
                            StreamMode::text));
  write_text(out, std::string(100000, 'x'));
  EXPECT_FALSE(close_output(out));
  EXPECT_EQ(out.error, ENOSPC);
}
