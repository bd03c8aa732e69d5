// A kit's folders, variables, links and copies, followed line by line.
#include "archive/flow.h"

#include <gtest/gtest.h>

namespace {

// The kit's state after the lines, and the path of each name given last.
std::string path_after(const std::vector<std::string>& lines,
                       std::string_view word) {
  KitState kit;
  // This stands for /tmp/scratch; a cd that has climbed out comes back in by naming these
  // components again.
  kit.home = {"tmp", "scratch"};
  // The lines share one state, so each sees the folder and variables left by those before it; the
  // steps returned do not matter here.
  for (const std::string& line : lines) (void)follow_line(kit, line);
  const MemberPath member = member_path(kit, word);
  switch (member.fault) {
    case MemberPath::Fault::expands:
      return "(expands)";
    case MemberPath::Fault::outside:
      return "(outside)";
    case MemberPath::Fault::none:
      break;
  }
  return member.path;
}

TEST(Flow, cd_lines_move_the_members_beneath_the_working_directory) {
  const struct {
    std::vector<std::string> lines;
    // After cd .., cd other and cd ../scratch/lib the folder goes to /tmp, /tmp/other and
    // /tmp/scratch/lib, which is beneath the working directory again, so f lands at lib/f.
    const char* path;
  } cases[] = {
      {{}, "f"},
      {{"cd lib"}, "lib/f"},
      {{"cd 'lib'", "  cd sub"}, "lib/sub/f"},
      {{"cd lib/sub", "cd .."}, "lib/f"},
      {{"cd lib", "cd ..", "cd main"}, "main/f"},
      {{"if test -d lib; then cd lib; fi"}, "lib/f"},
      {{"then", "\tcd lib"}, "lib/f"},
      {{"cd ./a//b/."}, "a/b/f"},
      {{"d=src", "cd $d"}, "src/f"},
      // A cd that leaves, and the ways back in and not; the working
      // directory is /tmp/scratch.
      {{"cd .."}, "(outside)"},
      {{"cd ..", "cd scratch"}, "f"},
      {{"cd ..", "cd other"}, "(outside)"},
      {{"cd ..", "cd other", "cd ../scratch/lib"}, "lib/f"},
      {{"cd lib", "cd ../.."}, "(outside)"},
      {{"cd ../lib"}, "(outside)"},
      {{"cd ../../../../tmp/scratch"}, "f"},
      {{"cd a", "cd ../b"}, "b/f"},
      {{"cd /tmp"}, "(outside)"},
      {{"cd /tmp", "cd scratch/lib"}, "lib/f"},
      {{"cd /tmp/scratch/lib"}, "lib/f"},
      {{"cd /tmp/scratch/../x"}, "(outside)"},
      {{"cd /"}, "(outside)"},
      {{"cd", "cd /tmp/scratch"}, "(outside)"},
      {{"cd -"}, "(outside)"},
      {{"cd $nowhere"}, "(outside)"},
      // What a subshell does or a cd that a shell refuses changes nothing.
      {{"(cd lib; make)"}, "f"},
      {{"cd a b"}, "f"},
      {{"echo cd lib"}, "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    EXPECT_EQ(path_after(c.lines, "f"), c.path);
  }
}

TEST(Flow, variables_name_members_and_anything_unknown_is_refused) {
  const struct {
    std::vector<std::string> lines;
    const char* word;
    // An unknown value takes the old one away: after f=README and f=$(ls), $f is refused rather
    // than read as README.
    const char* path;
  } cases[] = {
      {{"filename=README"}, "$filename", "README"},
      {{"filename='READ ME'"}, "\"$filename\"", "READ ME"},
      {{"f=\"a.c\""}, "${f}", "a.c"},
      {{"d=lib f=x.c"}, "$d/$f", "lib/x.c"},
      {{"d=lib", "f=$d/x.c"}, "$f", "lib/x.c"},
      {{"f=one", "f=two"}, "$f", "two"},
      {{"f=README"}, "'$f'", "$f"},
      {{}, "$filename", "(expands)"},
      {{"f=README"}, "$g", "(expands)"},
      {{"f=`ls`"}, "$f", "(expands)"},
      {{"f=README", "f=$(ls)"}, "$f", "(expands)"},
      // Only a line of assignments assigns; one before a command does not.
      {{"f=README make"}, "$f", "(expands)"},
      {{"echo f=README"}, "$f", "(expands)"},
      {{}, "`name`", "(expands)"},
      {{}, "$0", "(expands)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << testing::PrintToString(c.lines) << " " << c.word);
    EXPECT_EQ(path_after(c.lines, c.word), c.path);
  }
  // Each archive starts afresh.
  KitState kit;
  (void)follow_line(kit, "cd lib");
  (void)follow_line(kit, "f=x");
  remember(kit, "a");
  start_kit(kit);
  EXPECT_EQ(member_path(kit, "f").path, "f");
  EXPECT_EQ(member_path(kit, "$f").fault, MemberPath::Fault::expands);
  // Members made belong to the run, so start_kit must keep them while it clears the folder and the
  // variables.
  EXPECT_TRUE(kit.made.contains("a"));
}

TEST(Flow, opening_lines_as_a_shell_reads_them) {
  const struct {
    const char* line;
    // The target keeps its quotes because member_path expands the word later; the end marker has
    // lost them. Operators inside quotes do not count, and 2>> redirects another descriptor, so it
    // sets neither target nor append.
    const char* target;
    bool append;
    const char* endmarker;
    bool strip_tabs;
  } cases[] = {
      {"sed 's/^X//' > 'a b' << 'END'", "'a b'", false, "END", false},
      {"sed 's/^X//' << 'EOF' > $filename", "$filename", false, "EOF", false},
      {"cat >> part.c <<-\\EOF", "part.c", true, "EOF", true},
      {"cat <<- 'E' >| f", "f", false, "E", true},
      {"cat > f << ''", "f", false, "", false},
      {"sed 's/>/</' > f << E", "f", false, "E", false},
      {"cat 2>>err > f << E", "f", false, "E", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ShellOpening opening = shell_opening(c.line);
    EXPECT_EQ(opening.target, c.target);
    EXPECT_EQ(opening.append, c.append);
    EXPECT_EQ(opening.endmarker, c.endmarker);
    EXPECT_EQ(opening.strip_tabs, c.strip_tabs);
  }
  EXPECT_EQ(shell_opening("sed 's/^X//' << E | decoder").target, std::nullopt);
  EXPECT_EQ(shell_opening("cat > f").endmarker, std::nullopt);
}

TEST(Flow, links_and_copies_of_members_made_and_here_documents) {
  KitState kit;
  // Members are remembered by their path from the working directory, so after cd lib the name a.c
  // must be joined to the folder before it is looked up.
  remember(kit, "lib/a.c");
  (void)follow_line(kit, "cd lib");
  FlowStep step = follow_line(kit, "ln a.c b.c");
  ASSERT_TRUE(step.copy);
  EXPECT_EQ(step.copy->from_path, "lib/a.c");
  EXPECT_EQ(step.copy->to_path, "lib/b.c");
  EXPECT_EQ(step.copy->to_name, "b.c");
  // The assignment takes effect before the words of cp are expanded, so $f is already a.c.
  EXPECT_TRUE(follow_line(kit, "f=a.c; cp $f sub/c.c").copy);
  for (const char* line :
       {"ln -s a.c b.c", "cp x.c b.c", "ln a.c", "mv a.c b", "cp a.c b.c d",
        "cp a.c $unknown", "cp /lib/a.c b.c"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(follow_line(kit, line).copy);
  }
  step = follow_line(kit, "md5sum -c <<- 'SHAR_EOF' >/dev/null 2>&1");
  EXPECT_EQ(step.endmarker, "SHAR_EOF");
  EXPECT_TRUE(step.strip_tabs);
  EXPECT_EQ(follow_line(kit, "echo '<< E'").endmarker, std::nullopt);
  // Past the members a run remembers, a copy's source cannot be told.
  for (std::size_t i = kit.made.size(); i <= k_max_remembered; ++i)
    remember(kit, "m" + std::to_string(i));
  // With lib/a.c in the set, 65535 more paths fill it; the last call, with i at 65536, finds it
  // full and sets forgetting.
  EXPECT_TRUE(kit.forgetting);
  EXPECT_EQ(kit.made.size(), k_max_remembered);
  // The same source gave no copy above, while the set was complete. Now x.c could have been made
  // and forgotten, so the copy comes back marked as not remembered.
  step = follow_line(kit, "cp x.c y.c");
  ASSERT_TRUE(step.copy);
  EXPECT_FALSE(step.copy->remembered);
  EXPECT_TRUE(follow_line(kit, "cp a.c y.c").copy->remembered);
}

TEST(Flow, the_paths_remembered_are_bounded_in_bytes_too) {
  KitState kit;
  const std::string deep(1024 * 1024, 'd');
  // The last letter keeps the paths distinct, at 1048577 bytes each. Fifteen take 15728655 bytes;
  // a sixteenth would pass the bound of 16777216, so it is left out and ends the loop.
  for (char c = 'a'; !kit.forgetting; ++c) remember(kit, deep + c);
  EXPECT_LE(kit.made_bytes, k_max_remembered_bytes);
  EXPECT_EQ(kit.made.size(), k_max_remembered_bytes / (deep.size() + 1));
  // A path left out for its size does not close the set: a shorter one that still fits is kept.
  remember(kit, "short");
  EXPECT_TRUE(kit.made.contains("short"));
}

}  // namespace
