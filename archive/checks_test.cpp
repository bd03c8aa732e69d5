// The size and md5 checks and wc tables of kits, in the forms kit makers
// wrote them, and the reading of a member for a check.
#include "archive/checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "archive/check_documents.h"
#include "archive/member_measure.h"

namespace {

std::string shown(const KitSays& says) {
  switch (says.kind) {
    case KitSays::Kind::size:
      return "size " + std::to_string(says.size) + " " + says.path + ";";
    case KitSays::Kind::md5:
      return "md5 " + says.md5 + " " + says.path + ";";
    case KitSays::Kind::counts:
      break;
  }
  return "counts " + std::to_string(says.lines) + " " +
         std::to_string(says.words) + " " + std::to_string(says.size) + " " +
         says.path + ";";
}

// What the lines say, as "size N PATH;", "md5 D PATH;" or "counts L W B
// PATH;" for each thing said, or "nothing". The lines are read as a shell
// reads them: the kit's flow followed after each line, and the body of a
// here-document that a line opens heard as its command's data.
std::string said(const std::vector<std::string>& lines,
                 const std::vector<std::string>& before = {}) {
  KitState kit;
  for (const std::string& line : before) (void)follow_line(kit, line);
  CheckReader reader;
  std::string out;
  std::optional<std::string> marker;
  for (const std::string& line : lines) {
    if (marker) {
      if (line == *marker) {
        end_body(reader);
        marker.reset();
      } else if (const auto says = read_body_line(reader, line, kit)) {
        out += shown(*says);
      }
      continue;
    }
    for (const KitSays& says : read_check(reader, line, kit))
      out += shown(says);
    (void)follow_line(kit, line);
    if (const auto document = fed_document(line)) {
      start_body(reader, document->command, kit);
      marker = document->endmarker;
    }
  }
  return out.empty() ? "nothing" : out;
}

TEST(Checks, size_checks_in_the_forms_of_kit_makers) {
  const struct {
    std::vector<std::string> lines;
    const char* says;
  } cases[] = {
      {{"if test 1425 -ne `wc -c <'file'`; then",
        "    echo shar: \\\"'file'\\\" unpacked with wrong size!", "fi"},
       "size 1425 file;"},
      {{"if [ `wc -c < file` != 1425 ]; then echo bad; fi"}, "size 1425 file;"},
      {{"test 1425 -eq \"`LC_ALL=C wc -c < 'file'`\" || echo bad"},
       "size 1425 file;"},
      {{"if test \"`wc -c < file`\" != \"    1425\""}, "size 1425 file;"},
      {{"if test \"`wc -c file`\" != \"    1425 file\""}, "size 1425 file;"},
      {{"if test 1425 != `cat file | wc -c`"}, "size 1425 file;"},
      {{"test $(wc -c < \"file\") -ne 1425 && echo bad"}, "size 1425 file;"},
      {{"test `wc -c < file | tr -d ' '` -ne 1425"}, "size 1425 file;"},
      {{"set `wc -c file`;Sum=$1", "if test \"$Sum\" != \"1425\""},
       "size 1425 file;"},
      {{"set `wc -c file`", "if test $1 -ne 1425"}, "size 1425 file;"},
      {{"shar_count=\"`LC_ALL=C wc -c < 'file'`\"",
        "test 1425 -eq \"$shar_count\" ||",
        "  echo 'file': 'original size' '1425,' 'current size' "
        "\"$shar_count!\""},
       "size 1425 file;"},
      {{"size=`wc -c < file`", "if [ ${size} -ne 1425 ]"}, "size 1425 file;"},
      {{"case `wc -c < file` in", "1425) ;;", "*) echo bad ;;", "esac"},
       "size 1425 file;"},
      {{"case \"`wc -c < file`\" in", "  \"    1425\") ;;", "esac"},
       "size 1425 file;"},
      {{"case `wc -c < file` in 1425) ;; *) echo bad;; esac"},
       "size 1425 file;"},
      // The count through a variable the kit set to a number.
      {{"EXPECT=1425", "if test $EXPECT -ne `wc -c < file`; then"},
       "size 1425 file;"},
      {{"EXPECT=1425; if test \"$EXPECT\" -ne `wc -c < file`; then"},
       "size 1425 file;"},
      // The count an awk line prints, and the test around it: each says it.
      {{"wc -c file | awk '{print \"Got \" $1 \", Expected \" 1425}'"},
       "size 1425 file;"},
      {{"if test 1425 -ne `wc -c < file`", "then",
        "  wc -c < file | awk '{print \"Got \" $1 \", Expected \" 1425}'",
        "fi"},
       "size 1425 file;size 1425 file;"},
      // Two checks of one file are two checks.
      {{"test 1425 -ne `wc -c <'file'`", "test 99 -ne `wc -c <'file'`"},
       "size 1425 file;size 99 file;"},
      {{"test 1 -ne `wc -c < a` || test 2 -ne `wc -c < b`"},
       "size 1 a;size 2 b;"},
      // No number to compare with, no count, or no test.
      {{"wc -c file", "echo 1425"}, "nothing"},
      {{"if test `wc -c < file` -ne $expected"}, "nothing"},
      {{"EXPECT=`cat n`", "if test `wc -c < file` -ne $EXPECT"}, "nothing"},
      {{"EXPECT=1425", "EXPECT=x", "if test `wc -c < file` -ne $EXPECT"},
       "nothing"},
      {{"if test `wc -l < file` -ne 12"}, "nothing"},
      {{"case `wc -c < file` in", "*1425*) ;;", "1425) ;;"}, "nothing"},
      {{"echo test 1425 -ne `wc -c <file`"}, "nothing"},
      {{"set `wc -c file`", "set x", "if test $1 -ne 1425"}, "nothing"},
      {{"wc -c file | awk '{print $1}'"}, "nothing"},
      {{"test 1425 -ne `wc -c < /etc/passwd`"}, "nothing"},
      {{"test 1425 -ne `wc -c < ../file`"}, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    EXPECT_EQ(said(c.lines), c.says);
  }
}

TEST(Checks, names_resolve_in_the_kits_folder_and_through_its_variables) {
  EXPECT_EQ(said({"test 7 -ne `wc -c < x.c`"}, {"cd lib"}), "size 7 lib/x.c;");
  EXPECT_EQ(said({"test 7 -ne `wc -c < lib/x.c`"}), "size 7 lib/x.c;");
  EXPECT_EQ(said({"test 7 -ne `wc -c < $f`"}, {"f=x.c"}), "size 7 x.c;");
  EXPECT_EQ(said({"test 7 -ne `wc -c < $g`"}, {"f=x.c"}), "nothing");
  // After a cd .. the name is of the folder the kit is in then.
  EXPECT_EQ(said({"test 7 -ne `wc -c < x.c`", "cd ..",
                  "test 8 -ne `wc -c < x.c`", "test 9 -ne `wc -c < lib/x.c`"},
                 {"cd lib"}),
            "size 7 lib/x.c;size 8 x.c;size 9 lib/x.c;");
  EXPECT_EQ(said({"test 7 -ne `wc -c < ../x.c`"}, {"cd lib"}), "size 7 x.c;");
  // A check made from outside the working directory is not held.
  EXPECT_EQ(said({"test 7 -ne `wc -c < x.c`"}, {"cd .."}), "nothing");
}

TEST(Checks, an_md5_check_starts_only_from_an_md5_command) {
  const std::string digest = "d41d8cd98f00b204e9800998ecf8427e";
  const std::string other = "0bee89b07a248e27c83fc3d5951213c1";
  const std::string upper = "D41D8CD98F00B204E9800998ECF8427E";
  const struct {
    std::vector<std::string> lines;
    std::string says;
  } cases[] = {
      {{"md5sum -c << SHAR_EOF >/dev/null 2>&1", digest + "  file", "SHAR_EOF"},
       "md5 " + digest + " file;"},
      // Every line of its list, two of one file as well.
      {{"md5sum -c << E", digest + "  file", other + " *lib/x",
        digest + "  file", "E"},
       "md5 " + digest + " file;md5 " + other + " lib/x;md5 " + digest +
           " file;"},
      {{"MD5SUM=md5sum", "$MD5SUM --check --status << E", digest + "  file",
        "E"},
       "md5 " + digest + " file;"},
      {{"LC_ALL=C /usr/bin/md5sum -cw << E", "MD5 (file) = " + upper, "E"},
       "md5 " + digest + " file;"},
      // md5sum -c inside a subshell that the here-document feeds.
      {{"(", "  ${MD5SUM} -c >/dev/null 2>&1 || echo failed", ") << \\SHAR_EOF",
        upper + " *file", "SHAR_EOF"},
       "md5 " + digest + " file;"},
      {{"echo '" + digest + "  file' | md5sum -c"}, "md5 " + digest + " file;"},
      // md5sum of a file compared with a digest.
      {{"test \"`md5sum < file`\" = \"" + digest + "  -\" || echo bad"},
       "md5 " + digest + " file;"},
      {{"if [ `md5sum file | cut -d' ' -f1` != " + upper + " ]; then"},
       "md5 " + digest + " file;"},
      {{"sum=`cat file | md5sum`", "test \"$sum\" != '" + digest + "  -'"},
       "md5 " + digest + " file;"},
      // Lines that merely mention MD5, or name no member.
      {{"echo 'MD5 of the file:'", digest + "  file"}, "nothing"},
      {{"echo 'md5sum -c will say:'", digest + "  file"}, "nothing"},
      {{"cat << E", "MD5 sums:", digest + "  file", "E"}, "nothing"},
      {{digest + "  file"}, "nothing"},
      {{"md5sum -c << E", digest.substr(1) + "  file", "E"}, "nothing"},
      {{"md5sum file << E", digest + "  file", "E"}, "nothing"},
      {{"md5sum -c << E", digest + "  ../file", "E"}, "nothing"},
      {{"test \"`md5sum < file`\" = \"" + digest.substr(1) + "\""}, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    EXPECT_EQ(said(c.lines), c.says);
  }
}

TEST(Checks, a_wc_table_in_a_here_document_gives_its_rows) {
  EXPECT_EQ(said({"while read l w c name; do", "  :", "done << 'EOF'",
                  "      2       3      12 file", "  10 20 300 lib/x.c",
                  "      12      23     312 total", "EOF"}),
            "counts 2 3 12 file;counts 10 20 300 lib/x.c;counts 12 23 312 "
            "total;");
  EXPECT_EQ(said({"cat > tmp.wc << EOF", "2 3 12 x.c", "EOF"}, {"cd lib"}),
            "counts 2 3 12 lib/x.c;");
  // Not rows of wc: fewer counts, a name a shell would expand.
  EXPECT_EQ(said({"cat << EOF", "3 12 file", "2 3 12", "2 3 12 $f",
                  "2 3 x12 file", "EOF"}),
            "nothing");
}

TEST(Checks, fed_document_gives_the_command_and_its_end_marker) {
  const auto fed = fed_document("md5sum -c << 'SHAR_EOF' >/dev/null; :");
  ASSERT_TRUE(fed);
  EXPECT_EQ(fed->command,
            (std::vector<std::string>{"md5sum", "-c", ">", "/dev/null"}));
  EXPECT_EQ(fed->endmarker, "SHAR_EOF");
  const auto group = fed_document(") <<- \\E");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->command, std::vector<std::string>{")"});
  EXPECT_TRUE(group->strip_tabs);
  EXPECT_FALSE(fed_document("echo '<< E'"));
}

// A scratch folder made the working directory for the test, and left as
// it was found.
class MemberFiles : public testing::Test {
 protected:
  void SetUp() override {
    before_ = std::filesystem::current_path();
    char pattern[] = "/tmp/arcpry_checks.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(before_);
    std::filesystem::remove_all(dir_);
  }
  static void put(const char* name, std::string_view bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  std::filesystem::path before_, dir_;
};

TEST_F(MemberFiles, a_member_is_measured_as_its_stream_reads_it) {
  put("file", "abc\r\n  two  words\n\n");
  // The digests of the bytes and of the bytes less their CR.
  const Measured bytes = measure_member("file", StreamMode::binary);
  EXPECT_EQ(bytes.error, 0);
  EXPECT_EQ(bytes.md5, "0a218eab0232746cd5c5ec579ca1dc48");
  EXPECT_EQ(bytes.bytes, 19u);
  EXPECT_EQ(bytes.lines, 3u);
  EXPECT_EQ(bytes.words, 3u);
  const Measured text = measure_member("file", StreamMode::text);
  EXPECT_EQ(text.md5, "ae097b479043eda09f718f3376f82734");
  EXPECT_EQ(text.bytes, 18u);
  EXPECT_EQ(text_length("file", 5), 4u);
}

TEST_F(MemberFiles, a_check_reads_only_a_regular_file_beneath) {
  put("file", "x\n");
  ASSERT_EQ(symlink("file", "link"), 0);
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  ASSERT_EQ(mkdir("dir", 0700), 0);
  const struct {
    const char* path;
    int error;
  } cases[] = {{"link", ELOOP},      {"fifo", ENXIO},     {"dir", EISDIR},
               {"/dev/zero", EXDEV}, {"missing", ENOENT}, {"../file", EXDEV}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(measure_member(c.path, StreamMode::binary).error, c.error);
    EXPECT_EQ(text_length(c.path, 1), std::nullopt);
  }
}

}  // namespace
