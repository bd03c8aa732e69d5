// Created files: paths resolved beneath the user's directory, links at the
// name, permissions, and files that are never replaced by a part.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Drives create_output against real files in a scratch directory, ends each stream by closing,
// abandoning, keeping or dropping it, and then looks at what is on disk. Checks made while a
// stream is still open show that the old file stays in place until the rename. The listings of
// temporary names show that neither a refused path nor an unfinished file leaves anything behind.
// This first test covers how the path is walked; the later ones cover links, permission bits,
// unfinished files and appending.
TEST(CreateOutput, resolves_the_path_from_input_beneath_the_users_directory) {
  ScratchDir scratch;
  const fs::path work = scratch.path / "work";
  const fs::path outside = scratch.path / "outside";
  fs::create_directories(work / "d");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, work / "link");
  std::ofstream(work / "file") << "x";
  ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0600), 0);
  using namespace std::string_view_literals;
  // trusted counts bytes of path, but only what ends in a slash within them is opened as the
  // user's part. For "link/new.txt", 5 covers "link/", so the link is followed; 4 covers only
  // "link", the base falls back to "." and the link is met as a component from input. In the same
  // way 3 covers "../" of "../outside/y", while 1 leaves the ".." of "../z" to be refused.
  const struct {
    std::string_view path;
    std::size_t trusted;
    bool make;
    int error;  // 0: created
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
      // Cut short at the NUL, the first would name the folder above.
      {"..\0/nul.txt"sv, 0, true, EINVAL, nullptr},
      {"nul\0.txt"sv, 0, false, EINVAL, nullptr},
  };
  inside(work, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      CreateOptions options;
      options.trusted = c.trusted;
      options.make_directories = c.make;
      OutStream out;
      // Cleared so that an error left by an earlier case cannot pass for this one's.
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
      // The default text mode writes the line end as CR LF.
      EXPECT_EQ(file_bytes(work / c.lands), "made\r\n");
    }
  });
  EXPECT_TRUE(fs::exists(outside / "new.txt"));
  // The case "link/sub/new.txt" may make directories, so sub would show up here if the link had
  // been entered before mkdirat.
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
  // A hard link shares the victim's inode: writing in place would change both names, while a
  // rename moves only this one to a new inode.
  fs::create_hard_link(victim, scratch.path / "hard");
  for (const char* name : {"soft", "hard"}) {
    SCOPED_TRACE(name);
    const fs::path path = scratch.path / name;
    OutStream out;
    ASSERT_TRUE(create_output(out, path.string(), user_path(path)));
    write_text(out, "new");
    // Without the flush the text could still sit in the buffer, and the unchanged old file would
    // prove nothing.
    ASSERT_TRUE(flush_output(out));
    EXPECT_EQ(file_bytes(path), "precious");  // not yet replaced
    EXPECT_EQ(scratch.temporaries(scratch.path).size(), 1u);
    EXPECT_TRUE(close_output(out));
    EXPECT_EQ(file_bytes(path), "new");
    EXPECT_FALSE(fs::is_symlink(path));
  }
  EXPECT_EQ(file_bytes(victim), "precious");
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0640));
  EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
}

TEST(CreateOutput, is_created_with_no_more_permission_than_asked) {
  ScratchDir scratch;
  const fs::path path = scratch.path / "secret";
  // Modes 0444 and 0 deny writing even to the owner, yet the stream can be written: the descriptor
  // was opened for writing as the file was created, and the mode is not consulted again.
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
    // Only excess bits count, since the umask may take some away: for 0600, a file of 0640 would
    // leave 0040.
    EXPECT_EQ(st.st_mode & 07777 & ~mode, 0u);
    write_text(out, "x");
    EXPECT_TRUE(close_output(out));
    // Left there, the file would be replaced in the next round and hand on its own bits instead of
    // the mode under test.
    fs::remove(path);
  }
}

// A regular file that is replaced keeps its owner's choice, as writing
// into it would, whatever the umask, within what the caller allows; a new
// file gets what the caller asks, exactly if asked so.
TEST(CreateOutput, takes_the_permissions_of_the_file_it_replaces) {
  ScratchDir scratch;
  const fs::path path = scratch.path / "file";
  const mode_t old_umask = umask(022);
  struct Case {
    int existing;  // -1: no file there
    mode_t permissions;
    mode_t at_most;
    bool exact;
    mode_t expected;
  };
  const Case cases[] = {
      {0600, 0666, 0777, false, 0600}, {0755, 0666, 0777, false, 0755},
      {0666, 0666, 0777, false, 0666}, {0755, 0644, 0644, true, 0644},
      {0600, 0644, 0644, true, 0600},  {0640, 0400, 0400, true, 0400},
      {-1, 0666, 0777, false, 0644},   {-1, 0666, 0777, true, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.existing << " "
                                    << c.permissions << " " << c.at_most);
    if (c.existing >= 0) {
      std::ofstream(path) << "old";
      fs::permissions(path, static_cast<fs::perms>(c.existing));
    }
    CreateOptions options = user_path(path);
    options.permissions = c.permissions;
    options.replaced_at_most = c.at_most;
    options.exact_permissions = c.exact;
    OutStream out;
    ASSERT_TRUE(create_output(out, path.string(), options));
    const auto temporaries = scratch.temporaries(scratch.path);
    ASSERT_EQ(temporaries.size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat((scratch.path / temporaries[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);  // from the start
    write_text(out, "new");
    ASSERT_TRUE(close_output(out));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    fs::remove(path);
  }
  // Asked not to keep the replaced file's bits, the file gets what a new
  // one would, umask and all.
  std::ofstream(path) << "old";
  fs::permissions(path, fs::perms(0600));
  CreateOptions options = user_path(path);
  options.keep_replaced_permissions = false;
  OutStream out;
  ASSERT_TRUE(create_output(out, path.string(), options));
  ASSERT_TRUE(close_output(out));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  umask(old_umask);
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
    // The name is taken, so the part is removed instead of being renamed over it.
    EXPECT_EQ(keep_partial_output(out), Kept::existing);
  }
  EXPECT_EQ(file_bytes(keep), "old");
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, fresh.string(), user_path(fresh)));
    write_text(out, "cut");
    // This succeeds only because the dropped stream above left nothing at the name.
    EXPECT_EQ(keep_partial_output(out), Kept::kept);
  }
  EXPECT_EQ(file_bytes(fresh), "cut");
  EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
}

TEST(CreateOutput, appending_goes_on_from_a_regular_file_only) {
  ScratchDir scratch;
  const fs::path log = scratch.path / "log";
  std::ofstream(log) << "one\n";
  fs::permissions(log, fs::perms(0640));
  const fs::path fresh = scratch.path / "fresh";
  fs::create_symlink(log, scratch.path / "soft");
  fs::create_directory(scratch.path / "adir");
  ASSERT_EQ(mkfifo((scratch.path / "fifo").c_str(), 0644), 0);
  CreateOptions options = user_path(log);
  options.append = true;
  // Binary mode keeps the line ends as written, so the bytes compare directly with those the test
  // put there.
  options.mode = StreamMode::binary;
  for (const fs::path& path : {log, fresh}) {
    SCOPED_TRACE(path);
    OutStream out;
    ASSERT_TRUE(create_output(out, path.string(), options));
    write_text(out, "two\n");
    // For log the temporary file already holds the copied "one\n"; for fresh there is nothing to
    // copy and it starts empty.
    if (path == log) {
      EXPECT_EQ(file_bytes(log), "one\n");  // not yet
    }
    EXPECT_TRUE(close_output(out));
  }
  EXPECT_EQ(file_bytes(log), "one\ntwo\n");
  EXPECT_EQ(fs::status(log).permissions(), fs::perms(0640));
  EXPECT_EQ(file_bytes(fresh), "two\n");
  const struct {
    const char* name;
    // The directory and the FIFO are refused before a temporary file exists. The symbolic link
    // passes that check, as a link may normally be replaced, and fails only when its content is to
    // be copied; the temporary file made by then has to be removed again.
    int error;
  } refused[] = {{"soft", ELOOP}, {"adir", EISDIR}, {"fifo", ENXIO}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const fs::path path = scratch.path / c.name;
    OutStream out;
    errno = 0;
    EXPECT_FALSE(create_output(out, path.string(), options));
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_TRUE(fs::is_symlink(scratch.path / "soft"));
  EXPECT_EQ(file_bytes(log), "one\ntwo\n");
  EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
  {
    OutStream out;  // cut short: the file it went on from stays whole
    ASSERT_TRUE(create_output(out, log.string(), options));
    write_text(out, "cut");
    // The temporary file held the old lines and "cut", but log still has its name, so all of it is
    // dropped.
    EXPECT_EQ(keep_partial_output(out), Kept::existing);
  }
  EXPECT_EQ(file_bytes(log), "one\ntwo\n");
}

// Run as root, a replaced or appended file stays its owner's; a new file
// is the creator's.
TEST(CreateOutput, keeps_the_owner_and_group_of_the_file_it_replaces) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  ScratchDir scratch;
  const fs::path path = scratch.path / "theirs";
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "replace");
    std::ofstream(path) << "old\n";
    ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
    CreateOptions options = user_path(path);
    options.append = append;
    OutStream out;
    ASSERT_TRUE(create_output(out, path.string(), options));
    write_text(out, "new\n");
    ASSERT_TRUE(close_output(out));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(file_bytes(path), append ? "old\nnew\r\n" : "new\r\n");
  }
  const fs::path fresh = scratch.path / "fresh";
  OutStream out;
  ASSERT_TRUE(create_output(out, fresh.string(), user_path(fresh)));
  ASSERT_TRUE(close_output(out));
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A name drawn for a temporary file that is already taken, here by a hard
// link to a file outside, is passed over: that file is never opened.
TEST(CreateOutput, never_writes_into_a_file_planted_at_the_temporary_name) {
  ScratchDir scratch;
  const fs::path victim = scratch.path / "victim";
  fs::create_directory(scratch.path / "work");
  const fs::path path = scratch.path / "work" / "made";
  std::ofstream(victim) << "precious";
  seed_temporary_names(12345);
  std::string drawn;
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, path.string(), user_path(path)));
    drawn = scratch.temporaries(path.parent_path()).at(0);
    abandon_output(out);
  }
  fs::create_hard_link(victim, path.parent_path() / drawn);
  seed_temporary_names(12345);
  OutStream out;
  ASSERT_TRUE(create_output(out, path.string(), user_path(path)));
  write_text(out, "new");
  ASSERT_TRUE(close_output(out));
  EXPECT_EQ(file_bytes(path), "new");
  EXPECT_EQ(file_bytes(victim), "precious");
  EXPECT_EQ(file_bytes(path.parent_path() / drawn), "precious");
}

namespace {

CreateOptions own_append(const fs::path& path) {
  CreateOptions options = user_path(path);
  options.append = true;
  options.own_file = true;
  options.mode = StreamMode::binary;
  return options;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return st.st_ino;
}

}  // namespace

// The run's own file is appended to where it is, with no copy: the same
// file goes on growing, and an append that does not complete is cut back.
TEST(CreateOutput, appends_in_place_to_the_runs_own_file) {
  ScratchDir scratch;
  const fs::path log = scratch.path / "log";
  std::ofstream(log) << "one\n";
  fs::permissions(log, fs::perms(0640));
  const ino_t inode = inode_of(log);
  const CreateOptions options = own_append(log);
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, log.string(), options));
    EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
    EXPECT_EQ(output_offset(out), 4);
    write_text(out, "twX\n");
    // Reworked as any created file: positioned writes land where asked.
    truncate_output(out, 6);
    insert_output_byte(out, 4, 'T');
    write_text(out, "o\n");
    EXPECT_TRUE(close_output(out));
  }
  EXPECT_EQ(file_bytes(log), "one\nTtwo\n");
  EXPECT_EQ(inode_of(log), inode);
  EXPECT_EQ(fs::status(log).permissions(), fs::perms(0640));
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, log.string(), options));
    write_text(out, "cut");
    EXPECT_EQ(keep_partial_output(out), Kept::existing);
  }
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, log.string(), options));
    write_text(out, "cut");
    ASSERT_TRUE(flush_output(out));
    abandon_output(out);
  }
  {
    OutStream out;  // dropped unfinished: as good as abandoned
    ASSERT_TRUE(create_output(out, log.string(), options));
    write_text(out, std::string(3 * k_output_block_size, 'x'));
  }
  EXPECT_EQ(file_bytes(log), "one\nTtwo\n");
  const fs::path fresh = scratch.path / "fresh";  // nothing there: made
  {
    OutStream out;
    ASSERT_TRUE(create_output(out, fresh.string(), own_append(fresh)));
    write_text(out, "new\n");
    EXPECT_TRUE(close_output(out));
  }
  EXPECT_EQ(file_bytes(fresh), "new\n");
  EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
}

// What is there now decides, not what the run made: a link, a directory or
// a FIFO is refused, and a file with a second name is replaced as a name,
// never written into.
TEST(CreateOutput, appends_in_place_only_to_a_regular_file_of_one_name) {
  ScratchDir scratch;
  const fs::path victim = scratch.path / "victim";
  std::ofstream(victim) << "precious\n";
  fs::create_symlink(victim, scratch.path / "soft");
  fs::create_hard_link(victim, scratch.path / "hard");
  fs::create_directory(scratch.path / "adir");
  ASSERT_EQ(mkfifo((scratch.path / "fifo").c_str(), 0644), 0);
  const struct {
    const char* name;
    int error;
  } refused[] = {{"soft", ELOOP}, {"adir", EISDIR}, {"fifo", ENXIO}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const fs::path path = scratch.path / c.name;
    OutStream out;
    errno = 0;
    EXPECT_FALSE(create_output(out, path.string(), own_append(path)));
    EXPECT_EQ(errno, c.error);
  }
  const fs::path hard = scratch.path / "hard";
  OutStream out;
  ASSERT_TRUE(create_output(out, hard.string(), own_append(hard)));
  write_text(out, "more\n");
  ASSERT_TRUE(close_output(out));
  EXPECT_EQ(file_bytes(hard), "precious\nmore\n");
  EXPECT_EQ(file_bytes(victim), "precious\n");
  EXPECT_NE(inode_of(hard), inode_of(victim));
  EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
}

// A FIFO swapped in and out at the name while files are appended to it is
// never opened to read or write: each append goes on from the regular file
// or is refused, and none waits for a writer or reader.
TEST(CreateOutput, appending_never_opens_a_fifo_swapped_in_at_the_name) {
  ScratchDir scratch;
  const fs::path path = scratch.path / "member";
  const fs::path fifo = scratch.path / "fifo";
  const fs::path file = scratch.path / "file";
  std::atomic<bool> done = false;
  std::thread swapper([&] {
    for (int i = 0; !done; ++i) {
      if (i % 2 == 0) {
        (void)mkfifo(fifo.c_str(), 0644);
        (void)rename(fifo.c_str(), path.c_str());
      } else {
        std::ofstream(file) << "x";
        (void)rename(file.c_str(), path.c_str());
      }
    }
  });
  int appended = 0;
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    const CreateOptions options = i % 2 == 0 ? own_append(path) : [&] {
      CreateOptions general = own_append(path);
      general.own_file = false;
      return general;
    }();
    OutStream out;
    if (!create_output(out, path.string(), options)) {
      ASSERT_TRUE(errno == ENXIO || errno == ENOENT) << std::strerror(errno);
      ++refused;
      continue;
    }
    write_text(out, "y");
    if (close_output(out)) ++appended;
  }
  done = true;
  swapper.join();
  EXPECT_GT(appended, 0);
  EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
}

// A run of files in one folder walks it once; what changes between two of
// them is never followed: a folder removed and replaced by a link, a link
// planted beneath it, another working directory, a path the user gave in
// place of one from input. A folder moved away takes the files with it.
TEST(CreateOutput, a_folder_walked_before_is_never_reached_through_a_link) {
  ScratchDir scratch;
  const fs::path work = scratch.path / "work";
  const fs::path other = scratch.path / "other";
  const fs::path outside = scratch.path / "outside";
  for (const fs::path& dir : {work, other / "a", other / "c", outside})
    fs::create_directories(dir);
  fs::create_directory_symlink(outside, other / "a" / "b");
  fs::create_directory_symlink(outside, other / "c" / "d");
  const auto create = [](const fs::path& home, std::string_view path,
                         std::size_t trusted = 0) {
    CreateOptions options;
    options.make_directories = true;
    options.trusted = trusted;
    bool made = false;
    errno = 0;
    inside(home, [&] {
      OutStream out;
      made = create_output(out, path, options) && close_output(out);
    });
    return made ? 0 : errno;
  };
  const auto replace_by_link = [&](const fs::path& dir, bool remove) {
    if (remove)
      fs::remove_all(dir);
    else
      fs::rename(dir, dir.parent_path() / "moved");
    fs::create_directory_symlink(outside, dir);
  };
  // Removed and replaced by a link: walked again, and refused.
  EXPECT_EQ(create(work, "a/b/one"), 0);
  replace_by_link(work / "a/b", true);
  EXPECT_EQ(create(work, "a/b/two"), ENOTDIR);
  // A link planted beneath the folder is not entered.
  EXPECT_EQ(create(work, "c/d/one"), 0);
  fs::create_directory_symlink(outside, work / "c/d/e");
  EXPECT_EQ(create(work, "c/d/e/two"), ENOTDIR);
  // The same path from another working directory leads elsewhere.
  EXPECT_EQ(create(work, "c/d/two"), 0);
  EXPECT_EQ(create(other, "c/d/three"), ENOTDIR);
  // The user's path follows links; the same path from input does not.
  EXPECT_EQ(create(other, "a/b/f/four", 4), 0);
  EXPECT_EQ(create(other, "a/b/f/five"), ENOTDIR);
  // Moved away while held: the files go where it went, never through the
  // link now at its name.
  EXPECT_EQ(create(work, "g/h/one"), 0);
  replace_by_link(work / "g/h", false);
  EXPECT_EQ(create(work, "g/h/two"), 0);
  EXPECT_EQ(create(work, "g/h/i/three"), 0);
  EXPECT_TRUE(fs::exists(work / "g/moved/two"));
  EXPECT_TRUE(fs::exists(work / "g/moved/i/three"));
  // Nothing but the user's own file reached the folder outside.
  std::vector<std::string> reached;
  for (const auto& entry : fs::recursive_directory_iterator(outside))
    reached.push_back(fs::relative(entry.path(), outside).string());
  std::sort(reached.begin(), reached.end());
  EXPECT_EQ(reached, (std::vector<std::string>{"f", "f/four"}));
}
