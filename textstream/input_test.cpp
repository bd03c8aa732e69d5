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

struct ReadCase {
  const char* name;
  std::string raw;
  std::string delivered;
};

const std::vector<ReadCase>& read_cases() {
  using namespace std::string_literals;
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
  EXPECT_EQ(get(in), k_eof);
  return out;
}

// A pipe whose writer sends the bytes in pieces of the given size, pausing
// between pieces so that the reader sees them one by one.
struct PiecewisePipe {
  int fds[2] = {-1, -1};
  std::thread writer;
  PiecewisePipe(std::string bytes, std::size_t piece) {
    EXPECT_EQ(pipe(fds), 0);
    writer = std::thread([this, bytes = std::move(bytes), piece] {
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::size_t n = std::min(piece, bytes.size() - at);
        EXPECT_EQ(write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      close(fds[1]);
    });
  }
  ~PiecewisePipe() {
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
  EXPECT_EQ(drain(in), raw);
}

TEST(TextStream, long_runs_cross_block_boundaries) {
  // A run of marks longer than a block, followed by data, then a final run.
  std::string raw(3 * k_block_size, '\x1A');
  raw += "x";
  raw += std::string(k_block_size + 7, '\x1A');
  std::string crs(2 * k_block_size, '\r');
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
    std::vector<std::string> expected = {"one\n", "two\x1A\n", "three", "-is-l",
                                         "onger", "\n",        "last"};
    EXPECT_EQ(pieces, expected);
  }
  {
    InStream in;
    ASSERT_TRUE(open_input(in, path.c_str(), StreamMode::text));
    EXPECT_EQ(skip_line(in), LineEnd::line_feed);
    EXPECT_EQ(peek(in), 't');
    EXPECT_EQ(skip_line(in), LineEnd::line_feed);
    EXPECT_EQ(get(in), 't');
    EXPECT_EQ(skip_line(in), LineEnd::line_feed);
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
      EXPECT_EQ(part.length, size);
      shown += "+";
    } else {
      shown += part.end == PartEnd::line_feed ? "." : "$";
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
    ASSERT_NE(end, PartEnd::end_of_input);
  }
  EXPECT_EQ(got, first);
  EXPECT_EQ(pieces, first.size() / dst.size() + 1);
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
    for (std::size_t piece : {std::size_t{1}, std::size_t{64}}) {
      PiecewisePipe source(c.raw, piece);
      InStream in;
      attach_input(in, source.fds[0], StreamMode::text);
      EXPECT_EQ(skip_any_of(in, " \t"), c.next);
      EXPECT_EQ(peek(in), c.next);
      EXPECT_EQ(drain(in), c.rest);
    }
  }
}

TEST(TextStream, opening_a_directory_fails_like_a_missing_file) {
  InStream in;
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
  EXPECT_TRUE(names_same_file(path.c_str(), in.identity));
  EXPECT_FALSE(names_same_file(scratch_file("y").c_str(), in.identity));
  EXPECT_FALSE(names_same_file("/nonexistent/x", in.identity));
}

namespace {

// Every kernel the processor can run, the general one first.
std::vector<Kernel> runnable_kernels() {
  std::vector<Kernel> kernels;
  for (Kernel k :
       {Kernel::general, Kernel::portable, Kernel::ssse3, Kernel::avx2})
    if (kernel_available(k)) kernels.push_back(k);
  return kernels;
}

// Restores the usual kernel and block size when a test is done with them.
struct Tuned {
  Kernel saved = kernel();
  Tuned(Kernel k, std::size_t block) {
    set_kernel(k);
    set_block_size(block);
  }
  ~Tuned() {
    set_kernel(saved);
    set_block_size(0);
  }
};

// Reads the whole stream a line at a time where lines lie, and through the
// pieces of read_line_part where they do not; counts the lines seen in
// place. Each view is checked against what the block holds.
std::string read_by_views(InStream& in, std::size_t& views) {
  std::string got;
  char piece[5];
  for (;;) {
    const LineView line = peek_line(in);
    if (line.data != nullptr) {
      const std::string_view bytes(reinterpret_cast<const char*>(line.data),
                                   line.length);
      EXPECT_EQ(bytes.find('\r'), std::string_view::npos);
      EXPECT_EQ(bytes.find('\n'), std::string_view::npos);
      const std::string_view end(
          reinterpret_cast<const char*>(line.data) + line.length, line.end);
      EXPECT_TRUE(end == "\n" || end == "\r\n") << end;
      got.append(bytes);
      got.push_back('\n');
      take_line(in, line);
      ++views;
      continue;
    }
    const LinePart part = read_line_part(in, piece);
    got.append(piece, part.length);
    if (part.end == PartEnd::line_feed) got.push_back('\n');
    if (part.end == PartEnd::end_of_input) return got;
  }
}

}  // namespace

// Lines read where they lie, and the odd ones read in pieces, give what
// reading byte by byte gives, whatever the block size puts at a block's
// edge and whatever kernel finds the line ends.
TEST(TextStream, lines_where_they_lie_read_as_the_rules_say) {
  using namespace std::string_literals;
  const std::string mixed =
      "one\r\ntwo\nthr\ree\r\n\r\n\nfour\r\r\nfive\r\x1A\n\x1A\x1Asix\r\n"
      "a much longer line than the others, to cross a vector or two\r\n"
      "\0nul\r\nlast without a line end\x1A\x1A"s;
  std::vector<ReadCase> cases = read_cases();
  cases.push_back({"mixed", mixed, ""});
  for (ReadCase& c : cases) {
    // The rules applied to the whole input.
    std::string expected;
    std::size_t kept = c.raw.size();
    while (kept > 0 && c.raw[kept - 1] == '\x1A') --kept;
    for (std::size_t i = 0; i < kept; ++i)
      if (c.raw[i] != '\r') expected.push_back(c.raw[i]);
    c.delivered = expected;
  }
  for (Kernel k : runnable_kernels()) {
    for (std::size_t block = 1; block <= 48; ++block) {
      const Tuned tuned(k, block == 48 ? 0 : block);
      for (const ReadCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", kernel " << static_cast<int>(k)
                     << ", block " << block);
        InStream in;
        ASSERT_TRUE(
            open_input(in, scratch_file(c.raw).c_str(), StreamMode::text));
        std::size_t views = 0;
        EXPECT_EQ(read_by_views(in, views), c.delivered);
        if (block == 48 && c.name == std::string("mixed")) {
          EXPECT_EQ(views, 7u);  // all but three with inner CRs and the last
        }
      }
    }
  }
}

// A line in place may be followed by any read; what the view covered is
// taken, nothing more.
TEST(TextStream, lines_in_place_mix_with_every_other_read) {
  InStream in;
  ASSERT_TRUE(open_input(in, scratch_file("ab\r\ncd\nef\r\ngh").c_str(),
                         StreamMode::text));
  const LineView first = peek_line(in);
  ASSERT_NE(first.data, nullptr);
  EXPECT_EQ(first.length, 2u);
  EXPECT_EQ(first.end, 2u);
  EXPECT_EQ(peek_line(in).data, first.data);  // peeking takes nothing
  take_line(in, first);
  EXPECT_EQ(get(in), 'c');
  // The rest of "cd" was cooked by get(): it is still a line in place.
  const LineView rest = peek_line(in);
  ASSERT_NE(rest.data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.data), rest.length),
            "d");
  take_line(in, rest);
  std::span<const unsigned char> text = peek_text(in);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(text.data()), text.size()),
      "ef\r\ngh");
  take_text(in, 4);
  EXPECT_EQ(peek_line(in).data, nullptr);  // no line end: not in place
  EXPECT_EQ(drain(in), "gh");
  EXPECT_TRUE(peek_text(in).empty());
}

TEST(TextStream, binary_lines_in_place_keep_their_crs) {
  InStream in;
  ASSERT_TRUE(
      open_input(in, scratch_file("a\r\r\nb\n").c_str(), StreamMode::binary));
  const LineView line = peek_line(in);
  ASSERT_NE(line.data, nullptr);
  EXPECT_EQ(line.length, 3u);
  EXPECT_EQ(line.end, 1u);
}

// Every kernel finds the first CR or LF wherever it stands.
TEST(TextStream, every_kernel_finds_the_same_line_end) {
  std::srand(11);
  for (std::size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100}) {
    for (std::size_t at = 0; at <= size; ++at) {
      for (const unsigned char end_byte : {k_cr, k_lf}) {
        std::vector<unsigned char> bytes(size);
        for (unsigned char& b : bytes) {
          b = static_cast<unsigned char>(std::rand() % 256);
          if (b == k_cr || b == k_lf) b = 'x';
        }
        if (at < size) bytes[at] = end_byte;
        if (at + 1 < size) bytes[at + 1] = end_byte == k_cr ? k_lf : k_cr;
        for (Kernel k : runnable_kernels()) {
          SCOPED_TRACE(testing::Message()
                       << "size " << size << ", at " << at << ", kernel "
                       << static_cast<int>(k));
          const unsigned char* begin = bytes.data();
          EXPECT_EQ(find_line_end_by(k, begin, begin + size) - begin,
                    static_cast<std::ptrdiff_t>(at));
        }
      }
    }
  }
}
