// The reading rules: what reading does to bytes, in one piece and through a
// pipe that delivers small pieces.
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

namespace {

namespace fs = std::filesystem;
using namespace test_files;

// Checks the reading functions against a table of raw and delivered bytes, then against longer
// inputs and line reads. The same bytes come both from a scratch file, where a short input arrives
// in one block, and from a pipe fed a few bytes at a time, so that runs of marks and line ends
// fall across reads. drain and parts_of turn a stream into a string that can be compared whole. A
// PiecewisePipe must outlive the reading, since the attached stream does not own its descriptor.
struct ReadCase {
  const char* name;
  std::string raw;
  std::string delivered;
};

const std::vector<ReadCase>& read_cases() {
  using namespace std::string_literals;
  // Static, because the function returns a reference to it.
  static const std::vector<ReadCase> cases = {
      {"empty", "", ""},
      {"plain", "abc\n", "abc\n"},
      {"cr lf", "a\r\nb\r\n", "a\nb\n"},
      {"lone cr", "a\rb", "ab"},
      {"cr cr lf", "a\r\r\n", "a\n"},
      {"only crs", "\r\r\r", ""},
      {"final mark", "abc\x1A", "abc"},
      {"final run of marks", "abc\x1A\x1A\x1A", "abc"},
      {"only marks", "\x1A\x1A", ""},
      {"mark inside",
       "a\x1A"
       "b",
       "a\x1A"
       "b"},
      {"marks then cr", "a\x1A\x1A\r", "a\x1A\x1A"},
      {"marks then lf", "\x1A\n", "\x1A\n"},
      {"mark cr mark", "\x1A\r\x1A", "\x1A"},
      {"0xff is data", "\xFF\xFF", "\xFF\xFF"},
      {"nul is data", "a\0b"s, "a\0b"s},
  };
  return cases;
}

// Reads everything get() delivers.
std::string drain(InStream& in) {
  std::string out;
  for (int c = get(in); c != k_eof; c = get(in))
    out.push_back(static_cast<char>(c));
  // The end stays reported.
  EXPECT_EQ(get(in), k_eof);
  // Asking again shows that the end is sticky and that no held mark comes out late.
  EXPECT_EQ(get(in), k_eof);
  return out;
}

// A pipe whose writer sends the bytes in pieces of the given size, pausing
// between pieces so that the reader sees them one by one.
struct PiecewisePipe {
  int fds[2] = {-1, -1};
  std::thread writer;
  // The thread keeps this to reach fds, so the object must stay where it is until the writer is
  // joined.
  PiecewisePipe(std::string bytes, std::size_t piece) {
    EXPECT_EQ(pipe(fds), 0);
    writer = std::thread([this, bytes = std::move(bytes), piece] {
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::size_t n = std::min(piece, bytes.size() - at);
        EXPECT_EQ(write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      // Closing the write end is what gives the reader its end of input; without it the last read
      // would wait for ever.
      close(fds[1]);
    });
  }
  ~PiecewisePipe() {
    // Joined before the read end closes, since a write to a pipe without a reader raises SIGPIPE,
    // and destroying a joinable thread ends the program.
    writer.join();
    close(fds[0]);
  }
};

}  // namespace

TEST(TextStream, reading_a_file_applies_the_text_rules) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    InStream in;
    ASSERT_TRUE(open_input(in, scratch_file(c.raw).c_str(), StreamMode::text));
    EXPECT_EQ(drain(in), c.delivered);
  }
}

TEST(TextStream, reading_a_pipe_in_small_pieces_gives_the_same_bytes) {
  // With pieces of 1, "a\x1A\x1A\r" can bring each mark as a block of its own: held_marks goes to
  // 1, then 2, and the CR makes both due although the CR itself is dropped.
  for (std::size_t piece : {1, 2, 3}) {
    for (const ReadCase& c : read_cases()) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " +
                   std::to_string(piece));
      PiecewisePipe source(c.raw, piece);
      InStream in;
      attach_input(in, source.fds[0], StreamMode::text);
      EXPECT_EQ(drain(in), c.delivered);
    }
  }
}

TEST(TextStream, binary_reading_passes_every_byte) {
  std::string raw = "a\r\n\x1A\r\x1A\x1A";
  InStream in;
  ASSERT_TRUE(open_input(in, scratch_file(raw).c_str(), StreamMode::binary));
  // The trailing marks and the lone CR, which a text stream would drop, must come through too.
  EXPECT_EQ(drain(in), raw);
}

TEST(TextStream, long_runs_cross_block_boundaries) {
  // A run of marks longer than a block, followed by data, then a final run.
  std::string raw(3 * k_block_size, '\x1A');
  raw += "x";
  raw += std::string(k_block_size + 7, '\x1A');
  std::string crs(2 * k_block_size, '\r');
  // With full blocks, the first three only raise held_marks. The fourth is "x" and k_block_size -
  // 1 marks, which are held in turn; the fifth is 8 marks and then CRs, which makes the held ones
  // due. The sixth is all CRs and delivers nothing, so refill must read on to reach "y".
  raw += crs + "y";
  InStream in;
  ASSERT_TRUE(open_input(in, scratch_file(raw).c_str(), StreamMode::text));
  std::string expected(3 * k_block_size, '\x1A');
  expected += "x" + std::string(k_block_size + 7, '\x1A') + "y";
  EXPECT_EQ(drain(in), expected);
}

TEST(TextStream, block_and_line_reads_agree_with_get) {
  std::string raw = "one\r\ntwo\x1A\nthree-is-longer\nlast\x1A\x1A";
  std::string cooked = "one\ntwo\x1A\nthree-is-longer\nlast";
  fs::path path = scratch_file(raw);
  {
    InStream in;
    ASSERT_TRUE(open_input(in, path.c_str(), StreamMode::text));
    std::string got;
    // An empty span means the end, so read_some must not return one for a block that merely cooks
    // down to nothing.
    for (auto run = read_some(in); !run.empty(); run = read_some(in))
      got.append(reinterpret_cast<const char*>(run.data()), run.size());
    EXPECT_EQ(got, cooked);
  }
  {
    InStream in;
    ASSERT_TRUE(open_input(in, path.c_str(), StreamMode::text));
    std::vector<std::string> pieces;
    char buf[8];
    for (std::size_t n = read_line_piece(in, buf, 5); n != 0;
         n = read_line_piece(in, buf, 5))
      pieces.emplace_back(buf, n);
    // The limit of 5 cuts "three-is-longer" into exactly three pieces, so its LF comes as a piece
    // of its own. The mark before an LF is kept and the two at the end are not.
    std::vector<std::string> expected = {"one\n", "two\x1A\n", "three", "-is-l",
                                         "onger", "\n",        "last"};
    EXPECT_EQ(pieces, expected);
  }
  {
    InStream in;
    ASSERT_TRUE(open_input(in, path.c_str(), StreamMode::text));
    EXPECT_EQ(skip_line(in), LineEnd::line_feed);
    // peek leaves the byte in place, so the next skip_line still drops the whole second line.
    EXPECT_EQ(peek(in), 't');
    EXPECT_EQ(skip_line(in), LineEnd::line_feed);
    // get takes the first byte, and skip_line then drops only what is left of that line.
    EXPECT_EQ(get(in), 't');
    EXPECT_EQ(skip_line(in), LineEnd::line_feed);
    // "last" has no LF, so dropping it reports the end rather than a line.
    EXPECT_EQ(skip_line(in), LineEnd::end_of_input);
    EXPECT_EQ(skip_line(in), LineEnd::end_of_input);
    EXPECT_EQ(peek(in), k_eof);
  }
}

// The pieces read_line_part gives, written as text: each piece in brackets
// followed by how it ended ('.' line feed, '$' end of input, '+' more).
std::string parts_of(InStream& in, std::size_t size) {
  std::string shown;
  std::vector<char> dst(size);
  for (;;) {
    const LinePart part = read_line_part(in, dst);
    EXPECT_LE(part.length, size);
    shown += "[" + std::string(dst.data(), part.length) + "]";
    if (part.end == PartEnd::more) {
      // Only a full piece may claim that more follows.
      EXPECT_EQ(part.length, size);
      shown += "+";
    } else {
      shown += part.end == PartEnd::line_feed ? "." : "$";
      // The last line feed is followed by one more, empty part, which is why inputs ending in LF
      // show "[]$".
      if (part.end == PartEnd::end_of_input) return shown;
    }
  }
}

TEST(TextStream, a_line_read_in_pieces_says_how_each_piece_ends) {
  const struct {
    const char* raw;
    std::size_t size;
    const char* parts;
  } cases[] = {
      {"", 4, "[]$"},
      {"\n\n", 4, "[].[].[]$"},
      {"abc\r\nlast", 4, "[abc].[last]$"},
      // A piece that fills dst just before the LF takes the LF too.
      {"abcd\nefgh", 4, "[abcd].[efgh]$"},
      {"abcdefghi\nx\n", 4, "[abcd]+[efgh]+[i].[x].[]$"},
      {"abcdefgh", 4, "[abcd]+[efgh]$"},
      // Marks inside the text are data; those at its end are not.
      {"ab\x1A\x1A\ncd\x1A\x1A", 2, "[ab]+[\x1A\x1A].[cd]$"},
      {"a\x1A\x1A\x1A", 1, "[a]$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // Size 0 stands for a scratch file. In small pipe pieces, a full dst forces peek to read on:
    // after "a" with size 1, the three marks are held and then dropped at the end, so the part
    // ends with '$' and not '+'.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
      SCOPED_TRACE(testing::Message() << "pipe pieces of " << piece);
      InStream in;
      if (piece == 0) {
        ASSERT_TRUE(
            open_input(in, scratch_file(c.raw).c_str(), StreamMode::text));
        EXPECT_EQ(parts_of(in, c.size), c.parts);
      } else {
        PiecewisePipe source(c.raw, piece);
        attach_input(in, source.fds[0], StreamMode::text);
        EXPECT_EQ(parts_of(in, c.size), c.parts);
      }
    }
  }
}

TEST(TextStream, long_lines_cross_block_boundaries_in_pieces) {
  // A line longer than two blocks, and one whose LF is the first byte of
  // the next block.
  const std::string first(2 * k_block_size + 5, 'a');
  // first takes 2 * k_block_size + 5 bytes and its LF one more, so second gets k_block_size - 6
  // bytes. Its LF then lies at offset 3 * k_block_size, where a block begins.
  const std::string second(k_block_size - first.size() % k_block_size - 1, 'b');
  InStream in;
  ASSERT_TRUE(open_input(in,
                         scratch_file(first + "\n" + second + "\nz").c_str(),
                         StreamMode::text));
  std::vector<char> dst(100000);
  std::string got;
  std::size_t pieces = 0;
  for (PartEnd end = PartEnd::more; end == PartEnd::more; ++pieces) {
    const LinePart part = read_line_part(in, dst);
    got.append(dst.data(), part.length);
    end = part.end;
    // Stops the test if the input ends before the LF of the first line.
    ASSERT_NE(end, PartEnd::end_of_input);
  }
  EXPECT_EQ(got, first);
  // The sum holds while the length is no multiple of dst.size(). A line of 250000 bytes would take
  // 3 pieces, but one of 200000 only 2, since a full last piece takes its LF along.
  EXPECT_EQ(pieces, first.size() / dst.size() + 1);
  // No LF is left in the block holding second, so skip_line has to find it as the first byte after
  // a refill.
  EXPECT_EQ(skip_line(in), LineEnd::line_feed);
  const LinePart last = read_line_part(in, dst);
  EXPECT_EQ(std::string(dst.data(), last.length), "z");
  EXPECT_EQ(last.end, PartEnd::end_of_input);
}

TEST(TextStream, skip_any_of_drops_the_leading_bytes_of_a_set) {
  const struct {
    const char* raw;
    int next;
    const char* rest;
  } cases[] = {
      {" \t x", 'x', "x"},       {"x \t", 'x', "x \t"},
      {"  \r\n", '\n', "\n"},    {" \t \t", k_eof, ""},
      {"", k_eof, ""},           {" \x1A\x1A", k_eof, ""},
      {" \x1A ", 0x1A, "\x1A "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // 64 exceeds every input here, so it goes out in one write, while 1 makes the skipping go on
    // across refills.
    for (std::size_t piece : {std::size_t{1}, std::size_t{64}}) {
      PiecewisePipe source(c.raw, piece);
      InStream in;
      attach_input(in, source.fds[0], StreamMode::text);
      EXPECT_EQ(skip_any_of(in, " \t"), c.next);
      // The byte returned must still be there, and drain then shows that nothing beyond the set
      // was taken. Marks that end the input count as the end, but in " \x1A " the mark is data and
      // stops the skipping.
      EXPECT_EQ(peek(in), c.next);
      EXPECT_EQ(drain(in), c.rest);
    }
  }
}

TEST(TextStream, opening_a_directory_fails_like_a_missing_file) {
  InStream in;
  // Cleared so that a value left by an earlier call cannot pass for EISDIR.
  errno = 0;
  EXPECT_FALSE(
      open_input(in, fs::temp_directory_path().c_str(), StreamMode::text));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(open_input(in, "/nonexistent/x", StreamMode::text));
  EXPECT_EQ(errno, ENOENT);
}

TEST(TextStream, same_file_compares_device_and_inode) {
  fs::path path = scratch_file("x");
  InStream in;
  ASSERT_TRUE(open_input(in, path.c_str(), StreamMode::text));
  // The path is looked up anew and compared with the identity open_input stored; a path that does
  // not exist matches nothing.
  EXPECT_TRUE(names_same_file(path.c_str(), in.identity));
  EXPECT_FALSE(names_same_file(scratch_file("y").c_str(), in.identity));
  EXPECT_FALSE(names_same_file("/nonexistent/x", in.identity));
}
