// The rules that decide which members are created.
#include <gtest/gtest.h>

#include "archive/archive.h"

// A name is refused for a leading slash or for a component that is exactly two dots, so ..readme,
// a/..b/c and ... all pass. Only / parts components, which leaves ..\x as one plain name. Depth is
// not netted out: a/../b stays inside its directory and is refused all the same.
TEST(NameSafety, absolute_names_and_parent_components_are_refused) {
  const struct {
    const char* name;
    NameSafety safety;
  } cases[] = {
      {"readme", NameSafety::safe},
      {"sub/readme", NameSafety::safe},
      {"./readme", NameSafety::safe},
      {"..readme", NameSafety::safe},
      {"readme..", NameSafety::safe},
      {"a/..b/c", NameSafety::safe},
      {"...", NameSafety::safe},
      {"..\\x", NameSafety::safe},
      {"", NameSafety::safe},
      {"/etc/passwd", NameSafety::absolute},
      {"//x", NameSafety::absolute},
      {"/", NameSafety::absolute},
      {"..", NameSafety::parent_component},
      {"../x", NameSafety::parent_component},
      {"a/../b", NameSafety::parent_component},
      {"a/..", NameSafety::parent_component},
      {"a//../b", NameSafety::parent_component},
      {"a/b/../../..", NameSafety::parent_component},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_safety(c.name), c.safety);
  }
}

TEST(Selected, whole_names_case_sensitive_and_nothing_when_empty) {
  RunSettings settings;
  // Fresh settings select nothing, so a caller that takes an empty selection to mean every member
  // has to test for that itself.
  EXPECT_EQ(selected(settings, "a"), 0);
  settings.selnames = {"notes.txt", "b"};
  settings.selcount = 2;
  const struct {
    const char* name;
    int result;
  } cases[] = {{"notes.txt", 1}, {"b", 1},  {"B", 0},
               {"notes", 0},     {"bb", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selected(settings, c.name), c.result);
  }
}
