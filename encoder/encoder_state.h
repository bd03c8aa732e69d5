// The run state of b7e and its limits, exit statuses and messages: what
// every unit of the encoder shares. Only records and constants live here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "encoded/encoded.h"
#include "textstream/textstream.h"

// Exit statuses, each beside its message.
constexpr int k_status_done = 0;
constexpr int k_status_cannot_open = 1;  // "Cannot open %s\n"
constexpr int k_status_failed = 1;  // a read or write failed, too many parts
constexpr int k_status_part_is_input = 1;  // k_msg_part_is_input
constexpr int k_status_usage = 2;  // the usage box; "Wrong file length arg.\n"

constexpr const char* k_msg_cannot_open = "Cannot open %s\n";
constexpr const char* k_msg_wrong_length = "Wrong file length arg.\n";
constexpr const char* k_msg_read_error = "b7e: Error reading %s: %s\n";
constexpr const char* k_msg_write_error = "b7e: Error writing %s: %s\n";
constexpr const char* k_msg_too_many_parts =
    "b7e: Too many parts: %s is part 676, the last a text can have, and the "
    "input goes on.\n";
// A name with a control character would not read back from its begin line
// (a line end in it starts a line of the name's choosing): nothing is
// written. The name is shown with its controls escaped.
constexpr const char* k_msg_control_in_name =
    "b7e: Cannot encode %s: the name holds a control character, which a "
    "begin line cannot carry\n";
// Names that b7d refuses or reads otherwise are encoded, with a warning.
constexpr const char* k_msg_warn_absolute =
    "b7e: Warning: the begin line names %s, an absolute name, which b7d "
    "refuses to create\n";
constexpr const char* k_msg_warn_parent =
    "b7e: Warning: the begin line names %s, with a \"..\" component, which "
    "b7d refuses to create\n";
constexpr const char* k_msg_warn_blank =
    "b7e: Warning: the begin line names %s, which holds a blank: b7d reads "
    "only its first word, %s\n";
constexpr const char* k_msg_warn_no_word =
    "b7e: Warning: the begin line names %s, which is only blanks: b7d finds "
    "no name in it\n";
constexpr const char* k_msg_warn_too_long =
    "b7e: Warning: the begin line names %s, longer than 63 characters, which "
    "b7d refuses\n";
constexpr const char* k_msg_same_file =
    "b7e: Cannot open %s: it is the input file\n";
// A split whose parts would reach the input's own name is refused before
// any part is written: the input names the text and the part.
constexpr const char* k_msg_part_is_input =
    "b7e: Cannot split %s: its part %s would be the input file\n";

constexpr int k_first_part_lines = 6;  // the part line counter starts here
constexpr std::size_t k_base_name_chars = 10;
constexpr std::string_view k_output_suffix = ".b7e";
constexpr std::int16_t k_max_lines_per_part = 32767;

struct EncoderState {
  InStream input;  // the file being encoded, read as a binary stream
  std::string input_name;
  OutStream part_file;
  // The parts written so far, held under temporary names: a split goes
  // into place whole, once its last part is complete, or not at all.
  HeldOutputs parts;
  OutStream* output = nullptr;  // part_file, or standard output
  std::string output_name;  // the part open now, or the next while switching
  bool split = false;
  std::int16_t lines_per_part = 0;
  char suffix_second = 'a';
  char suffix_last = 'a';
  char next_sequence = k_first_sequence;
};
