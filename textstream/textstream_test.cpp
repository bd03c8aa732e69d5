// The stream rules: what reading and writing do to bytes, in one piece and
// through a pipe that delivers small pieces.
#include "textstream/textstream.h"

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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the text streams by comparing bytes. Inputs go into scratch files or through pipes and
// are read with the InStream calls; outputs are written through an OutStream and read back raw
// with stdio. One table of raw and delivered bytes serves both the file and the pipe tests, so the
// way bytes arrive must not change the result. The CreateOutput tests also check where a file
// lands, which errno a refusal leaves and when the new file takes its name.
struct ReadCase {
  const char* name;
  std::string raw;
  // What text mode gives for raw: CRs are dropped, and a run of 0x1A is dropped only at the very
  // end of the raw bytes. The end is judged with the CRs still in place, so "\x1A\r\x1A" keeps its
  // first mark and loses the last.
  std::string delivered;
};

const std::vector<ReadCase>& read_cases() {
  using namespace std::string_literals;
  // Literals such as "a\x1A" "b" are split because a hex escape takes every hex digit after it, b
  // included. The s suffix keeps all three bytes of the nul case; a plain literal would end at the
  // nul.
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
  // c stays an int until it has been compared: the byte 0xFF is data and must remain distinct from
  // k_eof.
  for (int c = get(in); c != k_eof; c = get(in))
    out.push_back(static_cast<char>(c));
  // The end stays reported.
  EXPECT_EQ(get(in), k_eof);
  EXPECT_EQ(get(in), k_eof);
  return out;
}

// Uses stdio in binary mode, not InStream, so that CR, LF and 0x1A are compared as they stand. A
// file that cannot be opened gives an empty string, just like an empty file, so absence has to be
// tested with fs::exists.
std::string file_bytes(const fs::path& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

// The process id in the directory name keeps test processes apart, and counter gives each call in
// one process a path of its own.
fs::path scratch_file(const std::string& bytes) {
  fs::path dir = fs::temp_directory_path() /
                 ("textstream_test." + std::to_string(getpid()));
  fs::create_directories(dir);
  static int counter = 0;
  fs::path path = dir / std::to_string(counter++);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a test opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Options for a path that the user gave whole.
CreateOptions user_path(const fs::path& path) {
  CreateOptions options;
  // trusted is a length in bytes, so create_output has to be given this same path string. Covering
  // all of it leaves nothing to the rules for names from input.
  options.trusted = path.string().size();
  return options;
}

// A fresh directory of its own, removed when the test passes.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string pattern =
        (fs::temp_directory_path() / "textstream_create.XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so pattern must be writable and
    // path is taken from it only afterwards.
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    path = pattern;
  }
  ~ScratchDir() {
    if (!testing::Test::HasFailure()) fs::remove_all(path);
  }
  // The temporary files of created outputs left in dir.
  std::vector<std::string> temporaries(const fs::path& dir) const {
    std::vector<std::string> found;
    // Looks at the entries of dir itself; temporaries in its subdirectories are not counted.
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with(k_temporary_prefix))
        found.push_back(entry.path().filename().string());
    return found;
  }
};

// Runs body with the working directory at dir.
template <typename Body>
void inside(const fs::path& dir, Body body) {
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  // A failed ASSERT in body returns only from body, so the old working directory is still restored
  // below.
  body();
  fs::current_path(home);
}

// A pipe whose writer sends the bytes in pieces of the given size, pausing
// between pieces so that the reader sees them one by one.
struct PiecewisePipe {
  // fds[0] is the read end for the stream under test; fds[1] is the write end, used and closed by
  // the writer thread.
  int fds[2] = {-1, -1};
  std::thread writer;
  PiecewisePipe(std::string bytes, std::size_t piece) {
    EXPECT_EQ(pipe(fds), 0);
    // The thread owns its bytes but reaches fds through this, so the object must stay in place
    // until the join.
    writer = std::thread([this, bytes = std::move(bytes), piece] {
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // The last piece may be shorter: 7 bytes in pieces of 3 go out as 3, 3 and 1.
        std::size_t n = std::min(piece, bytes.size() - at);
        EXPECT_EQ(write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      // Closing the write end is what gives the reader its end of input; otherwise a read on the
      // drained pipe would wait forever. Empty input comes straight here.
      close(fds[1]);
    });
  }
  ~PiecewisePipe() {
    // Joined first because the writer still uses fds. A test should read to the end before this
    // point, or a writer blocked on a full pipe would keep the join waiting.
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
  // Pieces of 1 send a mark and the byte that decides whether it is final in separate writes; 2
  // and 3 move the splits to other places.
  for (std::size_t piece : {1, 2, 3}) {
    for (const ReadCase& c : read_cases()) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " +
                   std::to_string(piece));
      // Declared before the stream, so that the stream is destroyed while the descriptor is still
      // open.
      PiecewisePipe source(c.raw, piece);
      InStream in;
      attach_input(in, source.fds[0], StreamMode::text);
      EXPECT_EQ(drain(in), c.delivered);
    }
  }
}

TEST(TextStream, binary_reading_passes_every_byte) {
  // Holds what text mode would change: a CR before an LF, a CR elsewhere and a final run of marks.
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
  // The CRs and the y make the second run of marks data as well. The CRs are two blocks long, so
  // at least one whole block has nothing to deliver, and reading must go on past it.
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
    // An empty run is taken as the end, so a stretch of input that delivers nothing must not
    // produce one earlier.
    for (auto run = read_some(in); !run.empty(); run = read_some(in))
      got.append(reinterpret_cast<const char*>(run.data()), run.size());
    EXPECT_EQ(got, cooked);
  }
  {
    InStream in;
    ASSERT_TRUE(open_input(in, path.c_str(), StreamMode::text));
    std::vector<std::string> pieces;
    char buf[8];
    // The limit passed is 5, less than the buffer holds. A piece ends after an LF or when it is
    // full, and a length of 0 means the end.
    for (std::size_t n = read_line_piece(in, buf, 5); n != 0;
         n = read_line_piece(in, buf, 5))
      pieces.emplace_back(buf, n);
    // "three-is-longer" is 15 bytes and fills exactly three pieces, so its LF comes as a piece of
    // its own.
    std::vector<std::string> expected = {"one\n", "two\x1A\n", "three", "-is-l",
                                         "onger", "\n",        "last"};
    EXPECT_EQ(pieces, expected);
  }
  {
    InStream in;
    ASSERT_TRUE(open_input(in, path.c_str(), StreamMode::text));
    EXPECT_EQ(skip_line(in), LineEnd::line_feed);
    // peek does not consume: this 't' begins "two", which the next skip_line drops whole, and the
    // get after that gives the 't' of "three".
    EXPECT_EQ(peek(in), 't');
    EXPECT_EQ(skip_line(in), LineEnd::line_feed);
    EXPECT_EQ(get(in), 't');
    EXPECT_EQ(skip_line(in), LineEnd::line_feed);
    // The last line has no LF, so skipping it reports the end of input, as does a further skip
    // with nothing left.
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
    // Only a full piece may say more; a short delivery from a pipe must not show up as a short
    // piece.
    if (part.end == PartEnd::more) {
      EXPECT_EQ(part.length, size);
      shown += "+";
    } else {
      shown += part.end == PartEnd::line_feed ? "." : "$";
      // Only the end of input stops the loop, so text that ends in an LF gives one last empty
      // piece: "\n\n" gives "[].[].[]$".
      if (part.end == PartEnd::end_of_input) return shown;
    }
  }
}

TEST(TextStream, a_line_read_in_pieces_says_how_each_piece_ends) {
  // A full piece says how it ended only after a look at what follows. With size 4, the second
  // piece of "abcdefgh" is full yet ends with the input, not with more. With size 1, the three
  // marks after "a" must be seen to be final before "[a]$" can be given.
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
    // 0 stands for a file instead of a pipe; as a piece size it would never advance the writer's
    // loop.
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
  // Puts the second LF on a block edge. The first line and its LF take 2 blocks and 6 bytes, so
  // this line gets a block less 6 bytes and its LF lands at offset 3 * k_block_size.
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
  // With blocks of 262144 bytes the line has 524293: five full pieces of 100000 and one of 24293
  // make 6.
  EXPECT_EQ(pieces, first.size() / dst.size() + 1);
  // The first line's LF went with its last piece, so this skips the second line.
  EXPECT_EQ(skip_line(in), LineEnd::line_feed);
  const LinePart last = read_line_part(in, dst);
  EXPECT_EQ(std::string(dst.data(), last.length), "z");
  EXPECT_EQ(last.end, PartEnd::end_of_input);
}

TEST(TextStream, skip_any_of_drops_the_leading_bytes_of_a_set) {
  // The text rules apply before the set does: in "  \r\n" the CR is gone although it is not in the
  // set, and final marks after a blank count as the end. A mark with a blank after it is data and
  // stops the skipping.
  const struct {
    const char* raw;
    // The byte at which skipping stops, or k_eof. It is returned but not consumed, so peek gives
    // it again and rest begins with it.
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
  // On POSIX systems a directory can be opened for reading and fails only when read, so open_input
  // has to find this out itself.
  EXPECT_FALSE(
      open_input(in, fs::temp_directory_path().c_str(), StreamMode::text));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(open_input(in, "/nonexistent/x", StreamMode::text));
  EXPECT_EQ(errno, ENOENT);
}

TEST(TextStream, writing_turns_lf_into_cr_lf_and_nothing_else) {
  using namespace std::string_literals;
  fs::path path = scratch_file("");
  // Each LF gets a CR whatever stands before it, so an existing "\r\n" becomes "\r\r\n".
  const std::string written =
      "a\nb\r\n\r\x1A\xFF\0"s + std::string(40000, 'x') + "\n\n";
  const std::string expected =
      "a\r\nb\r\r\n\r\x1A\xFF\0"s + std::string(40000, 'x') + "\r\n\r\n";
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, path.string(), user_path(path)));
    put(out, 'a');
    put(out, '\n');
    // The first two bytes went through put, the rest go through write_text; both must keep their
    // order in the one stream.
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
  // About one byte in one_in is made an LF; the others are random and may happen to be LFs too.
  const auto noisy = [](std::size_t n, int one_in) {
    std::string s(n, 'x');
    for (char& c : s)
      c = std::rand() % one_in == 0 ? '\n'
                                    : static_cast<char>(std::rand() % 256);
    return s;
  };
  // The case at vector edges has its LFs at offsets 15, 31, 32, 63 and 95: the last byte of a
  // 16-byte or 32-byte vector, or, at 32, the first.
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
      // The spare room means that the call has to stop because the source is used up, not because
      // dst is full.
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
        // Each LF used adds one byte to the output: "a\n" uses 2 and writes 3. A CR written
        // without its LF would break the equation.
        EXPECT_EQ(part.written, part.used + lfs);
        if (part.used < src.size()) {
          // Stopping early is right only if the next byte does not fit, and an LF needs two
          // places. With room 1 and an LF first, nothing is written, and 0 + 2 > 1 holds.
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
  // /dev/full can be opened, but writes to it fail with ENOSPC.
  ASSERT_TRUE(attach_output(out, ::open("/dev/full", O_WRONLY | O_CLOEXEC),
                            StreamMode::text));
  // The block size decides whether bytes go out here or only at close, so an early failure has to
  // be remembered until close_output.
  write_text(out, std::string(100000, 'x'));
  EXPECT_FALSE(close_output(out));
  EXPECT_EQ(out.error, ENOSPC);
}

TEST(TextStream, same_file_compares_device_and_inode) {
  fs::path path = scratch_file("x");
  InStream in;
  ASSERT_TRUE(open_input(in, path.c_str(), StreamMode::text));
  EXPECT_TRUE(names_same_file(path.c_str(), in.identity));
  EXPECT_FALSE(names_same_file(scratch_file("y").c_str(), in.identity));
  // A path that cannot be looked up counts as a different file.
  EXPECT_FALSE(names_same_file("/nonexistent/x", in.identity));
}

TEST(TextStream, escape_controls_leaves_text_and_escapes_every_control) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  using namespace std::string_literals;
  // An escape is a backslash and three octal digits, so 0x1B becomes \033. U+009B is a control
  // even as valid UTF-8, and both its bytes are escaped, while UTF-8 letters pass. Of the cut
  // sequence E2 82 only the 82 is escaped.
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
  // Escaping depends on the stream the text is meant for: a fresh OutStream is not a terminal, so
  // the bytes pass unchanged.
  EXPECT_EQ(shown_text(file, "\x1B[2K"), "\x1B[2K");
  file.terminal = true;
  EXPECT_EQ(shown_text(file, "\x1B[2K"), "\\033[2K");
}

// Where a created file may go: the user's part of a path is followed, the
// part from input is resolved beneath it, never through a link or "..".
TEST(CreateOutput, resolves_the_path_from_input_beneath_the_users_directory) {
  ScratchDir scratch;
  const fs::path work = scratch.path / "work";
  const fs::path outside = scratch.path / "outside";
  fs::create_directories(work / "d");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, work / "link");
  std::ofstream(work / "file") << "x";
  // Nothing reads this fifo, so an ordinary blocking open for writing would hang; the table
  // expects ENXIO instead.
  ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0600), 0);
  const struct {
    const char* path;
    // How many leading bytes of path are the user's. In "link/new.txt", 5 covers "link/" and the
    // link is followed; 4 stops before the slash, so the link counts as input and is refused.
    std::size_t trusted;
    bool make;
    int error;  // 0: created
    // Relative to work; null for refused cases, which leave the loop before it is used.
    const char* lands;
  } cases[] = {
      {"new.txt", 0, false, 0, "new.txt"},
      {"d/new.txt", 0, false, 0, "d/new.txt"},
      {"./d//new2.txt", 0, false, 0, "d/new2.txt"},
      {"link/new.txt", 0, false, ENOTDIR, nullptr},  // a link is no directory
      {"link/new.txt", 5, false, 0, "../outside/new.txt"},
      {"link/new3.txt", 4, false, ENOTDIR, nullptr},  // no "/": from input
      {"missing/new.txt", 0, false, ENOENT, nullptr},
      {"made/sub/new.txt", 0, true, 0, "made/sub/new.txt"},
      {"link/sub/new.txt", 0, true, ENOTDIR, nullptr},
      {"d/../new.txt", 0, false, EPERM, nullptr},
      {"../outside/x", 0, false, EPERM, nullptr},
      {"../outside/y", 3, false, 0, "../outside/y"},
      // A directory "." joined to the name "./z" from a text.
      {"../z", 1, false, EPERM, nullptr},
      {"d", 0, false, EISDIR, nullptr},
      {"d/", 0, false, EISDIR, nullptr},
      {"fifo", 0, false, ENXIO, nullptr},
      {"file/x", 0, false, ENOTDIR, nullptr},
  };
  inside(work, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      CreateOptions options;
      options.trusted = c.trusted;
      options.make_directories = c.make;
      OutStream out;
      // Cleared so that the value left by an earlier case cannot pass for this one's reason.
      errno = 0;
      const bool created = create_output(out, c.path, options);
      if (c.error != 0) {
        EXPECT_FALSE(created);
        EXPECT_EQ(errno, c.error);
        continue;
      }
      ASSERT_TRUE(created) << std::strerror(errno);
      write_text(out, "made\n");
      EXPECT_TRUE(close_output(out));
      // The options leave the mode at its default, which is text, hence the CR LF.
      EXPECT_EQ(file_bytes(work / c.lands), "made\r\n");
    }
  });
  EXPECT_TRUE(fs::exists(outside / "new.txt"));
  // A "sub" here would mean that directories were made through the link before the path was
  // refused.
  EXPECT_FALSE(fs::exists(outside / "sub"));
  EXPECT_FALSE(fs::exists(outside / "x"));
  EXPECT_TRUE(scratch.temporaries(work).empty());
}

// The file goes into place whole, as a name: a link there is replaced, its
// target keeps its bytes and mode; until then the old file stays.
TEST(CreateOutput, replaces_links_as_names_and_only_when_complete) {
  ScratchDir scratch;
  const fs::path victim = scratch.path / "victim";
  std::ofstream(victim) << "precious";
  fs::permissions(victim, fs::perms(0640));
  fs::create_symlink(victim, scratch.path / "soft");
  fs::create_hard_link(victim, scratch.path / "hard");
  for (const char* name : {"soft", "hard"}) {
    SCOPED_TRACE(name);
    const fs::path path = scratch.path / name;
    OutStream out;
    ASSERT_TRUE(create_output(out, path.string(), user_path(path)));
    write_text(out, "new");
    // Flushing moves the bytes out of the buffer, so the next check shows that the old file stays
    // even once new data has been written.
    ASSERT_TRUE(flush_output(out));
    EXPECT_EQ(file_bytes(path), "precious");  // not yet replaced
    // Until the close, the new bytes are in a temporary file beside the target.
    EXPECT_EQ(scratch.temporaries(scratch.path).size(), 1u);
    EXPECT_TRUE(close_output(out));
    EXPECT_EQ(file_bytes(path), "new");
    EXPECT_FALSE(fs::is_symlink(path));
  }
  // soft leads to victim and hard shares its inode, so writing to either in place would have
  // changed these bytes.
  EXPECT_EQ(file_bytes(victim), "precious");
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0640));
  EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
}

TEST(CreateOutput, is_created_with_no_more_permission_than_asked) {
  ScratchDir scratch;
  const fs::path path = scratch.path / "secret";
  // 0444 and 0 deny writing even to the owner, yet the open output must still take bytes and close
  // well.
  for (mode_t mode : {mode_t{0600}, mode_t{0444}, mode_t{0}}) {
    SCOPED_TRACE(mode);
    CreateOptions options = user_path(path);
    options.permissions = mode;
    OutStream out;
    ASSERT_TRUE(create_output(out, path.string(), options));
    const auto temporaries = scratch.temporaries(scratch.path);
    ASSERT_EQ(temporaries.size(), 1u);
    EXPECT_EQ(temporaries[0].size(), k_temporary_prefix.size() + 6);
    struct stat st {};
    ASSERT_EQ(stat((scratch.path / temporaries[0]).c_str(), &st), 0);
    // Leaves only the bits outside mode: the umask may take permissions away, but none may be
    // added. For 0600, a file with 0640 would leave 040.
    EXPECT_EQ(st.st_mode & 07777 & ~mode, 0u);
    write_text(out, "x");
    EXPECT_TRUE(close_output(out));
    // The next round creates the same path again and so starts from a 0600 file, whatever mode
    // this one used.
    fs::permissions(path, fs::perms(0600));
  }
}

TEST(CreateOutput, abandoned_or_cut_short_it_never_replaces_a_file) {
  ScratchDir scratch;
  const fs::path keep = scratch.path / "keep.txt";
  std::ofstream(keep) << "old";
  const fs::path fresh = scratch.path / "fresh.txt";
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, keep.string(), user_path(keep)));
    write_text(out, "cut");
    abandon_output(out);
  }
  EXPECT_EQ(file_bytes(keep), "old");
  {
    OutStream out;  // dropped unfinished: as good as abandoned
    ASSERT_TRUE(create_output(out, fresh.string(), user_path(fresh)));
    write_text(out, "cut");
  }
  EXPECT_FALSE(fs::exists(fresh));
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, keep.string(), user_path(keep)));
    write_text(out, "cut");
    // The name is taken, so the partial output gives way to the old file; at the free name below
    // it is kept.
    EXPECT_EQ(keep_partial_output(out), Kept::existing);
  }
  EXPECT_EQ(file_bytes(keep), "old");
  {
    OutStream out;
    // Relies on the dropped output above having left nothing at fresh.
    ASSERT_TRUE(create_output(out, fresh.string(), user_path(fresh)));
    write_text(out, "cut");
    EXPECT_EQ(keep_partial_output(out), Kept::kept);
  }
  EXPECT_EQ(file_bytes(fresh), "cut");
  EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
}
