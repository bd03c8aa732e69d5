// arcpry: unpacks shell archives without running a shell. Of the archive's
// shell text it knows only the opening lines ("sed", "gres", "cat" with a
// here-document) and the bodies they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textstream/textstream.h"

// Exit statuses, each beside its message. Nothing that goes wrong inside a
// scan changes the status.
constexpr int k_status_done = 0;           // also after the usage box
constexpr int k_status_cannot_open = 1;    // "\narcpry: %s\n" (system's text)
constexpr int k_status_output_failed = 1;  // "\narcpry: standard output: %s\n"
// An archive that cannot be read to its end fails like one that cannot be
// opened: the archives after it are not read.
constexpr int k_status_read_failed = 1;  // k_msg_archive_read_failed

// Messages in the perror form: an empty line, the program's name, the text.
constexpr const char* k_msg_system_error = "\narcpry: %s\n";
constexpr const char* k_msg_output_failed = "\narcpry: standard output: %s\n";
constexpr const char* k_msg_unsafe_absolute =
    "\narcpry: %s: not extracted: the name is absolute\n";
constexpr const char* k_msg_unsafe_parent =
    "\narcpry: %s: not extracted: the name has a \"..\" component\n";
constexpr const char* k_msg_member_is_archive =
    "\narcpry: %s: not extracted: it is the archive being read\n";
constexpr const char* k_msg_member_write_failed = "\narcpry: %s: %s\n";
constexpr const char* k_msg_member_cut_short =
    "\narcpry: %s: the archive ends before the end marker %s; the file may "
    "be cut short\n";
constexpr const char* k_msg_member_kept_existing =
    "\narcpry: %s: the existing file is left as it was, not replaced by a "
    "member cut short\n";
constexpr const char* k_msg_archive_read_failed =
    "\narcpry: error reading the archive: %s\n";

// Listing, verbose and "Extracting" lines, on standard output.
constexpr const char* k_msg_entering = "Entering disembowel\n";
constexpr const char* k_msg_about_to_getnames = "About to do getnames\n";
constexpr const char* k_msg_getnames_buf = "Getnames: buf is %s\n";
constexpr const char* k_msg_extracting = "arcpry: Extracting  %s\n";
constexpr const char* k_msg_stopping_at = "        stopping at %s\n";
constexpr const char* k_msg_listed = "%s\n";
// The option parser's two messages, also on standard output.
constexpr const char* k_msg_illegal_option = "%s%s%c\n";
constexpr const char* k_msg_illegal_option_text = ": illegal option -- ";
constexpr const char* k_msg_missing_argument_text =
    ": option requires an argument -- ";

constexpr std::string_view k_option_string = "x:tbv";
constexpr char k_body_prefix = 'X';

enum class Method { BRUTAL };

// What the options chose; filled before the first archive, then only read.
struct RunSettings {
  bool listmode = false;
  bool verbose = false;
  Method method = Method::BRUTAL;
  // Each -x in order, a name given twice stands twice. No fixed limit, so
  // the count is as wide as the list's size.
  std::vector<std::string> selnames;
  std::size_t selcount = 0;
};

// -------- Lines and command recognition --------

// The command words; slot 0 is the answer for a line that is none of them.
constexpr std::string_view comwords[] = {"", "sed", "gres", "cat"};

// Reads one whole line of any length into line, without its LF. With
// skipblanks 1 leading blanks and tabs are not stored. Returns 0 when the
// line ended with a line feed, -1 at the end of the input (the line then
// holds what followed the last line feed, possibly nothing).
[[nodiscard]] std::int16_t fetchline(InStream& in, int skipblanks,
                                     std::string& line);

// The comwords index of the command word that line begins with, 0 if none.
// Nothing has to follow the word: "catalogue" is a "cat" line.
[[nodiscard]] int comtype(std::string_view line);

// The word that begins at pos (after blanks and tabs): a quoted run, or a
// plain run up to a blank or tab with every backslash dropped. None when
// only blanks and tabs are left.
[[nodiscard]] std::optional<std::string> getword(std::string_view line,
                                                 std::size_t pos);

// The member's name (the word after the last '>') and end marker (the word
// after the last '<' or "<<") of an opening line. The line ends at its first
// NUL. Whichever the line does not give keeps its earlier value.
struct MemberNames {
  std::optional<std::string> name;
  std::optional<std::string> endmarker;
};
void getnames(std::string_view line, MemberNames& names);

// -------- Scan and extraction --------

// The streams of one scan: the archive, and where its lines and messages go.
struct ScanStreams {
  InStream& archive;
  OutStream& output;  // listing, "Extracting" and verbose lines
  OutStream& errors;  // messages in the perror form
};

// Why a member's name is refused, if it is: a member is only ever created
// inside the working directory.
enum class NameSafety { safe, absolute, parent_component };
[[nodiscard]] NameSafety name_safety(std::string_view name);

// 1 if name is in the selection list, 0 if not or the list is empty.
[[nodiscard]] int selected(const RunSettings& settings, std::string_view name);

// Creates the member file and copies the body into it up to the closing
// line, the one that begins with endmarker. With strip 1 a leading prefix
// character is dropped from every body line. A member that cannot or must
// not be created leaves the body unread.
void copybody(const ScanStreams& streams, int strip, const std::string& name,
              std::string_view endmarker, char prefix);

// Scans one archive to its end, listing or extracting its members. Reports
// what goes wrong and never exits.
void disembowel(const RunSettings& settings, const ScanStreams& streams);

// -------- Command line --------

// State of the option parser, carried from one call to the next.
struct OptionParser {
  int optind = 1;
  int optpos = 1;  // the next option character inside argument optind
  int opterr = 1;  // while not zero the parser prints its messages
  int optopt = 0;
  std::optional<std::string_view> optarg;
};

// One step of option parsing over argv (element 0 the program's name).
// Returns the option character, '?' for an unknown option or a missing
// argument (after its message on standard output while opterr is set), or
// -1 when no options remain.
[[nodiscard]] std::int16_t getopt(OptionParser& parser,
                                  std::span<const std::string_view> argv,
                                  std::string_view optstring);

// Index of the first archive name: every argument from 1 on that begins
// with '-' is passed over, whatever the option parser made of it.
[[nodiscard]] std::size_t first_archive(std::span<const std::string_view> argv);

// The usage box, margins and line ends included.
[[nodiscard]] std::string arcpry_usage_box();

[[noreturn]] void usage();

[[noreturn]] void fail(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The whole program after the standard streams are set up; argv holds the
// program's name first.
[[noreturn]] void run_arcpry(std::span<const std::string_view> argv);
