// chmod and touch as a kit gives them, applied in a scratch tree: the modes
// and times left behind, and every refusal (a link never followed, a FIFO,
// a directory, a name outside, an option or a word not known) with its
// message and loss.
#include "archive/kit_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/kit_modes.h"
#include "textstream/file_ops.h"
#include "textstream/test_files.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

const WordValue none = std::nullopt;

// The tree every case runs in: work is the working directory.
fs::path make_tree(const ScratchDir& scratch) {
  const fs::path work = scratch.path / "work";
  fs::create_directories(work / "sub");
  fs::create_directories(work / "d");
  fs::create_directories(scratch.path / "outside");
  std::ofstream(work / "a") << "a\n";
  std::ofstream(work / "x") << "x\n";
  std::ofstream(work / "sub" / "b") << "b\n";
  std::ofstream(scratch.path / "outside" / "secret") << "s\n";
  // The modes are set outright because the files are created under whatever umask the process has.
  for (const char* name : {"a", "x", "sub/b"})
    EXPECT_EQ(::chmod((work / name).c_str(), 0644), 0);
  EXPECT_EQ(::chmod((scratch.path / "outside" / "secret").c_str(), 0600), 0);
  // Three links, each a different trap: l as the last component, dl as a folder on the way that
  // stays inside, out as one that leads out of the tree.
  fs::create_symlink("a", work / "l");
  fs::create_directory_symlink("sub", work / "dl");
  fs::create_directory_symlink(scratch.path / "outside", work / "out");
  // A plain open of a FIFO waits for its other end, so the cases that name p would hang if the
  // file were opened that way.
  EXPECT_EQ(mkfifo((work / "p").c_str(), 0600), 0);
  return work;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // lstat reports a link itself, and the mask keeps the special bits so that one set by mistake
  // would show.
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::string messages(const std::vector<KitNote>& notes) {
  std::string text;
  for (const KitNote& n : notes) text += n.message;
  return text;
}

bool any_loss(const std::vector<KitNote>& notes) {
  return std::any_of(notes.begin(), notes.end(),
                     [](const KitNote& n) { return n.loss; });
}

struct ChmodCase {
  std::vector<WordValue> args;
  std::string message;  // all the messages, in order
  bool loss;
  // Only the files listed are checked after the command; an empty list leaves the message and the
  // loss as the row's proof.
  std::vector<std::pair<const char*, mode_t>> modes;  // left behind
};

TEST(KitFiles, chmod_changes_regular_files_beneath_and_refuses_the_rest) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  // From 0644, u=rw,go= gives 0600 and u+s,+t gives 05644, of which 0644 is applied and the rest
  // noted. The mode expected of d is read while the table is built, since it depends on the
  // process's umask and must simply not change.
  const ChmodCase cases[] = {
      {{"755", "a"}, "", false, {{"a", 0755}, {"x", 0644}}},
      {{"+x", "a", "sub/b"}, "", false, {{"a", 0755}, {"sub/b", 0755}}},
      {{"u=rw,go=", "./a"}, "", false, {{"a", 0600}}},
      {{"-w", "a"}, "", false, {{"a", 0444}}},  // a mode, not an option
      {{"--", "-w", "a"}, "", false, {{"a", 0444}}},
      {{"444", "a", "x"}, "", false, {{"a", 0444}, {"x", 0444}}},
      {{"4755", "a"},
       "\narcpry: a: the setuid, setgid and sticky bits are never set; the "
       "other bits are\n",
       false,
       {{"a", 0755}}},
      {{"u+s,+t", "a"},
       "\narcpry: a: the setuid, setgid and sticky bits are never set; the "
       "other bits are\n",
       false,
       {{"a", 0644}}},
      {{"755", "l"},
       "\narcpry: l: not changed: a symbolic link is in its way, and -u "
       "never follows one\n",
       true,
       {{"a", 0644}}},
      {{"755", "dl/b"},
       "\narcpry: dl/b: not changed: a symbolic link is in its way, and -u "
       "never follows one\n",
       true,
       {{"sub/b", 0644}}},
      {{"755", "out/secret"},
       "\narcpry: out/secret: not changed: a symbolic link is in its way, "
       "and -u never follows one\n",
       true,
       {}},
      {{"755", "p"},
       "\narcpry: p: not changed: it is not a regular file\n",
       true,
       {{"p", 0600}}},
      {{"755", "d"},
       "\narcpry: d: not changed: it is not a regular file\n",
       true,
       {{"d", mode_of(work / "d")}}},
      {{"755", "missing", "a"},
       "\narcpry: missing: not changed: there is no such file\n",
       true,
       {{"a", 0755}}},
      {{"755", "a/"}, "\narcpry: a/: Not a directory\n", true, {{"a", 0644}}},
      {{"755", "/etc/passwd"},
       "\narcpry: /etc/passwd: not changed: it is outside the working "
       "directory\n",
       true,
       {}},
      {{"755", "../outside/secret"},
       "\narcpry: ../outside/secret: not changed: the name has a \"..\" "
       "component\n",
       true,
       {}},
      {{"-R", "755", "a"},
       "\narcpry: chmod: not done: -u does not follow its option -R\n",
       true,
       {{"a", 0644}}},
      {{"bogus", "a"},
       "\narcpry: chmod: not done: bogus is not a mode -u knows\n",
       true,
       {{"a", 0644}}},
      {{"755"}, "\narcpry: chmod: not done: it names no file\n", true, {}},
      {{"755", none, "a"},
       "\narcpry: chmod: not done: a word holds what a shell would expand "
       "and -u does not know\n",
       true,
       {{"a", 0644}}},
  };
  inside(work, [&] {
    KitState kit;
    // Fixed so that the results do not depend on the process's umask. It holds back -w as well:
    // 0222 without 022 leaves 0200 to remove, so 0644 becomes 0444.
    kit.umask = 022;
    for (const ChmodCase& c : cases) {
      std::string row = "chmod";
      for (const WordValue& word : c.args) row += " " + word.value_or("?");
      SCOPED_TRACE(row);
      // Plain chmod puts back what earlier rows changed, so each starts from 0644; p and d need no
      // reset, as no row may change them.
      for (const char* name : {"a", "x", "sub/b"}) ::chmod(name, 0644);
      const auto notes = kit_chmod(kit, c.args);
      EXPECT_EQ(messages(notes), c.message);
      EXPECT_EQ(any_loss(notes), c.loss);
      for (const auto& [name, mode] : c.modes) EXPECT_EQ(mode_of(name), mode);
    }
  });
  // Covers the rows that name secret, by the link or by .., and list no modes of their own.
  EXPECT_EQ(mode_of(scratch.path / "outside" / "secret"), 0600u);
}

TEST(KitFiles, chmod_follows_the_kits_folder_and_umask) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  inside(work, [&] {
    KitState kit;
    // Of the 0555 that +rx asks for, this umask leaves 0500, so 0644 becomes 0744; under 022 it
    // would be 0755.
    kit.umask = 077;
    EXPECT_TRUE(kit_chmod(kit, std::vector<WordValue>{"+rx", "a"}).empty());
    EXPECT_EQ(mode_of("a"), 0744u);
    kit.folder.parts = {"sub"};
    EXPECT_TRUE(kit_chmod(kit, std::vector<WordValue>{"700", "b"}).empty());
    EXPECT_EQ(mode_of("sub/b"), 0700u);
    // One level above the working directory, with the parts cleared first. The name a exists in
    // work, but the kit's a would be in the parent, so the file must keep 0744.
    kit.folder = Folder{};
    kit.folder.up = 1;
    const auto notes = kit_chmod(kit, std::vector<WordValue>{"700", "a"});
    EXPECT_EQ(messages(notes),
              "\narcpry: a: not changed: it is outside the working "
              "directory\n");
    EXPECT_TRUE(any_loss(notes));
    EXPECT_EQ(mode_of("a"), 0744u);
  });
}

struct Times {
  std::time_t access, modify;
};
Times times_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return {st.st_atim.tv_sec, st.st_mtim.tv_sec};
}

TEST(KitFiles, touch_sets_the_times_asked_on_regular_files_beneath) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  // A time that neither stamp below equals, so a time left alone can be told from one that was
  // set.
  const std::time_t old = 100000000;
  // touch_stamp reads local time, so the expected values follow the time zone the test runs in.
  const std::time_t t2000 = *touch_stamp("200001010000");
  // Year 94 is read as 1994, as it is not below 69. The row with 0611130694 names the same minute
  // in the old form, with the year last.
  const std::time_t t1994 = *touch_stamp("9406111306");
  const struct {
    std::vector<WordValue> args;
    std::string message;
    bool loss;
    // Checked in each row, also where another file is named, so a command that changed a through l
    // would be caught.
    Times a;  // a's times left behind
  } cases[] = {
      {{"-t", "200001010000", "a"}, "", false, {t2000, t2000}},
      {{"-m", "-t", "200001010000", "a"}, "", false, {old, t2000}},
      {{"-a", "-t", "200001010000", "a"}, "", false, {t2000, old}},
      {{"-am", "0611130694", "a"}, "", false, {t1994, t1994}},
      {{"-t", "200001010000", "l"},
       "\narcpry: l: not changed: a symbolic link is in its way, and -u "
       "never follows one\n",
       true,
       {old, old}},
      {{"-t", "200001010000", "p"},
       "\narcpry: p: not changed: it is not a regular file\n",
       true,
       {old, old}},
      {{"-t", "200001010000", "missing", "a"},
       "\narcpry: missing: not made: touch would make it an empty file; -u "
       "does not\n",
       true,
       {t2000, t2000}},
      {{"-c", "-t", "200001010000", "missing"}, "", false, {old, old}},
      {{"-t", "200001010000", "out/secret"},
       "\narcpry: out/secret: not changed: a symbolic link is in its way, "
       "and -u never follows one\n",
       true,
       {old, old}},
      {{"-d", "yesterday", "a"},
       "\narcpry: touch: not done: its words are not a form -u knows\n",
       true,
       {old, old}},
      {{none, "a"},
       "\narcpry: touch: not done: a word holds what a shell would expand "
       "and -u does not know\n",
       true,
       {old, old}},
  };
  inside(work, [&] {
    const KitState kit;
    for (const auto& c : cases) {
      std::string row = "touch";
      for (const WordValue& word : c.args) row += " " + word.value_or("?");
      SCOPED_TRACE(row);
      const std::array<timespec, 2> reset{{{old, 0}, {old, 0}}};
      // Each row starts from old. A failure here returns from the lambda, so the rows left and the
      // check of the current time are skipped.
      ASSERT_TRUE(set_times_beneath("a", reset));
      const auto notes = kit_touch(kit, c.args);
      EXPECT_EQ(messages(notes), c.message);
      EXPECT_EQ(any_loss(notes), c.loss);
      EXPECT_EQ(times_of("a").access, c.a.access);
      EXPECT_EQ(times_of("a").modify, c.a.modify);
      // symlink_status does not follow a link, so anything at all under this name counts, with or
      // without -c.
      EXPECT_FALSE(fs::exists(fs::symlink_status("missing")));
    }
    // No time given is now.
    const std::time_t before = std::time(nullptr);
    EXPECT_TRUE(kit_touch(kit, std::vector<WordValue>{"a", "x"}).empty());
    EXPECT_GE(times_of("a").modify, before);
    EXPECT_GE(times_of("x").access, before);
  });
  // The row through out must not have reached the file beyond the link.
  EXPECT_NE(times_of(scratch.path / "outside" / "secret").modify, t2000);
}

}  // namespace
