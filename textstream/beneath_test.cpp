// Reading beneath the working directory: links, FIFOs, sockets, devices and
// paths that lead outside are refused, by openat2 and by the walk alike.
#include "textstream/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "textstream/test_files.h"
#include "textstream/textstream.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

struct Case {
  std::string_view path;
  int error;  // 0: opened, reading "data\n"
};

// The tree every case runs in: work is the working directory.
fs::path make_tree(const ScratchDir& scratch) {
  const fs::path work = scratch.path / "work";
  fs::create_directories(work / "d" / "e");
  fs::create_directories(scratch.path / "outside");
  std::ofstream(work / "file") << "data\r\n";
  std::ofstream(work / "d" / "e" / "file") << "data\n";
  std::ofstream(scratch.path / "outside" / "secret") << "data\n";
  fs::create_symlink("file", work / "soft");
  fs::create_symlink("/dev/zero", work / "zero");
  fs::create_directory_symlink("d", work / "dlink");
  fs::create_directory_symlink(scratch.path / "outside", work / "out");
  EXPECT_EQ(mkfifo((work / "fifo").c_str(), 0600), 0);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (work / "socket").string();
  EXPECT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(s);
  return work;
}

using namespace std::string_view_literals;
const Case k_cases[] = {
    {"file", 0},
    {"./d/e/file", 0},
    {"d//e/../e/file", 0},
    {"d/e/../../file", 0},
    {"soft", ELOOP},
    {"zero", ELOOP},
    {"dlink/e/file", ELOOP},
    {"out/secret", ELOOP},
    {"../outside/secret", EXDEV},
    {"d/../../outside/secret", EXDEV},
    {"/etc/passwd", EXDEV},
    {"d", EISDIR},
    {"d/", EISDIR},
    {"fifo", ENXIO},
    {"socket", ENXIO},
    {"missing", ENOENT},
    {"file/x", ENOTDIR},
    {"fi\0le"sv, EINVAL},
};

}  // namespace

TEST(OpenRegularBeneath, reads_only_a_regular_file_beneath_without_a_link) {
  ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  inside(work, [] {
    for (const Case& c : k_cases) {
      SCOPED_TRACE(std::string(c.path));
      InStream in;
      errno = 0;
      const bool opened = open_regular_beneath(in, c.path, StreamMode::text);
      if (c.error != 0) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        EXPECT_LT(in.fd, 0);
        continue;
      }
      ASSERT_TRUE(opened) << std::strerror(errno);
      EXPECT_TRUE(in.owns);
      EXPECT_TRUE(in.identity.regular);
      EXPECT_EQ(fcntl(in.fd, F_GETFL) & O_NONBLOCK, 0);
      char line[16];
      const std::size_t n = read_line_piece(in, line, sizeof line);
      EXPECT_EQ(std::string(line, n), "data\n");
    }
  });
}

// Where the kernel has no openat2 the walk gives the same answers; what
// it opens is checked by the caller, so here only the descriptor counts.
TEST(OpenRegularBeneath, the_walk_without_openat2_refuses_the_same) {
  ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  inside(work, [] {
    for (const Case& c : k_cases) {
      if (c.path.find('\0') != c.path.npos) continue;  // checked before
      SCOPED_TRACE(std::string(c.path));
      errno = 0;
      const int fd = open_regular_by_walk(c.path);
      struct stat st {};
      if (fd >= 0) {
        ASSERT_EQ(fstat(fd, &st), 0);
        ::close(fd);
      }
      switch (c.error) {
        case 0:
          EXPECT_TRUE(S_ISREG(st.st_mode));
          break;
        case EISDIR:
          EXPECT_TRUE(S_ISDIR(st.st_mode));
          break;
        case ENXIO:  // a FIFO opens without blocking; a socket not at all
          EXPECT_TRUE(fd < 0 ? errno == ENXIO : S_ISFIFO(st.st_mode));
          break;
        default:
          EXPECT_LT(fd, 0);
          EXPECT_EQ(errno, c.error) << std::strerror(errno);
      }
    }
  });
}
