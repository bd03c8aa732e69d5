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

// These tests write known bytes through an OutStream or the expansion functions and compare the
// result with a plain byte-by-byte loop written in the test itself. The file tests close the
// stream before they read the path back, because a created file gets its final name at the close.
// The later tests run the same data through each kernel, expansion way and block size that the
// machine has, so that the fast paths must agree with one simple rule. Kernel and block size are
// shared settings, so the tests that change them put them back at their end.
TEST(TextStream, writing_turns_lf_into_cr_lf_and_nothing_else) {
  using namespace std::string_literals;
  fs::path path = scratch_file("");
  // The s suffix keeps the 0 byte, at which a plain literal would end. The CR already before an
  // LF, the lone CR, 0x1A and 0xFF must come out untouched; just the LFs gain a byte.
  const std::string written =
      "a\nb\r\n\r\x1A\xFF\0"s + std::string(40000, 'x') + "\n\n";
  const std::string expected =
      "a\r\nb\r\r\n\r\x1A\xFF\0"s + std::string(40000, 'x') + "\r\n\r\n";
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, path.string(), user_path(path)));
    put(out, 'a');
    put(out, '\n');
    // The first two bytes went out through put, so the rest starts at index 2. This also checks
    // that single bytes and a whole run join in the right order.
    write_text(out, written.substr(2));
    EXPECT_TRUE(close_output(out));
  }
  EXPECT_EQ(file_bytes(path), expected);
}

// Every way of expanding line ends gives the same bytes as the plain rule,
// whatever the LFs' places relative to the vectors, and stops where the
// destination is full without splitting a CR LF.
TEST(TextStream, every_way_of_expanding_line_ends_agrees) {
  // A fixed seed makes the noisy sources the same on each run, so a failure can be repeated.
  std::srand(7);
  // About one byte in one_in is an LF. The others take any value from 0 to 255, so CRs, 0x1A and a
  // few more LFs turn up among them.
  const auto noisy = [](std::size_t n, int one_in) {
    std::string s(n, 'x');
    for (char& c : s)
      c = std::rand() % one_in == 0 ? '\n'
                                    : static_cast<char>(std::rand() % 256);
    return s;
  };
  // In the vector-edge case the LFs lie at 15, 31, 32, 63 and 95: the last byte of a 16- or
  // 32-byte vector, and once the first byte of the next.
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
    // A way the processor lacks does no work and reports 0 bytes used, which would fail the checks
    // below.
    if (!expand_way_available(way)) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ", way " << static_cast<int>(way));
      // The plain rule, one byte at a time, is what each way is measured against.
      std::string expected;
      for (char ch : c.source) {
        if (ch == '\n') expected.push_back('\r');
        expected.push_back(ch);
      }
      const std::span<const unsigned char> src(
          reinterpret_cast<const unsigned char*>(c.source.data()),
          c.source.size());
      // The 200 spare bytes leave the vector loops the three vectors of room they ask for (96
      // bytes at width 32) up to the end of the source. With an exact fit the last part would go
      // through the byte loop instead.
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
        // With more room than the whole output nothing is cut short, and that case is checked
        // above.
        if (room > expected.size()) continue;
        std::vector<unsigned char> small(room);
        ExpandResult part = expand_line_ends_by(way, src, small);
        // Asserted rather than expected, since the next check builds a string from that many bytes
        // of small.
        ASSERT_LE(part.written, room);
        EXPECT_EQ(std::string(small.begin(), small.begin() + part.written),
                  expected.substr(0, part.written));
        // Each LF used adds one byte to the output, so written must be used plus the LFs used:
        // "a\nb" uses 3 and writes 4. A CR written without its LF would break the sum.
        const std::size_t lfs = static_cast<std::size_t>(
            std::count(c.source.begin(), c.source.begin() + part.used, '\n'));
        EXPECT_EQ(part.written, part.used + lfs);
        if (part.used < src.size()) {
          // The stop is right only if the next byte would not have fitted. With room 17 and 16
          // written, an LF needs 2 and 18 is over 17, but an ordinary byte would still have had to
          // go in.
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
    // The mode is taken from the options when the file is created, so it is set before the call.
    options.mode = StreamMode::binary;
    ASSERT_TRUE(create_output(out, path.string(), options));
    write_text(out, "a\nb\r\n");
    // put has its own path for a single byte, and it too must add no CR in binary mode.
    put(out, '\n');
    EXPECT_TRUE(close_output(out));
  }
  EXPECT_EQ(file_bytes(path), "a\nb\r\n\n");
}

TEST(TextStream, a_failed_write_shows_at_close) {
  OutStream out;
  // /dev/full opens like a file but answers each write with ENOSPC. Writing returns nothing to the
  // caller, so the failure must be remembered in the stream until the close reports it.
  ASSERT_TRUE(attach_output(out, ::open("/dev/full", O_WRONLY | O_CLOEXEC),
                            StreamMode::text));
  write_text(out, std::string(100000, 'x'));
  EXPECT_FALSE(close_output(out));
  EXPECT_EQ(out.error, ENOSPC);
}

// The word-at-a-time expansion, and transcribing (reading's rules, then
// writing's) in every way, against the plain rules.
TEST(TextStream, every_way_of_transcribing_agrees) {
  std::srand(13);
  // r picks an LF for 0 and a CR for 1, so with one_in 3 each makes up about a third of the bytes,
  // and CR LF pairs, CR runs and bare LFs all occur.
  const auto noisy = [](std::size_t n, int one_in) {
    std::string s(n, 'x');
    for (char& c : s) {
      const int r = std::rand() % one_in;
      c = r == 0 ? '\n' : r == 1 ? '\r' : static_cast<char>(std::rand() % 256);
    }
    return s;
  };
  // Line lengths run from 0 to 69 and start again, which moves the CR LF pairs across the places
  // in a vector.
  std::string crlf;
  for (int i = 0; i < 300; ++i) crlf += std::string(i % 70, 'a') + "\r\n";
  // In the last source the first CR is at 31 and its LF at 32, so the pair straddles a 32-byte
  // edge. The second pair, at 64 and 65, begins a vector.
  const std::string sources[] = {
      "",
      std::string(1000, 'a'),
      std::string(200, '\n'),
      std::string(200, '\r'),
      crlf,
      crlf + "\n" + crlf.substr(1),
      "\r\r\n\n\r\x1A\xFF\n",
      noisy(5000, 3),
      noisy(20000, 60),
      std::string(31, 'c') + "\r" + "\n" + std::string(31, 'c') + "\r\n",
  };
  for (ExpandWay way :
       {ExpandWay::bytes, ExpandWay::words, ExpandWay::sse2, ExpandWay::avx2}) {
    if (!expand_way_available(way)) continue;
    for (const std::string& source : sources) {
      SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way) << ", "
                                      << source.size() << " bytes");
      // Expanding keeps a CR and transcribing drops it first: "a\r\n" expands to "a\r\r\n" but
      // transcribes to "a\r\n".
      std::string expanded;
      std::string transcribed;
      for (char ch : source) {
        if (ch == '\n') expanded.push_back('\r');
        expanded.push_back(ch);
        if (ch == '\r') continue;
        if (ch == '\n') transcribed.push_back('\r');
        transcribed.push_back(ch);
      }
      const std::span<const unsigned char> src(
          reinterpret_cast<const unsigned char*>(source.data()), source.size());
      // No byte becomes more than two, so twice the source always suffices; the 200 on top let the
      // wide loops run to the end. The small rooms force an early stop.
      for (std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{50},
                               source.size() / 3, 2 * source.size() + 200}) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        std::vector<unsigned char> dst(room);
        const ExpandResult e = expand_line_ends_by(way, src, dst);
        ASSERT_LE(e.written, room);
        EXPECT_EQ(std::string(dst.begin(), dst.begin() + e.written),
                  expanded.substr(0, e.written));
        // This overwrites dst, so the expansion's result had to be checked before it.
        const ExpandResult t = transcribe_text_by(way, src, dst);
        ASSERT_LE(t.written, room);
        // What is expected comes from the bytes used, not from the bytes written: a CR that was
        // taken in leaves no trace in the output, so the length written does not tell where
        // reading stopped.
        const std::string part(source.substr(0, t.used));
        std::string want;
        for (char ch : part) {
          if (ch == '\r') continue;
          if (ch == '\n') want.push_back('\r');
          want.push_back(ch);
        }
        EXPECT_EQ(std::string(dst.begin(), dst.begin() + t.written), want);
        if (room >= 2 * source.size()) {
          EXPECT_EQ(e.used, source.size());
          EXPECT_EQ(t.used, source.size());
          EXPECT_EQ(std::string(dst.begin(), dst.begin() + t.written),
                    transcribed);
        } else if (t.used < source.size()) {
          // Stopped only for want of room.
          EXPECT_GT(t.written + 2, room);
        }
      }
    }
  }
}

// A text block passed from one stream to another, whatever the block sizes,
// comes out as reading and writing byte by byte would make it.
TEST(TextStream, passing_blocks_gives_what_the_rules_give) {
  using namespace std::string_literals;
  // Line ends alternate between CR LF, a lone CR and LF. The lone CR, as at i = 7, is dropped on
  // reading, so that line runs on into the next.
  std::string raw;
  for (int i = 0; i < 200; ++i)
    raw += std::string(static_cast<std::size_t>(i % 50),
                       static_cast<char>('a' + i % 26)) +
           (i % 3 == 0   ? "\r\n"
            : i % 7 == 0 ? "\r"
                         : "\n");
  // The first two marks are followed by data and so are data themselves. The last two end the file
  // and are not delivered.
  raw +=
      "\x1A\x1A"
      "tail\x1A\x1A"s;
  std::string expected;
  {
    // Leaves out the two closing marks; what remains follows the plain rule of dropping CRs and
    // putting one before each LF.
    std::size_t kept = raw.size() - 2;
    for (std::size_t i = 0; i < kept; ++i) {
      if (raw[i] == '\r') continue;
      if (raw[i] == '\n') expected.push_back('\r');
      expected.push_back(raw[i]);
    }
  }
  const fs::path source = scratch_file(raw);
  const Kernel saved = kernel();
  for (Kernel k :
       {Kernel::general, Kernel::portable, Kernel::ssse3, Kernel::avx2}) {
    if (!kernel_available(k)) continue;
    for (std::size_t block : {1, 2, 3, 5, 64, 200, 0}) {
      SCOPED_TRACE(testing::Message()
                   << "kernel " << static_cast<int>(k) << ", block " << block);
      set_kernel(k);
      set_block_size(block);
      const fs::path path = scratch_file("");
      {
        InStream in;
        ASSERT_TRUE(open_input(in, source.c_str(), StreamMode::text));
        OutStream out;
        ASSERT_TRUE(create_output(out, path.string(), user_path(path)));
        for (;;) {
          // When pass_block declines, one run is moved through the ordinary reader and writer, and
          // then it is tried again. The loop ends when the reader has nothing left either.
          if (pass_block(in, out)) continue;
          const std::span<const unsigned char> run = read_some(in);
          if (run.empty()) break;
          write_bytes(out, run);
        }
        EXPECT_TRUE(close_output(out));
      }
      EXPECT_EQ(file_bytes(path), expected);
    }
  }
  // The kernel is shared by the whole program, so later tests would otherwise run with the last
  // one tried here.
  set_kernel(saved);
  set_block_size(0);
}

namespace {

// What copying the lines of text (the stream's rules already applied) up to
// the first that begins with marker gives: each less a first byte drop,
// with the line end eol. A last line without its LF is not copied.
std::string copied_lines(const std::string& text, std::string_view marker,
                         int drop, std::string_view eol) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) return out;
    std::string_view line(text.data() + at, lf - at);
    if (line.starts_with(marker)) return out;
    if (!line.empty() && static_cast<unsigned char>(line[0]) == drop)
      line.remove_prefix(1);
    out.append(line);
    out += eol;
    at = lf + 1;
  }
}

}  // namespace

// Lines passed from block to block, and the odd ones read line by line
// here, give what the plain rule gives, whatever the kernel, the block
// sizes, the output's line end, and where the lines, CRs and the closing
// line fall.
TEST(TextStream, passing_lines_gives_what_copying_them_gives) {
  using namespace std::string_literals;
  std::srand(17);
  std::string prefixed;
  std::string plain;
  for (int i = 0; i < 300; ++i) {
    const std::string body(static_cast<std::size_t>(std::rand() % 70),
                           static_cast<char>('a' + i % 26));
    prefixed += "X" + body + (i % 17 == 0 ? "\r\n" : "\n");
    plain += body + "\n";
  }
  // Prefixed lines of every pair of lengths, each pair before a plain line,
  // so that copying in bulk stops at every place in a vector.
  std::string pairs;
  for (std::size_t a = 0; a <= 40; ++a)
    for (std::size_t b = 0; b <= 20; ++b)
      pairs +=
          "X" + std::string(a, 'a') + "\nX" + std::string(b, 'b') + "\nc\n";
  // Short lines in every rhythm, so that a line end falls on each of the
  // last bytes of an output block.
  std::string short_lines;
  for (int i = 0; i < 400; ++i)
    short_lines += (i % 3 == 0 ? "X" : "") +
                   std::string(static_cast<std::size_t>(i % 5), 's') + "\n";
  struct Case {
    const char* name;
    std::string raw;
    std::string marker;
    int drop;
  };
  const Case cases[] = {
      {"short lines", short_lines + "END\n", "END", 'X'},
      {"prefixed lines", prefixed + "END\nXafter\n", "END", 'X'},
      {"pairs of prefixed lines", pairs + "END\n", "END", 'X'},
      {"prefixed, the marker far", prefixed + prefixed, "END", 'X'},
      {"plain lines", plain + "ENDING\nafter\n", "END", 'X'},
      {"no prefix taken", prefixed + "END\n", "END", -1},
      {"a marker with the prefix", prefixed + "XEND\n", "XEND", 'X'},
      {"an empty marker", prefixed, "", 'X'},
      {"odd CRs", "Xa\rb\nXc\r\r\nX\r\nXd\n\rXe\nEND"s, "END", 'X'},
      {"empty and bare lines", "\n\nX\nXX\n\nX\nEND\n", "END", 'X'},
      {"vector edges",
       "X" + std::string(30, 'a') + "\nX" + std::string(31, 'b') + "\n" +
           std::string(14, 'c') + "\nX" + std::string(63, 'd') + "\nEND\n",
       "END", 'X'},
      {"a long line", "X" + std::string(3000, 'l') + "\nXshort\nEND\n", "END",
       'X'},
      {"no line end at the end", prefixed + "Xcut", "END", 'X'},
      {"nul and marks", "X\0a\x1A\nX\x1A\nEND"s, "END", 'X'},
  };
  std::vector<std::pair<const Case&, StreamMode>> cases_and_modes;
  for (const auto& c : cases)
    for (StreamMode writes : {StreamMode::text, StreamMode::binary})
      cases_and_modes.emplace_back(c, writes);
  const Kernel saved = kernel();
  for (Kernel k :
       {Kernel::general, Kernel::portable, Kernel::ssse3, Kernel::avx2}) {
    if (!kernel_available(k)) continue;
    set_kernel(k);
    for (std::size_t block : {1, 2, 3, 7, 31, 64, 65, 127, 200, 1000, 0}) {
      set_block_size(block);
      for (const auto& [c, writes] : cases_and_modes) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", kernel " << static_cast<int>(k)
                     << ", block " << block << ", written as "
                     << (writes == StreamMode::text ? "text" : "binary"));
        const std::string_view eol = writes == StreamMode::text ? "\r\n" : "\n";
        std::string cooked;
        for (char ch : c.raw)
          if (ch != '\r') cooked.push_back(ch);
        const fs::path path = scratch_file("");
        {
          InStream in;
          ASSERT_TRUE(
              open_input(in, scratch_file(c.raw).c_str(), StreamMode::text));
          OutStream out;
          CreateOptions options = user_path(path);
          options.mode = writes;
          ASSERT_TRUE(create_output(out, path.string(), options));
          std::vector<char> line(4096);
          // What both paths wrote, counted as pass_lines counts it.
          PassedLines counted;
          for (;;) {
            if (pass_lines(in, out, c.marker, c.drop, &counted) ==
                LinesPassed::marker)
              break;
            const std::uint64_t crs_before = in.cooked_crs;
            const LinePart part = read_line_part(in, line);
            ASSERT_NE(part.end, PartEnd::more);
            if (part.end == PartEnd::end_of_input) break;
            std::string_view text(line.data(), part.length);
            if (text.starts_with(c.marker)) break;
            counted.crs += in.cooked_crs - crs_before;
            if (!text.empty() &&
                static_cast<unsigned char>(text[0]) == c.drop) {
              text.remove_prefix(1);
              ++counted.dropped;
            }
            write_text(out, std::string(text) + "\n");
            ++counted.lines;
            counted.bytes += text.size() + eol.size();
          }
          EXPECT_TRUE(close_output(out));
          const std::string copied =
              copied_lines(cooked, c.marker, c.drop, eol);
          std::uint64_t lines = 0;
          std::uint64_t dropped = 0;
          for (std::size_t at = 0;;) {
            const std::size_t lf = cooked.find('\n', at);
            if (lf == std::string::npos) break;
            const std::string_view text(cooked.data() + at, lf - at);
            if (text.starts_with(c.marker)) break;
            ++lines;
            if (!text.empty() && static_cast<unsigned char>(text[0]) == c.drop)
              ++dropped;
            at = lf + 1;
          }
          // Every CR of the lines passed is told, wherever it stood.
          std::uint64_t crs = 0;
          for (std::size_t at = 0, passed = 0; passed < lines; ++passed) {
            const std::size_t lf = c.raw.find('\n', at);
            crs += static_cast<std::uint64_t>(std::count(
                c.raw.begin() + static_cast<std::ptrdiff_t>(at),
                c.raw.begin() + static_cast<std::ptrdiff_t>(lf), '\r'));
            at = lf + 1;
          }
          EXPECT_EQ(counted.lines, lines);
          EXPECT_EQ(counted.dropped, dropped);
          EXPECT_EQ(counted.crs, crs);
          EXPECT_EQ(counted.bytes, copied.size());
        }
        EXPECT_EQ(file_bytes(path),
                  copied_lines(cooked, c.marker, c.drop, eol));
      }
    }
  }
  set_kernel(saved);
  set_block_size(0);
}

namespace {

// What a shell makes of the lines of a body read as bytes up to the one
// that is marker alone (a CR before its LF allowed): each less a first byte
// drop, its CRs kept, with an LF end. A last line without its LF is not
// copied.
std::string shell_lines(const std::string& raw, std::string_view marker,
                        int drop) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t lf = raw.find('\n', at);
    if (lf == std::string::npos) return out;
    std::string_view line(raw.data() + at, lf - at);
    if (line == marker || line == std::string(marker) + "\r") return out;
    if (!line.empty() && static_cast<unsigned char>(line[0]) == drop)
      line.remove_prefix(1);
    out.append(line);
    out += '\n';
    at = lf + 1;
  }
}

}  // namespace

// Lines passed from a binary stream, the closing line the marker alone and
// every CR a byte of its line, and the lines that the kernels leave read
// here, give what a shell gives, whatever the kernel, the block sizes, and
// where the lines, CRs and the closing line fall.
TEST(TextStream, passing_exact_lines_gives_what_a_shell_gives) {
  using namespace std::string_literals;
  std::srand(29);
  std::string prefixed;
  for (int i = 0; i < 300; ++i)
    prefixed += "X" +
                std::string(static_cast<std::size_t>(std::rand() % 70),
                            static_cast<char>('a' + i % 26)) +
                (i % 17 == 0 ? "\r\n" : "\n");
  // Prefixed lines of every pair of lengths, each pair before a plain line,
  // so that copying in bulk stops at every place in a vector.
  std::string pairs;
  for (std::size_t a = 0; a <= 40; ++a)
    for (std::size_t b = 0; b <= 20; ++b)
      pairs +=
          "X" + std::string(a, 'a') + "\nX" + std::string(b, 'b') + "\nc\n";
  // Runs of short prefixed lines, several ending in each vector.
  std::string short_lines;
  for (int i = 0; i < 400; ++i)
    short_lines +=
        "X" + std::string(static_cast<std::size_t>(i % 7), 's') + "\n";
  const struct {
    const char* name;
    std::string raw;
    std::string marker;
    int drop;
  } cases[] = {
      {"short lines", short_lines + "END\n", "END", 'X'},
      {"prefixed lines", prefixed + "END\nXafter\n", "END", 'X'},
      {"pairs of prefixed lines", pairs + "END\n", "END", 'X'},
      {"prefixed, the marker far", prefixed + prefixed, "END", 'X'},
      {"lines that begin with the marker",
       prefixed + "ENDING\nEND \nXEND\nEND\nXafter\n", "END", 'X'},
      {"the marker before a CR", prefixed + "END\r\nXafter\n", "END", 'X'},
      {"the marker before two CRs", "Xa\nEND\r\r\nXb\nEND\n", "END", 'X'},
      {"CRs inside lines", "Xa\rb\nX\r\nXc\r\r\nX\rEND\n\rEND\nXd\nEND\n"s,
       "END", 'X'},
      {"a marker with the prefix", prefixed + "XEND\n", "XEND", 'X'},
      {"no prefix taken", prefixed + "END\n", "END", -1},
      {"empty and bare lines", "\n\nX\nXX\n\nX\nEND\n", "END", 'X'},
      {"lines longer than a block",
       "X" + std::string(3000, 'l') + "\nXshort\nEND" + std::string(2000, 'e') +
           "\nXlast\nEND\n",
       "END", 'X'},
      {"no line end at the end", prefixed + "Xcut", "END", 'X'},
      {"nul bytes", "X\0a\nX\0\n\0END\nEND"s, "END", 'X'},
  };
  const Kernel saved = kernel();
  for (Kernel k :
       {Kernel::general, Kernel::portable, Kernel::ssse3, Kernel::avx2}) {
    if (!kernel_available(k)) continue;
    set_kernel(k);
    for (std::size_t block : {1, 2, 3, 7, 31, 64, 65, 127, 200, 1000, 0}) {
      set_block_size(block);
      for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", kernel " << static_cast<int>(k)
                     << ", block " << block);
        const fs::path path = scratch_file("");
        {
          InStream in;
          ASSERT_TRUE(
              open_input(in, scratch_file(c.raw).c_str(), StreamMode::binary));
          OutStream out;
          CreateOptions options = user_path(path);
          options.mode = StreamMode::binary;
          ASSERT_TRUE(create_output(out, path.string(), options));
          std::vector<char> line(4096);
          for (;;) {
            if (pass_exact_lines(in, out, c.marker, c.drop) ==
                LinesPassed::marker)
              break;
            const LinePart part = read_line_part(in, line);
            ASSERT_NE(part.end, PartEnd::more);
            if (part.end == PartEnd::end_of_input) break;
            std::string_view text(line.data(), part.length);
            if (text == c.marker || text == c.marker + "\r") break;
            if (!text.empty() && static_cast<unsigned char>(text[0]) == c.drop)
              text.remove_prefix(1);
            write_text(out, std::string(text) + "\n");
          }
          EXPECT_TRUE(close_output(out));
        }
        EXPECT_EQ(file_bytes(path), shell_lines(c.raw, c.marker, c.drop));
      }
    }
  }
  set_kernel(saved);
  set_block_size(0);
}
