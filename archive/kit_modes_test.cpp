// chmod modes, umask words and touch times as the commands read them: the
// forms taken and refused, and the modes and times held against what
// /bin/chmod and /usr/bin/touch leave on scratch files.
#include "archive/kit_modes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "textstream/test_files.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// Holds the parsers of chmod, umask and touch words against tables of expected answers, and the
// modes and times they lead to against the real commands. For chmod, each entry is put back to its
// old mode, one shell command changes them all, and the modes read back are compared with
// changed_mode's. For touch, the command's exit status and the file's modification time are the
// expected answer, with TZ switched for the length of that test. Scratch directories hold the
// files both commands change.
TEST(KitModes, chmod_words_taken_and_refused) {
  const struct {
    std::string_view word;
    bool taken;
  } cases[] = {
      {"755", true},    {"0755", true},     {"7777", true},
      {"0", true},      {"u+x", true},      {"+x", true},
      {"-w", true},     {"a=r", true},      {"u=rwx,g=rx,o=", true},
      {"go-w", true},   {"u+x-w", true},    {"=", true},
      {"u=g", true},    {"g+u-w", true},    {"+X", true},
      {"ug+s", true},   {"+t", true},       {"uuu+x", true},
      {"", false},      {"8", false},       {"789", false},
      {"07777", false}, {"17777", false},   {"u", false},
      {"x", false},     {"u+y", false},     {"u+x,", false},
      {",u+x", false},  {"u=gx", false},    {"u+x,,g+x", false},
      {"+z", false},    {"u+x g+x", false}, {"755,u+x", false},
  };
  // Only acceptance is compared here, not the steps. 07777 is refused for its five digits though
  // its value is in range, and u=gx because a copied class cannot be mixed with permission
  // letters.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(parse_chmod_mode(c.word).has_value(), c.taken);
  }
}

// lstat reads the entry itself, and the mask drops the file type bits. If it fails, the test is
// marked failed and the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// One entry /bin/chmod changes: its mode before, and whether it is a
// directory.
struct Entry {
  fs::path path;
  mode_t old;
  bool directory;
};

// What /bin/chmod makes of word under umask on each entry, in one run of
// chmod over them all.
std::vector<mode_t> chmod_results(const std::vector<Entry>& entries,
                                  std::string_view word, mode_t umask) {
  char mask[8];
  std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(umask));
  // The umask is set in the shell that runs chmod, so the test process keeps its own. The -- lets
  // a word such as -w be read as a mode, and the single quotes keep the shell off the word, which
  // must therefore hold no single quote.
  std::string command = std::string("umask ") + mask + " && /bin/chmod -- '" +
                        std::string(word) + "'";
  for (const Entry& entry : entries) {
    // The previous word left its result on the entry, so the old mode is set again before each
    // run; chmod(2) ignores the process's umask.
    EXPECT_EQ(::chmod(entry.path.c_str(), entry.old), 0);
    command += " '" + entry.path.string() + "'";
  }
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<mode_t> modes;
  for (const Entry& entry : entries) modes.push_back(mode_of(entry.path));
  return modes;
}

TEST(KitModes, changed_modes_are_what_bin_chmod_makes) {
  const ScratchDir scratch;
  const std::string_view words[] = {
      "755",
      "644",
      "4755",
      "0",
      "7777",
      "u+x",
      "+x",
      "-w",
      "=r",
      "=rwx",
      "a=r",
      "go-w",
      "u=rwx,g=rx,o=",
      "u+x-w",
      "u=g",
      "g+u",
      "o=u",
      "+X",
      "u+X",
      "a-x,+X",
      "ug+s",
      "+s",
      "+t",
      "o+t",
      "o=rwx",
      "u=",
      "=",
      "g=u-w",
      "u-s",
      "+rwxst",
      "2755",
      "g-s",
      "a-rwx,u+X",
      "u+rw,g-x,o-rwx",
  };
  std::vector<Entry> entries;
  // Six modes, each on a file and a directory, make twelve entries. Mode 0 can still be read back,
  // since lstat needs search permission on the parent only.
  for (const mode_t old : {0644, 0755, 06755, 01000, 0, 02750}) {
    for (const bool directory : {false, true}) {
      // The count of entries so far makes each name unique: 0f, 1d, 2f and so on.
      const fs::path path = scratch.path / (std::to_string(entries.size()) +
                                            (directory ? "d" : "f"));
      if (directory)
        fs::create_directory(path);
      else
        std::ofstream(path) << "x";
      entries.push_back({path, static_cast<mode_t>(old), directory});
    }
  }
  for (const std::string_view word : words) {
    const auto change = parse_chmod_mode(word);
    ASSERT_TRUE(change) << word;
    // The umask matters to symbolic words without a class. +x on 0644 gives 0755 under 022, 0744
    // under 077, and leaves 0644 under 0777, where each x bit is masked.
    for (const mode_t umask : {022, 077, 0, 0777}) {
      // The result has one mode per entry in the order of entries, so index i below pairs them.
      const std::vector<mode_t> made = chmod_results(entries, word, umask);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        char row[80];
        std::snprintf(
            row, sizeof row, "chmod %.20s on %s %04o, umask %03o",
            std::string(word).c_str(), entry.directory ? "directory" : "file",
            static_cast<unsigned>(entry.old), static_cast<unsigned>(umask));
        SCOPED_TRACE(row);
        EXPECT_EQ(changed_mode(*change, entry.old, umask, entry.directory),
                  made[i]);
      }
    }
  }
}

TEST(KitModes, umask_words) {
  const struct {
    std::string_view word;
    std::optional<mode_t> mask;
  } cases[] = {
      {"022", 022},  {"0", 0},      {"777", 0777}, {"0777", 0777},
      {"77", 077},   {"1000", {}},  {"8", {}},     {"", {}},
      {"u=rwx", {}}, {"00022", {}}, {"-022", {}},  {"0x1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    // Comparing optionals tells a mask of 0 from a refusal: "0" must give a value that is zero,
    // "00022" none at all.
    EXPECT_EQ(parse_umask(c.word), c.mask);
  }
}

// Runs body with TZ set to zone, a zone with summer time, so that the
// hours it skips and repeats are met.
template <typename Body>
void in_zone(const char* zone, Body body) {
  const char* old = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer getenv returned.
  const std::string kept = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  // A failing ASSERT in body returns from body alone, so the zone is still put back below.
  body();
  // An unset TZ is unset again, not set to an empty string, which would mean UTC instead of the
  // system's zone.
  if (old)
    setenv("TZ", kept.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(KitModes, touch_stamps_are_what_usr_bin_touch_makes) {
  const ScratchDir scratch;
  const fs::path file = scratch.path / "file";
  std::ofstream(file) << "x";
  const std::string_view stamps[] = {
      "200001010000", "200001010000.59", "200001010000.60", "202302310000",
      "0201010000",   "6901010000",      "6801010000",      "7001010000",
      "01011200",     "202403310230",    "202410270230",    "199912312359.59",
      "12345",        "20000101000",     "200013010000",    "200001010000.5",
      "200001012400", "2000010100000",   "200001010060",    "202402290000",
      "202302290000", "197001010000",    "0101120",         "200001010000.",
  };
  // The shell inherits TZ, so touch and touch_stamp read each stamp in the same zone. In Berlin
  // 202403310230 falls in the skipped hour and 202410270230 in the repeated one.
  in_zone("Europe/Berlin", [&] {
    for (const std::string_view stamp : stamps) {
      SCOPED_TRACE(std::string(stamp));
      const std::string command = "/usr/bin/touch -t '" + std::string(stamp) +
                                  "' '" + file.string() + "' 2>/dev/null";
      // The table holds no expected answers: touch's exit status decides whether a stamp counts as
      // taken.
      const bool taken = std::system(command.c_str()) == 0;
      const auto when = touch_stamp(stamp);
      ASSERT_EQ(when.has_value(), taken);
      // A refused stamp leaves the time of an earlier one on the file, so there is nothing to
      // compare.
      if (!taken) continue;
      struct stat st {};
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      EXPECT_EQ(*when, st.st_mtim.tv_sec);
    }
  });
}

TEST(KitModes, touch_words) {
  // The stamp must be a valid one, as the result is dereferenced unchecked. Expected times are
  // written with the year first: the operand 0611130694 is 11 June 1994, 13:06, so its row has
  // 9406111306.
  const auto stamp = [](std::string_view s) { return *touch_stamp(s); };
  using Names = std::vector<std::string>;
  const struct {
    std::vector<std::string> args;
    bool taken;
    // These defaults let a refused row stop after its false; the fields that follow are compared
    // only for rows that are taken.
    bool access = true, modify = true;
    std::optional<std::time_t> when = {};
    bool t_form = false;
    Names names = {};
    bool no_create = false;
  } cases[] = {
      {{"f"}, true, true, true, {}, false, {"f"}},
      {{"-a", "f"}, true, true, false, {}, false, {"f"}},
      {{"-m", "f"}, true, false, true, {}, false, {"f"}},
      {{"-am", "f"}, true, true, true, {}, false, {"f"}},
      {{"-a", "-m", "f", "g"}, true, true, true, {}, false, {"f", "g"}},
      {{"-c", "f"}, true, true, true, {}, false, {"f"}, true},
      {{"-t", "200001010000", "f", "g"},
       true,
       true,
       true,
       stamp("200001010000"),
       true,
       {"f", "g"}},
      {{"-t200001010000", "f"},
       true,
       true,
       true,
       stamp("200001010000"),
       true,
       {"f"}},
      {{"-mt", "9912312359.30", "f"},
       true,
       false,
       true,
       stamp("199912312359.30"),
       true,
       {"f"}},
      {{"-am", "0611130694", "NAME"},
       true,
       true,
       true,
       stamp("9406111306"),
       false,
       {"NAME"}},
      {{"0611130668", "NAME"},
       true,
       true,
       true,
       stamp("6806111306"),
       false,
       {"NAME"}},
      {{"06111306", "a", "b"},
       true,
       true,
       true,
       stamp("06111306"),
       false,
       {"a", "b"}},
      // One operand is a name, whatever it looks like; so is one after -t.
      {{"0611130694"}, true, true, true, {}, false, {"0611130694"}},
      {{"-t", "200001010000", "0611130694"},
       true,
       true,
       true,
       stamp("200001010000"),
       true,
       {"0611130694"}},
      {{"--", "-f"}, true, true, true, {}, false, {"-f"}},
      {{"-d", "x", "f"}, false},
      {{"-r", "g", "f"}, false},
      {{"--date=x", "f"}, false},
      {{"-t"}, false},
      {{"-t", "bad", "f"}, false},
      {{"-t", "200001010000"}, false},
      {{"1399999999", "f"}, false},
      {{}, false},
      {{"-a"}, false},
      {{"-"}, false},
  };
  for (const auto& c : cases) {
    std::string row;
    for (const std::string& arg : c.args) row += " " + arg;
    SCOPED_TRACE("touch" + row);
    const auto touch = parse_touch(c.args);
    // Among the refusals, 1399999999 before a name is read as a time with month 13, not as a
    // second file name.
    ASSERT_EQ(touch.has_value(), c.taken);
    if (!touch) continue;
    EXPECT_EQ(touch->access, c.access);
    EXPECT_EQ(touch->modify, c.modify);
    EXPECT_EQ(touch->when, c.when);
    EXPECT_EQ(touch->t_form, c.t_form);
    EXPECT_EQ(touch->names, c.names);
    EXPECT_EQ(touch->no_create, c.no_create);
  }
}

}  // namespace
