// arcpry: unpacks shell archives without running a shell. This header is
// the program's own: its statuses and messages, the run settings, the line
// reader and the opening lines ("sed", "gres", "cat" with a here-document)
// that the design's scan knows, the copiers of bodies, the scan and the
// command line. With -u the scan reads the whole kit as a shell would
// (shell_scan.h); nothing is ever run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "archive/flow.h"
#include "archive/strip_rule.h"
#include "textstream/textstream.h"

// Exit statuses, each beside its message.
constexpr int k_status_done = 0;           // also after the usage box alone
constexpr int k_status_cannot_open = 1;    // "\narcpry: %s\n" (system's text)
constexpr int k_status_output_failed = 1;  // "\narcpry: standard output: %s\n"
// An archive that cannot be read to its end fails like one that cannot be
// opened: the archives after it are not read.
constexpr int k_status_read_failed = 1;  // k_msg_archive_read_failed
// A member met that was not written whole (each reported as it happens),
// or a -x name that met no member (k_msg_not_selected); the scan goes on.
constexpr int k_status_lost = 1;
// An unknown option or a missing option argument: its message, then the
// usage box.
constexpr int k_status_bad_option = 2;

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
// Without -u, after the first member whose folder is missing.
constexpr const char* k_msg_folders_not_made =
    "arcpry: %s: folders are not made without -u\n";
// Without -u, after the scan of an archive that holds lines only -u follows.
constexpr const char* k_msg_try_shell =
    "arcpry: %s: this kit uses cd, variables or other scripts; arcpry -u "
    "makes its files as a shell would\n";
constexpr const char* k_msg_member_cut_short =
    "\narcpry: %s: the archive ends before the end marker %s; the file may "
    "be cut short\n";
constexpr const char* k_msg_member_kept_existing =
    "\narcpry: %s: the existing file is left as it was, not replaced by a "
    "member cut short\n";
constexpr const char* k_msg_unknown_script =
    "\narcpry: %s: its opening line's command is not one that -u knows; the "
    "body is written as it stands\n";
constexpr const char* k_msg_archive_read_failed =
    "\narcpry: error reading the archive: %s\n";
constexpr const char* k_msg_not_selected =
    "\narcpry: %s: no member of the archives has this name\n";
constexpr const char* k_msg_append_through_link =
    "\narcpry: %s: not extracted: it would be appended to through a "
    "symbolic link\n";
constexpr const char* k_msg_name_expands =
    "\narcpry: %s: not extracted: the name holds what a shell would expand "
    "and -u does not know\n";
constexpr const char* k_msg_folder_outside =
    "\narcpry: %s: not extracted: a cd of the kit has left the working "
    "directory\n";
constexpr const char* k_msg_made_twice =
    "\narcpry: %s: made a second time in this run; the file made before is "
    "replaced\n";
constexpr const char* k_msg_copy_forgotten =
    "\narcpry: %s: not copied: this run remembers only the first %zu "
    "members it made\n";
constexpr const char* k_msg_copy_not_regular =
    "\narcpry: %s: not copied: it is not a regular file beneath the working "
    "directory\n";
constexpr const char* k_msg_size_differs =
    "\narcpry: %s: %ju bytes, the kit says %ju\n";
constexpr const char* k_msg_md5_differs = "\narcpry: %s: md5 differs\n";
constexpr const char* k_msg_lines_differ =
    "\narcpry: %s: %ju lines, the kit says %ju\n";
constexpr const char* k_msg_words_differ =
    "\narcpry: %s: %ju words, the kit says %ju\n";
// A member is read for a check only as a regular file beneath the working
// directory, never through a link; a check that cannot read it is a loss.
constexpr const char* k_msg_check_refused =
    "\narcpry: %s: not checked: it is not a regular file beneath the "
    "working directory\n";
constexpr const char* k_msg_check_failed = "\narcpry: %s: not checked: %s\n";

// What -u makes of a kit's conditions and of the commands it does not run.
constexpr const char* k_msg_maybe_not_made =
    "\narcpry: %s: made, though a shell might not have made it: a condition "
    "of the kit's cannot be told from its words\n";
constexpr const char* k_msg_not_made_by =
    "\narcpry: %s: not made: the kit makes it with %s\n";
constexpr const char* k_msg_body_expands =
    "\narcpry: %s: its end marker is not quoted, so a shell would expand the "
    "$ or ` in its body; it is written as it stands\n";
constexpr const char* k_msg_value_too_long =
    "\narcpry: line %ju: the value of %s is longer than %zu bytes; it is not "
    "kept\n";
constexpr const char* k_msg_too_many_variables =
    "\narcpry: line %ju: the kit sets more variables than -u keeps (%zu, or "
    "%zu bytes); %s is not kept\n";
constexpr const char* k_msg_line_too_long =
    "\narcpry: line %ju: longer than %zu bytes; -u does not read it\n";
constexpr const char* k_msg_too_deep =
    "\narcpry: line %ju: the kit nests its commands deeper than %zu levels; "
    "what lies deeper is taken as a condition that cannot be told\n";

// Listing, verbose and "Extracting" lines, on standard output. Names,
// markers and lines from the archive in them are shown with their controls
// escaped when the stream is a terminal.
constexpr const char* k_msg_entering = "Entering disembowel\n";
constexpr const char* k_msg_about_to_getnames = "About to do getnames\n";
// The opening line follows, streamed in pieces, then "\n".
constexpr std::string_view k_msg_getnames_buf = "Getnames: buf is ";
constexpr const char* k_msg_extracting = "arcpry: Extracting  %s\n";
constexpr const char* k_msg_stopping_at = "        stopping at %s\n";
// A member in a branch of the kit that a shell does not take.
constexpr const char* k_msg_keeping = "arcpry: Keeping     %s\n";
constexpr const char* k_msg_listed = "%s\n";
// Checks that passed and copies made, shown under -v.
constexpr const char* k_msg_size_agrees =
    "arcpry: %s: %ju bytes, as the kit says\n";
constexpr const char* k_msg_md5_agrees = "arcpry: %s: md5 as the kit says\n";
constexpr const char* k_msg_lines_agree =
    "arcpry: %s: %ju lines, as the kit says\n";
constexpr const char* k_msg_words_agree =
    "arcpry: %s: %ju words, as the kit says\n";
constexpr const char* k_msg_copied = "arcpry: %s: a copy of %s\n";
// The option parser's two messages, also on standard output.
constexpr const char* k_msg_illegal_option = "%s%s%c\n";
constexpr const char* k_msg_illegal_option_text = ": illegal option -- ";
constexpr const char* k_msg_missing_argument_text =
    ": option requires an argument -- ";

constexpr std::string_view k_option_string = "x:tbvu";
constexpr char k_body_prefix = 'X';

// The longest name or end marker an opening line may give: a line that
// gives a longer one is passed over.
constexpr std::size_t k_max_word = 4096;
// Lines are read in pieces of at most this size, so that memory stays the
// same whatever their length. The first piece of a body line holds all
// that the end-marker and prefix tests look at.
constexpr std::size_t k_line_piece = 64 * 1024;
static_assert(k_max_word < k_line_piece);

enum class Method { BRUTAL };

// Selection lookups by string_view, without a copy of the name.
struct NameHash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

// What the options chose; filled before the first archive, then only read.
struct RunSettings {
  bool listmode = false;
  bool verbose = false;
  // -u: members as a POSIX shell would make them from the archive (LF line
  // ends, the prefix the opening line's own command strips, directories
  // made as needed) instead of DOS text.
  bool as_shell = false;
  Method method = Method::BRUTAL;
  // The -x names, hashed: the test of a member costs the same however many
  // were given. No fixed limit, so the count is as wide as the set's size.
  std::unordered_set<std::string, NameHash, std::equal_to<>> selnames;
  std::size_t selcount = 0;  // -x options given, a name given twice twice
};

// -------- Lines and command recognition --------

// The command words; slot 0 is the answer for a line that is none of them.
constexpr std::string_view comwords[] = {"", "sed", "gres", "cat"};

// One piece of a line, as fetchline reads it into its caller's buffer.
struct LinePiece {
  std::string_view text;  // never the LF
  PartEnd end;            // more: the rest of the line is still unread
};

// Reads the next line into buf, as far as buf has room: the whole line, or
// its first piece when end is more; calling again with skipblanks 0 then
// gives the next piece. With skipblanks 1 leading blanks and tabs are
// dropped first. A line that ends with end_of_input is what followed the
// last line feed, possibly nothing.
[[nodiscard]] LinePiece fetchline(InStream& in, int skipblanks,
                                  std::span<char> buf);

// The comwords index of the command word that line begins with, 0 if none.
// Nothing has to follow the word: "catalogue" is a "cat" line.
[[nodiscard]] int comtype(std::string_view line);

// A word read from a place in a line onwards, one piece of the line at a
// time: after blanks and tabs, a quoted run, or a plain run up to a blank
// or tab with every backslash dropped. It keeps at most k_max_word + 1
// bytes, enough to tell a word that is too long.
struct WordReader {
  enum class Phase : unsigned char { blanks, plain, quoted, done };
  Phase phase = Phase::blanks;
  char quote = 0;
  std::string text;
};
void read_word(WordReader& word, std::string_view piece);
// The word once the line has ended: none when only blanks and tabs came.
[[nodiscard]] std::optional<std::string> finish_word(const WordReader& word);

// The word that begins at pos, as a WordReader reads it.
[[nodiscard]] std::optional<std::string> getword(std::string_view line,
                                                 std::size_t pos);

// What one opening line gives: its member's name (the word after the last
// '>') and end marker (the word after the last '<', "<<" or "<<-"), each
// none if the line gives none. The name's sign doubled (">>") appends the
// body to the member; "<<-" lets tabs stand before the end marker.
struct MemberNames {
  std::optional<std::string> name;
  std::optional<std::string> endmarker;
  bool append = false;
  bool strip_tabs = false;
};

// The words taken at the last two signs of one kind. A later sign replaces
// what an earlier one gave; when the last gives no word the one before it
// does, because that word reaches at least to the last sign. The two
// readers take turns, so a line full of signs allocates nothing.
struct SignWords {
  std::array<WordReader, 2> words;
  // Per reader: its '>' came right after another, or its "<<" had a '-'.
  std::array<bool, 2> doubled{};
  std::size_t signs = 0;  // signs met so far, counted up to 2
  std::size_t last = 0;   // the reader of the last sign's word
};

// getnames over a line that arrives in pieces. Only the words at the last
// two signs of each kind are kept, each bounded, so a line of any length
// costs the same memory.
struct NameWalk {
  SignWords names;
  SignWords markers;
  // A piece ended in a '<' that a second may follow (1), or in a "<<" that
  // a '-' may follow (2).
  int after_lt = 0;
  char last_char = 0;  // the last character of the piece before
  bool ended = false;  // a NUL has ended the line
};
// Walks the next piece of the line. Returns the part of it that belongs to
// the line, which ends at its first NUL.
std::string_view walk_names(NameWalk& walk, std::string_view piece);
// What the line gave, once all of it has been walked.
[[nodiscard]] MemberNames walked_names(NameWalk& walk);

// The name and end marker of a whole opening line, ending at its first NUL.
[[nodiscard]] MemberNames getnames(std::string_view line);

// An opening line is a member only when it gives both a name and an end
// marker of its own, neither longer than k_max_word.
[[nodiscard]] bool opens_member(const MemberNames& names);

// -------- Scan and extraction --------

// The streams of one scan: the archive, and where its lines and messages go.
struct ScanStreams {
  InStream& archive;
  OutStream& output;  // listing, "Extracting" and verbose lines
  OutStream& errors;  // messages in the perror form
  std::string_view name = "standard input";  // the archive's, in messages
};

// Why a member's name is refused, if it is: a member is only ever created
// inside the working directory.
enum class NameSafety { safe, absolute, parent_component };
[[nodiscard]] NameSafety name_safety(std::string_view name);

// 1 if name is in the selection, 0 if not or the selection is empty.
[[nodiscard]] int selected(const RunSettings& settings, std::string_view name);

// One member as its opening line asks for it.
struct MemberSpec {
  std::string shown;  // in messages
  std::string name;   // as the opening line gives it (with -u, its value)
  std::string path;   // where it goes, from the working directory
  std::string endmarker;
  bool append = false;      // >>: the body goes on from the file there
  bool strip_tabs = false;  // <<-: tabs may stand before the end marker
  // With -u: a new file's permission bits under the kit's own umask.
  std::optional<mode_t> permissions;
  // With -u: the end marker is unquoted, so a shell would expand the body.
  bool watch_expansions = false;
  // With -u and >>: the file at the name was made earlier in this run.
  bool own_file = false;
};

// The bytes -u writes (or would write) of a member, while they are known.
struct Tally {
  std::uint64_t bytes = 0;
  bool known = true;
};

// What became of a member.
enum class Made {
  unread,  // not created (refused or failed, and reported); body unread
  lost,    // created but not whole: cut short or not written (reported)
  whole,
};
struct MemberOutcome {
  Made made = Made::unread;
  // With -u the bytes of the file, without it those -u writes of the body.
  Tally tally;
  off_t start = 0;  // the bytes it went on from (>>)
  // The file read as text holds what -u writes of it (so its digest can be
  // checked).
  bool shell_bytes = false;
  // With -u and an unquoted end marker: a body line held $ or a backquote.
  bool expansions = false;
  // Not created because a folder of its name is missing.
  bool missing_folder = false;
};

// Creates the member file and copies the body into it up to the closing
// line, the one that begins with its end marker. With strip 1 a leading
// prefix character is dropped from every body line; rule is what -u would
// strip, for the tally. A member that cannot or must not be created leaves
// the body unread.
MemberOutcome copybody(const ScanStreams& streams, int strip,
                       const MemberSpec& wanted, char prefix,
                       const StripRule& rule);
// With -u: creates the member as a shell would, with the directories its
// name needs, and copies the body into it through a binary stream, each
// line losing what rule says.
MemberOutcome copybody_as_shell(const ScanStreams& streams,
                                const MemberSpec& wanted,
                                const StripRule& rule);

// Scans one archive to its end, listing or extracting its members, and
// keeps kit up to date. Reports what goes wrong and never exits.
void disembowel(const RunSettings& settings, const ScanStreams& streams,
                KitState& kit);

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

// Shows the usage box and ends with status.
[[noreturn]] void usage(int status);

[[noreturn]] void fail(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The whole program after the standard streams are set up; argv holds the
// program's name first.
[[noreturn]] void run_arcpry(std::span<const std::string_view> argv);
