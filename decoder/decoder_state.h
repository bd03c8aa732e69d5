// The run state of b7d and its limits, exit statuses and messages: what
// every unit of the decoder shares. Only records and constants live here.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoder/decode_line.h"
#include "decoder/part_index.h"
#include "encoded/encoded.h"
#include "textstream/textstream.h"

// Exit statuses, each beside its message. Every message goes to standard
// output through put_message; (debug) marks those written only with -d.
constexpr int k_status_done = 0;
constexpr const char* k_msg_end_of_file = "End of file.\n";  // (debug)
constexpr int k_status_usage = 1;                            // the usage box
constexpr int k_status_cannot_open_input = 2;
constexpr const char* k_msg_cannot_open_input = "b7d: Can't open %s\n";
constexpr const char* k_msg_read_error = "b7d: Error reading %s: %s\n";
constexpr int k_status_no_begin = 3;
constexpr const char* k_msg_no_begin = "b7d: No begin line.\n";
constexpr int k_status_cannot_open_output = 4;
constexpr const char* k_msg_cannot_open_output =
    "b7d: Cannot open output file: %s\n";
constexpr const char* k_msg_output_is_input =
    "b7d: Cannot open output file: %s: it is the input file\n";
constexpr const char* k_msg_unsafe_name =
    "b7d: Unsafe file name in begin line: %s\n";
constexpr int k_status_eof_in_table = 5;
constexpr const char* k_msg_eof_in_table =
    "b7d: EOF while in translation table.\n";
constexpr int k_status_incomplete_table = 6;
constexpr const char* k_msg_incomplete_table =
    "b7d: Incomplete translation table.\n";
constexpr int k_status_duplicate_char = 7;
constexpr const char* k_msg_duplicate_char =
    "b7d: Duplicate char in translation table.\n";
constexpr int k_status_eof_before_end = 8;
constexpr const char* k_msg_eof_before_end = "b7d: EOF before end.\n";
constexpr int k_status_freopen = 9;
constexpr const char* k_msg_freopen = "b7d: Freopen abort: %s\n";
// An include name over k_max_name, shown with the source directory.
constexpr const char* k_msg_include_name_too_long =
    "b7d: Include file name too long: %s\n";
// Part files are named .baa to .bzz, so a text has at most this many parts;
// the include that would lead to one more ends the chain.
constexpr int k_max_parts = 26 * 26;
static_assert(k_max_parts == k_max_part_places);
constexpr const char* k_msg_too_many_parts =
    "b7d: Too many parts: %s would be part 677, and a text has at most "
    "676.\n";
static_assert(k_max_parts == 676, "the message names the limit");
constexpr int k_status_missing_filename = 10;
constexpr const char* k_msg_missing_filename =
    "b7d: Missing filename in begin line.\n";
constexpr const char* k_msg_begin_name_too_long =
    "b7d: File name too long in begin line: %s\n";
constexpr int k_status_bad_prefix = 11;
constexpr const char* k_msg_bad_prefix =
    "b7d: Bad prefix line %d in file: %s\n";
constexpr const char* k_msg_bad_line = "Bad line =%s\n";  // (debug) after 11
constexpr int k_status_no_begin_after_include = 12;
constexpr const char* k_msg_no_begin_after_include =
    "b7d: No begin line after include: %s\n";
constexpr int k_status_missing_part_name = 13;
constexpr const char* k_msg_missing_part_name =
    "b7d: Missing part name, in included file: %s\n";
constexpr int k_status_part_mismatch = 14;
constexpr const char* k_msg_part_mismatch =
    "b7d: Part suffix mismatch: <%c> instead of <%c>.\n";
// (debug) after "Reading part %c" for a part read from another place in the
// input than the lines after the include.
constexpr const char* k_msg_found_part = "Found part %c at line %d\n";
constexpr int k_status_command_line = 15;
constexpr const char* k_msg_missing_target = "b7d: Missing target directory.\n";
constexpr const char* k_msg_missing_source = "b7d: Missing source directory.\n";
constexpr const char* k_msg_unknown_option = "b7d: Unknown option <%s>\n";
constexpr const char* k_msg_missing_file_name = "b7d: Missing file name.\n";
constexpr int k_status_bad_char = 16;  // found only with -d
constexpr const char* k_msg_bad_char =
    "Non z7urididd char <%c>, line %d in file: %s\n";
constexpr int k_status_missing_include_name = 17;
constexpr const char* k_msg_missing_include_name =
    "b7d: Missing include file name.\n";
constexpr int k_status_sequence_or_write = 18;
constexpr const char* k_msg_wrong_sequence =
    "b7d: Wrong sequence line %d in %s\n";
constexpr const char* k_msg_sequence_char =  // (debug) after the one above
    "Sequence char is <%c> instead of <%c>.\n";
constexpr const char* k_msg_write_error =
    "b7d: Error on writing decoded file.\n";
// A run that stops before the end line keeps what was decoded under the
// file's name, but never in place of a file that had that name before.
constexpr const char* k_msg_kept_existing =
    "b7d: Existing file %s left as it was: the decoding stopped before the "
    "end line.\n";
// A cut-short file that is kept is named on standard error, so that the
// user never takes it for the whole file; a printf format.
constexpr const char* k_msg_kept_cut_short =
    "b7d: %s: kept cut short, %llu bytes\n";
// Messages that cannot reach standard output are reported on standard
// error, the one place left, whatever status the run would have had.
constexpr const char* k_msg_stdout_error =
    "b7d: Error writing standard output: %s\n";

// Line buffers hold 256 bytes: a line is read in pieces of at most 255.
constexpr std::size_t k_line_buffer_size = 256;
constexpr std::size_t k_line_piece = k_line_buffer_size - 1;
static_assert(k_longest_line < static_cast<int>(k_line_piece));
constexpr std::string_view k_stdin_name = "<stdin>";

using NameField = std::array<char, k_max_name + 1>;

struct DecoderState {
  bool debug = false;
  bool no_sequence_check = false;
  std::string source_dir;  // empty when not given
  std::string target_dir;
  // The folder of the input file named without -s, where part files are
  // looked for after the current directory; empty if none.
  std::string input_dir;
  InStream file_input;        // the input file, reopened on every include file
  InStream* input = nullptr;  // file_input, or standard input
  // "<stdin>" or the path last opened or looked for; only names from the
  // text are held to k_max_name, the user's paths have no limit.
  std::string input_name;
  // Every input the run has read, standard input included when it can be
  // told apart. The input moves on in place from part to part, so the run
  // reads one chain of inputs; a name that leads back to any of them would
  // start it again, and is refused.
  std::set<std::pair<dev_t, ino_t>> inputs_read;
  int parts_read = 0;  // parts of the current text, its first included
  std::uint16_t line_number = 0;  // wraps to 0 after 65535
  // The same count without wrapping: a place in the input.
  std::uint64_t pieces_read = 0;
  // The part headers of the current input, once parts are met out of order
  // in a file; and where reading goes on after the text read from their
  // places (the line after the first header that was not the one wanted).
  PartIndex part_index;
  bool has_resume = false;
  std::uint64_t resume_offset = 0;
  std::uint64_t resume_piece = 0;
  // The decoded file, a binary stream. Lines are decoded straight into its
  // block, and a line's bytes join what is written only once the line has
  // passed its checks.
  OutStream output;
  std::string output_name;          // target_dir and the begin line's name
  std::uint64_t decoded_bytes = 0;  // what the output holds so far
  DecodeTable decode_table = default_decode_table();
  char zero_char = ' ';
  // The table gives 0x20..0x5F the values 0..63, so full lines may take
  // the wide path.
  bool standard_alphabet = true;
  ExpectedLengths expected_length = make_expected_lengths();
  char expected_part = k_first_part;
  char expected_sequence = k_first_sequence;
  bool sequence_on = false;
  bool first_line_pending = false;
  bool second_line_pending = false;
  bool decoded_any = false;
  mode_t umask = 0;  // the user's, for the modes of decoded files
  std::array<char, k_line_buffer_size> line{};
};
