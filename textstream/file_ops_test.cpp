// Files looked at and changed beneath the working directory: links are
// never followed, other kinds of file and paths out are refused, and only
// the bits 0777 are ever set.
#include "textstream/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "textstream/test_files.h"

namespace fs = std::filesystem;
using namespace test_files;
using namespace std::string_view_literals;

namespace {

// The tree every case runs in: work is the working directory.
fs::path make_tree(const ScratchDir& scratch) {
  const fs::path work = scratch.path / "work";
  fs::create_directories(work / "d" / "e");
  fs::create_directories(scratch.path / "outside");
  std::ofstream(work / "file") << "data\n";
  std::ofstream(work / "d" / "e" / "file") << "data\n";
  std::ofstream(scratch.path / "outside" / "secret") << "data\n";
  fs::create_symlink("file", work / "soft");
  fs::create_symlink("missing", work / "dangling");
  fs::create_directory_symlink("d", work / "dlink");
  fs::create_directory_symlink(scratch.path / "outside", work / "out");
  EXPECT_EQ(mkfifo((work / "fifo").c_str(), 0600), 0);
  return work;
}

enum class Kind { file, folder, link, fifo };

struct StatCase {
  std::string_view path;
  int error;  // 0: found, of kind
  Kind kind = Kind::file;
};

const StatCase k_stat_cases[] = {
    {"file", 0, Kind::file},
    {"./d/e/file", 0, Kind::file},
    {"d//e/../e/file", 0, Kind::file},
    {"d", 0, Kind::folder},
    {"d/", 0, Kind::folder},
    {"d/e/..", 0, Kind::folder},
    {".", 0, Kind::folder},
    {"soft", 0, Kind::link},
    {"dangling", 0, Kind::link},
    {"dlink", 0, Kind::link},
    {"out", 0, Kind::link},
    {"fifo", 0, Kind::fifo},
    {"dlink/", ELOOP},
    {"soft/", ELOOP},
    {"dlink/e/file", ELOOP},
    {"out/secret", ELOOP},
    {"missing", ENOENT},
    {"d/missing/file", ENOENT},
    {"file/x", ENOTDIR},
    {"file/", ENOTDIR},
    {"..", EXDEV},
    {"../outside/secret", EXDEV},
    {"d/../../outside/secret", EXDEV},
    {"/etc/passwd", EXDEV},
    {"", EINVAL},
    {"file\0x"sv, EINVAL},
};

Kind kind_of(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return Kind::link;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  if (S_ISFIFO(st.st_mode)) return Kind::fifo;
  return Kind::file;
}

TEST(FileOps, stat_looks_at_each_entry_itself_and_never_out) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  inside(work, [] {
    for (const StatCase& c : k_stat_cases) {
      SCOPED_TRACE(std::string(c.path));
      struct stat st {};
      errno = 0;
      const bool found = stat_beneath(c.path, st);
      EXPECT_EQ(found, c.error == 0);
      if (found)
        EXPECT_EQ(kind_of(st), c.kind);
      else
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
  });
}

// The regular entries a change may reach; every other case is refused.
int change_error(const StatCase& c) {
  if (c.error != 0) return c.error;
  switch (c.kind) {
    case Kind::file:
      return 0;
    case Kind::folder:
      return EISDIR;
    case Kind::link:
      return ELOOP;
    case Kind::fifo:
      return ENXIO;
  }
  return 0;
}

TEST(FileOps, a_change_reaches_only_a_regular_file_beneath) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  inside(work, [] {
    for (const StatCase& c : k_stat_cases) {
      SCOPED_TRACE(std::string(c.path));
      RegularEntry entry;
      errno = 0;
      const bool opened = open_regular_entry(entry, c.path);
      EXPECT_EQ(opened, change_error(c) == 0);
      if (!opened) {
        EXPECT_EQ(errno, change_error(c)) << std::strerror(errno);
      }
    }
  });
}

TEST(FileOps, only_a_regular_file_beneath_is_removed) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  inside(work, [&] {
    // Each entry that a change may not reach stays where it is.
    for (const StatCase& c : k_stat_cases) {
      if (change_error(c) == 0) continue;
      SCOPED_TRACE(std::string(c.path));
      errno = 0;
      EXPECT_FALSE(remove_regular_beneath(c.path));
      EXPECT_NE(errno, 0);
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(work / "soft")));
    EXPECT_TRUE(fs::exists(scratch.path / "outside" / "secret"));
    EXPECT_TRUE(remove_regular_beneath("d/e/file"));
    EXPECT_FALSE(fs::exists(work / "d" / "e" / "file"));
    EXPECT_TRUE(fs::exists(work / "file"));
  });
}

TEST(FileOps, the_walk_resolves_folders_as_openat2_does) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  const struct {
    std::string_view path;
    int error;
  } cases[] = {
      {"", 0},
      {"d", 0},
      {"d/e/", 0},
      {"d/e/..", 0},
      {"dlink", ELOOP},
      {"dlink/e", ELOOP},
      {"out", ELOOP},
      {"..", EXDEV},
      {"d/../..", EXDEV},
      {"/tmp", EXDEV},
      {"missing", ENOENT},
      {"file", ENOTDIR},
  };
  inside(work, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.path));
      errno = 0;
      const int fd = open_folder_by_walk(c.path);
      EXPECT_EQ(fd >= 0, c.error == 0);
      if (fd >= 0)
        ::close(fd);
      else
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
  });
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(FileOps, modes_set_only_the_permission_bits) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  inside(work, [] {
    const struct {
      mode_t asked, got;
    } cases[] = {{0755, 0755},  {0400, 0400}, {04755, 0755},
                 {07777, 0777}, {0, 0},       {0644, 0644}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.asked);
      EXPECT_TRUE(set_mode_beneath("d/e/file", c.asked));
      EXPECT_EQ(mode_of("d/e/file"), c.got);
    }
    // A setuid bit already there is cleared, not kept.
    ASSERT_EQ(::chmod("file", 04755), 0);
    EXPECT_TRUE(set_mode_beneath("file", 0700));
    EXPECT_EQ(mode_of("file"), 0700u);
    const mode_t before = mode_of("file");
    errno = 0;
    EXPECT_FALSE(set_mode_beneath("soft", 0777));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(mode_of("file"), before);
    EXPECT_FALSE(set_mode_beneath("fifo", 0777));
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(mode_of("fifo"), 0600u);
  });
}

TEST(FileOps, a_change_lands_on_the_file_checked_not_on_a_swap) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  inside(work, [] {
    RegularEntry entry;
    ASSERT_TRUE(open_regular_entry(entry, "file"));
    ASSERT_EQ(::chmod("d/e/file", 0600), 0);
    fs::rename("file", "held");
    fs::rename("d/e/file", "file");
    EXPECT_TRUE(set_entry_mode(entry, 0751));
    EXPECT_EQ(mode_of("held"), 0751u);
    EXPECT_EQ(mode_of("file"), 0600u);
  });
}

TEST(FileOps, times_set_as_asked_and_omitted_times_kept) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  inside(work, [] {
    const std::array<timespec, 2> both{{{1000000000, 0}, {900000000, 0}}};
    ASSERT_TRUE(set_times_beneath("d/e/file", both));
    struct stat st {};
    ASSERT_EQ(lstat("d/e/file", &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 900000000);
    const std::array<timespec, 2> modify_only{
        {{0, UTIME_OMIT}, {800000000, 0}}};
    ASSERT_TRUE(set_times_beneath("d/e/file", modify_only));
    ASSERT_EQ(lstat("d/e/file", &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 800000000);
    // Through a link nothing moves, neither the link nor its file.
    struct stat file_before {
    }, link_before{};
    ASSERT_EQ(lstat("file", &file_before), 0);
    ASSERT_EQ(lstat("soft", &link_before), 0);
    errno = 0;
    EXPECT_FALSE(set_times_beneath("soft", both));
    EXPECT_EQ(errno, ELOOP);
    struct stat file_after {
    }, link_after{};
    ASSERT_EQ(lstat("file", &file_after), 0);
    ASSERT_EQ(lstat("soft", &link_after), 0);
    EXPECT_EQ(file_after.st_mtim.tv_sec, file_before.st_mtim.tv_sec);
    EXPECT_EQ(link_after.st_mtim.tv_sec, link_before.st_mtim.tv_sec);
    EXPECT_FALSE(set_times_beneath("out/secret", both));
    EXPECT_EQ(errno, ELOOP);
  });
  struct stat st {};
  ASSERT_EQ(lstat((scratch.path / "outside" / "secret").c_str(), &st), 0);
  EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
}

}  // namespace
