// Created files held together: all go into place or none, over links and
// files alike, and hundreds of them cost one directory descriptor.
#include "textstream/held_outputs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

#include "textstream/test_files.h"
#include "textstream/textstream.h"

namespace fs = std::filesystem;
using namespace test_files;

// Held files go into place together, each over what was there, or not at
// all: a name that cannot be replaced at the end leaves every old file.
TEST(HeldOutputs, go_into_place_all_together_or_none) {
  ScratchDir scratch;
  const auto name = [&](int i) {
    return scratch.path / ("part" + std::to_string(i));
  };
  constexpr int k_parts = 300;
  for (const bool blocked : {true, false}) {
    SCOPED_TRACE(blocked ? "last name blocked" : "all free");
    for (int i = 0; i < k_parts; i += 2) std::ofstream(name(i)) << "old";
    fs::remove(name(1));
    fs::create_symlink(name(0), name(1));  // a link is replaced as a name
    HeldOutputs held;
    const auto open_before = std::distance(
        fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    for (int i = 0; i < k_parts; ++i) {
      OutStream out;
      ASSERT_TRUE(create_output(out, name(i).string(), user_path(name(i))));
      write_text(out, "new " + std::to_string(i));
      ASSERT_TRUE(hold_output(out, held));
    }
    const auto open_after = std::distance(
        fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    EXPECT_LE(open_after - open_before, 1);  // one directory, one descriptor
    EXPECT_EQ(file_bytes(name(0)), "old");
    EXPECT_EQ(scratch.temporaries(scratch.path).size(), k_parts + 0u);
    if (blocked) {
      fs::remove(name(k_parts - 1));
      fs::create_directory(name(k_parts - 1));
    }
    std::string failed;
    errno = 0;
    EXPECT_EQ(commit_held_outputs(held, failed), !blocked);
    EXPECT_TRUE(held.files.empty());
    EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
    if (blocked) {
      EXPECT_EQ(errno, EISDIR);
      EXPECT_EQ(failed, name(k_parts - 1).filename());
      for (int i = 0; i < k_parts - 1; i += 2)
        EXPECT_EQ(file_bytes(name(i)), "old") << i;
      EXPECT_TRUE(fs::is_symlink(name(1)));
      EXPECT_FALSE(fs::exists(name(3)));
      fs::remove(name(k_parts - 1));
    } else {
      for (int i = 0; i < k_parts; ++i)
        EXPECT_EQ(file_bytes(name(i)), "new " + std::to_string(i)) << i;
      EXPECT_FALSE(fs::is_symlink(name(1)));
    }
  }
  {
    HeldOutputs held;  // dropped uncommitted: nothing goes into place
    OutStream out;
    ASSERT_TRUE(create_output(out, name(0).string(), user_path(name(0))));
    write_text(out, "dropped");
    ASSERT_TRUE(hold_output(out, held));
  }
  EXPECT_EQ(file_bytes(name(0)), "new 0");
  EXPECT_TRUE(scratch.temporaries(scratch.path).empty());
}
