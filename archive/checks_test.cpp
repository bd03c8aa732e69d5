// The size and md5 checks of kits, in the forms kit makers wrote them.
#include "archive/checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace {

// What the lines after the member say of it, as "size N", "md5 D" or
// "nothing" for each line that says something.
std::string said(const std::vector<std::string>& lines,
                 const std::string& path = "file",
                 const std::vector<std::string>& before = {}) {
  KitState kit;
  // The earlier lines go through follow_line first, so that a cd or an assignment is in kit before
  // the window opens. The lines under test do not: a name they assign reaches read_check only
  // through window.holders.
  for (const std::string& line : before) (void)follow_line(kit, line);
  // One window serves all the lines, since holders, in_case and md5_named carry from line to line.
  // With a new window for each, "set `wc -c file`" would be forgotten before "test $1 -ne 1425".
  CheckWindow window;
  open_window(window, path);
  std::string out;
  for (const std::string& line : lines) {
    const KitSays says = read_check(window, line, kit);
    // Each finding ends in a semicolon, so "size 1425;" also proves that no second size followed.
    if (says.kind == KitSays::Kind::size)
      out += "size " + std::to_string(says.size) + ";";
    if (says.kind == KitSays::Kind::md5) out += "md5 " + says.md5 + ";";
  }
  return out.empty() ? "nothing" : out;
}

// For "    1425 file" number_in trims the blanks, reads 1425 and accepts the rest because it
// begins with a blank. With "*1425*" as the first case pattern no number is read, and in_case is
// already cleared, so the "1425)" after it counts for nothing. Of two checks the first wins,
// because size_read ends the search.
TEST(Checks, size_checks_in_the_forms_of_kit_makers) {
  const struct {
    std::vector<std::string> lines;
    const char* says;
  } cases[] = {
      {{"if test 1425 -ne `wc -c <'file'`; then",
        "    echo shar: \\\"'file'\\\" unpacked with wrong size!", "fi"},
       "size 1425;"},
      {{"if [ `wc -c < file` != 1425 ]; then echo bad; fi"}, "size 1425;"},
      {{"test 1425 -eq \"`LC_ALL=C wc -c < 'file'`\" || echo bad"},
       "size 1425;"},
      {{"if test \"`wc -c < file`\" != \"    1425\""}, "size 1425;"},
      {{"if test \"`wc -c file`\" != \"    1425 file\""}, "size 1425;"},
      {{"if test 1425 != `cat file | wc -c`"}, "size 1425;"},
      {{"test $(wc -c < \"file\") -ne 1425 && echo bad"}, "size 1425;"},
      {{"set `wc -c file`;Sum=$1", "if test \"$Sum\" != \"1425\""},
       "size 1425;"},
      {{"set `wc -c file`", "if test $1 -ne 1425"}, "size 1425;"},
      {{"shar_count=\"`LC_ALL=C wc -c < 'file'`\"",
        "test 1425 -eq \"$shar_count\" ||",
        "  echo 'file': 'original size' '1425,' 'current size' "
        "\"$shar_count!\""},
       "size 1425;"},
      {{"size=`wc -c < file`", "if [ ${size} -ne 1425 ]"}, "size 1425;"},
      {{"case `wc -c < file` in", "1425) ;;", "*) echo bad ;;", "esac"},
       "size 1425;"},
      {{"case \"`wc -c < file`\" in", "  \"    1425\") ;;", "esac"},
       "size 1425;"},
      {{"case `wc -c < file` in 1425) ;; *) echo bad;; esac"}, "size 1425;"},
      {{"test 1425 -ne `wc -c <'file'`", "test 99 -ne `wc -c <'file'`"},
       "size 1425;"},
      // Checks of another file, or no number to compare with.
      {{"if test 1425 -ne `wc -c <'other'`"}, "nothing"},
      {{"wc -c file", "echo 1425"}, "nothing"},
      {{"if test `wc -c < file` -ne $expected"}, "nothing"},
      {{"if test `wc -l < file` -ne 12"}, "nothing"},
      {{"case `wc -c < file` in", "*1425*) ;;", "1425) ;;"}, "nothing"},
      {{"echo test 1425 -ne `wc -c <file`"}, "nothing"},
      {{"set `wc -c other`", "if test $1 -ne 1425"}, "nothing"},
  };
  for (const auto& c : cases) {
    // All cases share one expectation, so the trace is what tells which lines failed.
    SCOPED_TRACE(testing::PrintToString(c.lines));
    EXPECT_EQ(said(c.lines), c.says);
  }
}

TEST(Checks, names_resolve_in_the_kits_folder_and_through_its_variables) {
  // The name is joined to the kit's folder before it is compared: after "cd lib", x.c becomes
  // lib/x.c, the window's path.
  EXPECT_EQ(said({"test 7 -ne `wc -c < x.c`"}, "lib/x.c", {"cd lib"}),
            "size 7;");
  EXPECT_EQ(said({"test 7 -ne `wc -c < lib/x.c`"}, "lib/x.c"), "size 7;");
  EXPECT_EQ(said({"test 7 -ne `wc -c < $f`"}, "x.c", {"f=x.c"}), "size 7;");
  // Only f was assigned, so $g does not lead to x.c and the count is not taken as the member's.
  EXPECT_EQ(said({"test 7 -ne `wc -c < $g`"}, "x.c", {"f=x.c"}), "nothing");
}

TEST(Checks, an_md5sum_here_document_gives_the_digest) {
  const std::string digest = "d41d8cd98f00b204e9800998ecf8427e";
  const std::string upper = "D41D8CD98F00B204E9800998ECF8427E";
  EXPECT_EQ(said({"md5sum -c << SHAR_EOF >/dev/null 2>&1", digest + "  file",
                  "SHAR_EOF"}),
            "md5 " + digest + ";");
  // The first line sets md5_named through the capitals of MD5SUM, the second leaves it set, and
  // the third gives the digest in lower case.
  EXPECT_EQ(said({"  ${MD5SUM} -c >/dev/null 2>&1 || echo failed",
                  ") << \\SHAR_EOF", upper + " *file"}),
            "md5 " + digest + ";");
  // No md5 command before it, another name, a short digest.
  EXPECT_EQ(said({digest + "  file"}), "nothing");
  EXPECT_EQ(said({"md5sum -c << E", digest + "  other"}), "nothing");
  // With 31 digits the name's first letter falls where the blank or '*' must be, so the line is
  // refused.
  EXPECT_EQ(said({"md5sum -c << E", digest.substr(1) + "  file"}), "nothing");
  // Nothing is read once the window is closed.
  CheckWindow window;
  open_window(window, "file");
  // Closing empties the path, and read_check returns at once on an empty path; otherwise this line
  // would give size 1.
  close_window(window);
  EXPECT_EQ(read_check(window, "test 1 -ne `wc -c <file`", KitState{}).kind,
            KitSays::Kind::nothing);
}

TEST(Checks, file_md5_is_the_digest_of_the_bytes_read) {
  char path[] = "/tmp/arcpry_md5.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc\r\n", 5), 5);
  close(fd);
  // md5("abc\r\n") and md5("abc\n"): the text stream drops the CR.
  EXPECT_EQ(file_md5(path, StreamMode::binary),
            "c13b6afecf97ea6b38d21a8f5167fa1e");
  EXPECT_EQ(file_md5(path, StreamMode::text),
            "0bee89b07a248e27c83fc3d5951213c1");
  std::remove(path);
  // With the file removed it cannot be opened, which gives no digest rather than that of no bytes.
  EXPECT_EQ(file_md5(path, StreamMode::binary), std::nullopt);
}

}  // namespace
