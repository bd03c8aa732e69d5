// The truth of test and [ ] over literal words and a scratch tree: each
// operator, the rules by argument count, -a over -o, and every way a test
// stays unknown (an unknown word, a name outside or through a link, an
// error a shell would give).
#include "archive/conditions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "textstream/test_files.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// Checks test_truth and test_integer against tables of words and the answers expected of them.
// Most rows go through check, which asks each one twice, as test and as [ with a closing ], so
// both spellings must agree. The string, number and parser cases use a default KitState and look
// at no file. The file cases first build a scratch tree with make_tree, then run within inside,
// because names are looked up relative to the working directory.
constexpr Truth yes = Truth::yes, no = Truth::no, unknown = Truth::unknown;
// A word with no value, not an empty one: -z gives unknown for this and yes for "". The quoted
// "none" in the file rows is the name of a file.
const WordValue none = std::nullopt;

struct Case {
  std::vector<WordValue> args;  // after "test"
  // One answer serves both test and [, as check asks for both.
  Truth truth;
};

// The tree the file cases look at: work is the working directory.
fs::path make_tree(const ScratchDir& scratch) {
  // work lies one level below the scratch folder, so ../outside/secret really exists. An unknown
  // for it then comes from the rule on names, not from a failed lookup.
  const fs::path work = scratch.path / "work";
  fs::create_directories(work / "d");
  fs::create_directories(scratch.path / "outside");
  std::ofstream(work / "f") << "data\n";
  // Opening the stream is enough to create the file, with size 0 for the -s row; f holds five
  // bytes.
  std::ofstream(work / "empty");
  std::ofstream(work / "d" / "inner") << "x";
  std::ofstream(scratch.path / "outside" / "secret") << "x";
  for (const auto& [name, mode] :
       {std::pair{"x", 0755}, std::pair{"ro", 0444}, std::pair{"none", 0}}) {
    // The temporary stream writes and closes within this statement, before the mode is set. With
    // the mode already 0 or 0444, a user other than root could not open the file for writing.
    std::ofstream(work / name) << "#!/bin/sh\n";
    fs::permissions(work / name, static_cast<fs::perms>(mode));
  }
  // Link targets are read from the link's own folder, so "f" is work/f. The four links lead to a
  // file, to nothing, to a folder in the tree and to one outside it.
  fs::create_symlink("f", work / "l");
  fs::create_symlink("missing", work / "dl");
  fs::create_directory_symlink("d", work / "dlk");
  fs::create_directory_symlink(scratch.path / "outside", work / "out");
  // A FIFO exists but is neither a regular file nor a folder, so -e must be yes while -f and -d
  // are no.
  EXPECT_EQ(mkfifo((work / "fifo").c_str(), 0644), 0);
  return work;
}

void check(const std::vector<Case>& cases, const KitState& kit) {
  for (const Case& c : cases) {
    std::string row = "test";
    for (const WordValue& word : c.args)
      row += " " + (word ? "'" + *word + "'" : std::string("<unknown>"));
    // Names the row in a failure message, since all rows share the same two expectations. An
    // unknown word shows as <unknown> without quotes, apart from any literal word.
    SCOPED_TRACE(row);
    EXPECT_EQ(test_truth("test", c.args, kit), c.truth);
    // The row is const, so the closing word goes on a copy. test_truth takes it off again before
    // counting, so both calls follow the rule for the same number of arguments.
    std::vector<WordValue> bracketed = c.args;
    bracketed.emplace_back("]");
    EXPECT_EQ(test_truth("[", bracketed, kit), c.truth);
  }
}

// Rows run from no arguments to four, where the count picks the rule. In "! = x" the middle
// operator is tried before the negation, so "!" is compared with "x" and the answer is no. "x = x
// y" has four words and goes to the parser, which reads three, finds y left over and gives
// unknown.
TEST(Conditions, strings_and_numbers_by_argument_count) {
  const KitState kit;
  check(
      {
          {{}, no},
          {{"x"}, yes},
          {{""}, no},
          {{none}, unknown},
          {{"-f"}, yes},  // one word is a string, whatever it holds
          {{"!"}, yes},
          {{"!", "x"}, no},
          {{"!", ""}, yes},
          {{"!", none}, unknown},
          {{"-n", "x"}, yes},
          {{"-n", ""}, no},
          {{"-z", ""}, yes},
          {{"-z", "x"}, no},
          {{"-z", none}, unknown},
          {{"a", "b"}, unknown},  // an error to a shell
          {{none, "x"}, unknown},
          {{"a", "=", "a"}, yes},
          {{"a", "=", "b"}, no},
          {{"a", "!=", "b"}, yes},
          {{"", "!=", ""}, no},
          {{none, "=", "a"}, unknown},
          {{"a", none, "b"}, unknown},
          {{"!", "=", "x"}, no},  // = is the operator, ! its left word
          {{"=", "=", "="}, yes},
          {{"1", "-eq", "1"}, yes},
          {{" 1\t", "-eq", "1"}, yes},
          {{"+1", "-eq", "1"}, yes},
          {{"-1", "-lt", "0"}, yes},
          {{"2", "-gt", "10"}, no},
          {{"1", "-le", "1"}, yes},
          {{"1", "-ge", "2"}, no},
          {{"1", "-ne", "2"}, yes},
          {{"007", "-eq", "7"}, yes},
          {{"a", "-eq", "1"}, unknown},
          {{"1.5", "-eq", "1"}, unknown},
          {{"", "-eq", "0"}, unknown},
          {{"+-1", "-eq", "-1"}, unknown},
          {{"99999999999999999999", "-gt", "1"}, unknown},
          {{none, "-eq", "1"}, unknown},
          {{"a", "-nt", "b"}, unknown},
          {{"a", "==", "a"}, unknown},
          {{"!", "-z", ""}, no},
          {{"!", "-z", none}, unknown},
          {{"(", "x", ")"}, yes},
          {{"(", "", ")"}, no},
          {{"x", "-a", ""}, no},
          {{"x", "-o", ""}, yes},
          {{"!", "a", "=", "a"}, no},
          {{"(", "!", "x", ")"}, no},
          {{"x", "=", "x", "y"}, unknown},
      },
      kit);
}

// The first row is yes or (no and no), which is yes; read strictly from left to right it would be
// (yes or no) and no, which is no. A ! covers just the primary after it, so "! a = a -o b = b" is
// no or yes, which is yes.
TEST(Conditions, longer_lists_bind_and_before_or) {
  const KitState kit;
  check(
      {
          {{"a", "=", "a", "-o", "x", "=", "y", "-a", "b", "=", "c"}, yes},
          {{"x", "=", "y", "-a", "b", "=", "c", "-o", "a", "=", "a"}, yes},
          {{"a", "=", "a", "-a", "x", "=", "y", "-o", "b", "=", "c"}, no},
          {{"!", "a", "=", "a", "-o", "b", "=", "b"}, yes},
          {{"!", "(", "a", "=", "a", "-o", "b", "=", "b", ")"}, no},
          {{"!", "!", "a", "=", "a", "-a", "x"}, yes},
          {{"-n", "x", "-a", "-z", ""}, yes},
          {{"-n", "x", "-a", "-z", "y"}, no},
          // An unknown part is outweighed where the other part decides.
          {{"x", "=", none, "-o", "a", "=", "a"}, yes},
          {{"x", "!=", none, "-a", "a", "=", "b"}, no},
          {{"x", "=", none, "-a", "a", "=", "a"}, unknown},
          // A shell's error is not, nor a word that may be an operator.
          {{none, "=", "x", "-o", "a", "=", "a"}, unknown},
          {{"1", "-eq", none, "-o", "a", "=", "a"}, unknown},
          {{"a", "-eq", "1", "-o", "a", "=", "a"}, unknown},
          {{"a", "=", "a", "-o", "x", "-nt", "y"}, unknown},
          {{"a", "=", "a", "-o", none, "x", "y"}, unknown},
          {{"(", "a", "=", "a", "-o", "b"}, unknown},
          {{"a", "=", "a", "-a", "b", "c"}, unknown},
          {{"a", "=", "a", "-a"}, unknown},
      },
      kit);
}

TEST(Conditions, depth_and_length_are_bounded) {
  const KitState kit;
  std::vector<WordValue> deep, shallow;
  // 65 parentheses are one more than the limit of 64. The list has 65 + 3 + 65 = 133 words, well
  // below 1024, so it is the depth that makes the answer unknown.
  for (std::size_t i = 0; i < k_max_test_depth + 1; ++i) deep.emplace_back("(");
  deep.insert(deep.end(), {"a", "=", "a"});
  for (std::size_t i = 0; i < k_max_test_depth + 1; ++i) deep.emplace_back(")");
  EXPECT_EQ(test_truth("test", deep, kit), unknown);
  // The same shape at depth 10 gives yes, which shows that nesting itself is read.
  for (int i = 0; i < 10; ++i) shallow.emplace_back("(");
  shallow.insert(shallow.end(), {"a", "=", "a"});
  for (int i = 0; i < 10; ++i) shallow.emplace_back(")");
  EXPECT_EQ(test_truth("test", shallow, kit), yes);
  std::vector<WordValue> long_list{"x"};
  // This makes 1 + 2 * 1024 = 2049 words. Each part is true, so without the limit on length the
  // answer would be yes.
  for (std::size_t i = 0; i < k_max_test_args; ++i)
    long_list.insert(long_list.end(), {"-a", "x"});
  EXPECT_EQ(test_truth("test", long_list, kit), unknown);
}

TEST(Conditions, a_bracket_needs_its_closing_word) {
  const KitState kit;
  const std::vector<WordValue> open{"-n", "x"};
  EXPECT_EQ(test_truth("[", open, kit), unknown);
  // The last word might expand to "]" or to something else, so it does not count as the closing
  // word.
  const std::vector<WordValue> closed_by_unknown{"-n", "x", none};
  EXPECT_EQ(test_truth("[", closed_by_unknown, kit), unknown);
  // With the "]" taken off no arguments remain, and an empty test is false.
  const std::vector<WordValue> lone{"]"};
  EXPECT_EQ(test_truth("[", lone, kit), no);
  EXPECT_EQ(test_truth("expr", open, kit), unknown);
}

TEST(Conditions, files_by_lstat_beneath_the_working_directory) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  // The default folder is the working directory itself, so operands are looked up directly in
  // work.
  const KitState kit;
  inside(work, [&] {
    // "f/" keeps its slash for the lookup, which fails because f is no folder, hence no. "d/../f"
    // would lead to f, yet any ".." is refused by name. The NUL row gives its length of 3, since a
    // plain literal would end at the NUL. An unknown file part still yields to a yes beside -o,
    // but not to a yes beside -a.
    check(
        {
            {{"-f", "f"}, yes},
            {{"-f", "d"}, no},
            {{"-d", "d"}, yes},
            {{"-d", "f"}, no},
            {{"-e", "f"}, yes},
            {{"-e", "missing"}, no},
            {{"-f", "missing"}, no},
            {{"-f", "d/missing"}, no},
            {{"-f", "missing/f"}, no},
            {{"-s", "f"}, yes},
            {{"-s", "empty"}, no},
            {{"-f", "./f"}, yes},
            {{"-f", "d/inner"}, yes},
            {{"-d", "."}, yes},
            {{"-d", "d/"}, yes},
            {{"-f", "f/"}, no},
            {{"-e", "f/inner"}, no},
            {{"-f", ""}, no},
            {{"-e", ""}, no},
            {{"-e", "fifo"}, yes},
            {{"-f", "fifo"}, no},
            {{"-d", "fifo"}, no},
            // A link is looked at itself.
            {{"-h", "l"}, yes},
            {{"-L", "l"}, yes},
            {{"-h", "f"}, no},
            {{"-L", "missing"}, no},
            {{"-f", "l"}, no},
            {{"-d", "dlk"}, no},
            {{"-e", "l"}, yes},
            {{"-e", "dl"}, yes},
            {{"-s", "l"}, unknown},
            {{"-r", "l"}, unknown},
            {{"-x", "l"}, unknown},
            // Never through one, never out.
            {{"-f", "dlk/inner"}, unknown},
            {{"-d", "dlk/"}, unknown},
            {{"-e", "out/secret"}, unknown},
            {{"-f", "/etc/passwd"}, unknown},
            {{"-f", "../outside/secret"}, unknown},
            {{"-f", "d/../f"}, unknown},
            {{"-f", std::string("f\0x", 3)}, unknown},
            {{"-f", none}, unknown},
            {{"-p", "fifo"}, unknown},
            {{"-f", "missing", "-o", "-d", "d"}, yes},
            {{"-f", "f", "-a", "-d", "f"}, no},
            {{"-f", "/etc/passwd", "-o", "-f", "f"}, yes},
            {{"-f", "/etc/passwd", "-a", "-f", "f"}, unknown},
            {{"!", "-f", "f"}, no},
            {{"-x", "x"}, yes},
            {{"-x", "f"}, no},
            {{"-x", "none"}, no},
            {{"-x", "d"}, yes},
            {{"-r", "f"}, yes},
            {{"-w", "x"}, yes},
        },
        kit);
    // access(2)'s rules: root reads and writes whatever is there.
    const bool root = geteuid() == 0;
    // For the owner, mode 0 grants nothing and 0444 grants reading alone, so three answers depend
    // on who runs the test. -x on "none" can stay in the table above: even root needs one execute
    // bit on a regular file.
    check(
        {
            {{"-r", "none"}, root ? yes : no},
            {{"-w", "none"}, root ? yes : no},
            {{"-w", "ro"}, root ? yes : no},
            {{"-r", "ro"}, yes},
        },
        kit);
  });
}

TEST(Conditions, file_names_are_in_the_kits_folder) {
  const ScratchDir scratch;
  const fs::path work = make_tree(scratch);
  inside(work, [&] {
    KitState in_d;
    // Operands now start from d: "inner" is found as d/inner, while "f" becomes d/f, which does
    // not exist, although work/f does.
    in_d.folder.parts = {"d"};
    check({{{"-f", "inner"}, yes}, {{"-f", "f"}, no}, {{"-d", "."}, yes}},
          in_d);
    KitState above;
    // A folder above the working directory makes file operands unknown, but a string test such as
    // -n needs no folder and is still told.
    above.folder.up = 1;
    check({{{"-f", "f"}, unknown}, {{"-n", "x"}, yes}}, above);
    KitState lost;
    // A lost folder has the same effect on a file operand, even with no step upwards.
    lost.folder.lost = true;
    check({{{"-e", "f"}, unknown}}, lost);
  });
}

TEST(Conditions, test_integer_takes_what_test_takes) {
  const struct {
    std::string_view word;
    // Empty braces in the rows mean no number, which is not the same as 0.
    std::optional<long long> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+42", 42},
      {" 7 ", 7},
      {"\t-3\n", -3},
      {"", {}},
      {" ", {}},
      {"+", {}},
      {"-", {}},
      {"1 2", {}},
      {"0x10", {}},
      {"1e3", {}},
      {"--1", {}},
      {"+-1", {}},
      {"++1", {}},
      {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", {}},
  };
  // "0x10" and "1e3" begin with digits, but parsing stops at the letter and leftover text gives
  // none. The last two rows lie on either side of the largest long long.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    // Compares presence as well as value, so a 0 returned in place of none would fail.
    EXPECT_EQ(test_integer(c.word), c.value);
  }
}

}  // namespace
