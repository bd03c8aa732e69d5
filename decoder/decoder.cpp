// b7d: decodes encoded texts back into files.
#include "decoder/decoder.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "decoder/part_chain.h"
#include "textstream/usage_box.h"

namespace {

mode_t decoded_mode(const DecoderState& state, std::uint16_t mode) {
  return static_cast<mode_t>(mode & 0777u & ~unsigned{state.umask});
}

// A -s or -t argument that names an existing folder is that folder, with
// or without its slash; anything else is put in front of names as it is.
std::string as_folder(std::string_view word) {
  std::string dir(word);
  struct stat st {};
  if (!dir.empty() && dir.back() != '/' && stat(dir.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode))
    dir += '/';
  return dir;
}

std::size_t parse_options(DecoderState& state,
                          std::span<const std::string_view> words) {
  std::size_t at = 0;
  while (!words[at].empty() && words[at][0] == '-') {
    const std::string_view word = words[at];
    if (word == "-") break;
    if (word == "-d" || word == "-D") {
      state.debug = true;
    } else if (word == "-n" || word == "-N") {
      state.no_sequence_check = true;
    } else if (word == "-t" || word == "-T") {
      if (++at == words.size())
        fail(k_status_command_line, "%s", k_msg_missing_target);
      state.target_dir = as_folder(words[at]);
      debug_message(state, "Target dir = %s\n", state.target_dir.c_str());
    } else if (word == "-s" || word == "-S") {
      if (++at == words.size())
        fail(k_status_command_line, "%s", k_msg_missing_source);
      state.source_dir = as_folder(words[at]);
      debug_message(state, "Source dir = %s\n", state.source_dir.c_str());
    } else {
      fail(k_status_command_line, k_msg_unknown_option,
           std::string(word).c_str());
    }
    if (++at == words.size())
      fail(k_status_command_line, "%s", k_msg_missing_file_name);
  }
  return at;
}

void open_first_input(DecoderState& state, std::string_view argument) {
  if (argument == "-") {
    state.input = &standard_input();
    state.input_name = k_stdin_name;
  } else {
    state.input_name = state.source_dir;
    state.input_name += argument;
    if (!open_input(state.file_input, state.input_name.c_str(),
                    StreamMode::text))
      fail(k_status_cannot_open_input, k_msg_cannot_open_input,
           state.input_name.c_str());
    state.input = &state.file_input;
    if (state.source_dir.empty())
      state.input_dir = argument.substr(0, argument.rfind('/') + 1);
  }
  remember_input(state);
}

// Reads up to the next begin line, reading table sections on the way;
// returns it without its line end. Ends the program at the end of input.
std::string_view next_begin_line(DecoderState& state) {
  for (;;) {
    const std::size_t n = read_line(state);
    if (n == 0) {
      // A part header that no text took: it was met where a text should
      // begin, as the design has it, only found out at the end.
      if (has_part_left_over(state.part_index))
        fail(k_status_missing_filename, "%s", k_msg_missing_filename);
      if (!state.decoded_any) fail(k_status_no_begin, "%s", k_msg_no_begin);
      debug_message(state, "%s", k_msg_end_of_file);
      decoder_exit(k_status_done);
    }
    // Prose passes over like a mail header, however it starts.
    const std::string_view line = raw_line(state, n);
    if (is_table_word_line(line)) {
      read_table(state);
      continue;
    }
    if (is_part_header_line(line) && pass_over_part(state)) continue;
    if (is_begin_word_line(line)) return chop_line(state, n);
  }
}

// Creates the decoded file for the name of a begin line, with the begin
// line's mode: no set-user, set-group or sticky bit ever comes from a
// text, and the user's umask governs as for any file created. The mode
// holds from the start, exactly, whatever a default ACL of the directory
// would add, and whatever file is replaced: a decoded file is the text's,
// not an edit of the file that had its name. Only the -t directory is
// reached as any path is; the name's own directories are resolved beneath
// it.
void open_decoded_file(DecoderState& state, const std::string& name,
                       std::uint16_t mode) {
  if (!is_safe_name(name))
    fail(k_status_cannot_open_output, k_msg_unsafe_name, name.c_str());
  state.output_name = state.target_dir + name;
  const char* path = state.output_name.c_str();
  // Replacing it would take the very text being decoded away from a later
  // reader.
  if (names_same_file(path, state.input->identity))
    fail(k_status_cannot_open_output, k_msg_output_is_input, path);
  CreateOptions options;
  options.mode = StreamMode::binary;  // the decoded bytes come back exactly
  options.permissions = decoded_mode(state, mode);
  options.exact_permissions = true;
  options.keep_replaced_permissions = false;
  options.trusted = state.target_dir.size();
  if (!create_output(state.output, state.output_name, options))
    fail(k_status_cannot_open_output, k_msg_cannot_open_output, path);
  state.decoded_bytes = 0;
  watch_output(&state);
}

// Flushes and closes the decoded file, failures included, and puts it in
// place; it has had its mode since it was created.
void finish_decoded_file(DecoderState& state) {
  if (!flush_output(state.output)) {
    abandon_output(state.output);
    fail(k_status_sequence_or_write, "%s", k_msg_write_error);
  }
  watch_output(nullptr);
  if (!close_output(state.output))
    fail(k_status_sequence_or_write, "%s", k_msg_write_error);
}

void decode_next_file(DecoderState& state) {
  state.expected_part = k_first_part;
  state.parts_read = 1;
  const BeginLine begin = parse_begin_line(next_begin_line(state));
  if (begin.status == BeginLine::Status::missing)
    fail(k_status_missing_filename, "%s", k_msg_missing_filename);
  const std::string name(begin.name);
  if (begin.status == BeginLine::Status::name_too_long)
    fail(k_status_missing_filename, k_msg_begin_name_too_long, name.c_str());
  open_decoded_file(state, name, begin.mode);
  debug_message(state, "Begin b7decoding: %s\n", state.output_name.c_str());
  state.expected_sequence = k_first_sequence;
  state.sequence_on = !state.no_sequence_check;
  state.first_line_pending = true;
  state.second_line_pending = false;
  decode_body(state);
  finish_decoded_file(state);
  go_back_to_resume(state);
  state.decoded_any = true;
  debug_message(state, "End b7decoding: %s\n", state.output_name.c_str());
}

// Checks the sequence character s ('\0' when the line has none) of the
// data line just read.
void check_sequence(DecoderState& state, char s) {
  if (state.second_line_pending && state.sequence_on) {
    state.second_line_pending = false;
    if (s == k_first_sequence) {
      state.sequence_on = false;
      debug_message(state, "Sequence check turned off (2).\n");
    } else {
      debug_message(state, "Sequence check on (2).\n");
    }
  } else if (state.first_line_pending && state.sequence_on) {
    state.first_line_pending = false;
    state.second_line_pending = true;
    if (s == k_first_sequence) {
      debug_message(state, "Sequence check on (1).\n");
    } else {
      state.sequence_on = false;
      debug_message(state, "No sequence check (1).\n");
    }
  }
  if (!state.sequence_on) return;
  if (s != state.expected_sequence) {
    check_output(state);
    put_message(k_msg_wrong_sequence, state.line_number,
                state.input_name.data());
    debug_message(state, k_msg_sequence_char, s, state.expected_sequence);
    decoder_exit(k_status_sequence_or_write);
  }
  state.expected_sequence = previous_letter(state.expected_sequence);
}

// Room in the output's block for one line's bytes and what decoding them
// may store past them.
constexpr auto k_full_bytes = static_cast<std::size_t>(k_line_bytes);
constexpr auto k_line_room = static_cast<std::size_t>(k_max_line_bytes);
static_assert(k_min_output_block >= k_line_room);

unsigned char* line_room(DecoderState& state, std::size_t lines) {
  unsigned char* room =
      output_room(state.output, (lines - 1) * k_full_bytes + k_line_room);
  check_output(state);
  return room;
}

// Decodes a data line of n bytes, whose L(n) characters chars holds, into
// the output's block, not yet handed over; false if a character was outside
// the alphabet.
bool decode_data_line(DecoderState& state, std::span<const unsigned char> chars,
                      int n) {
  const LineBytes out(line_room(state, 1), k_max_line_bytes);
  if (n == k_line_bytes && state.standard_alphabet &&
      decode_standard_line(chars, out))
    return true;
  return decode_line(chars, n, state.decode_table, out);
}

// Decodes the full data lines at the front of the input's block where they
// lie, straight into the output's block, while each is one that the general
// path would decode without a word: full length, the sequence letter due
// (any character but a line end when the check is off), a line end right
// after it, only characters of 0x20..0x5F, and no probe of the sequence
// check pending. Returns the lines taken; the first line it does not take
// is left for the general path, which has every message and check.
std::size_t decode_in_place(DecoderState& state) {
  if (!state.standard_alphabet ||
      (state.sequence_on &&
       (state.first_line_pending || state.second_line_pending)))
    return 0;
  InStream& in = *state.input;
  const std::span<const unsigned char> text = peek_text(in);
  FullLines lines;
  lines.text = text.data();
  lines.end = text.data() + text.size();
  lines.expected = state.sequence_on ? state.expected_sequence : '\0';
  const DecodeWay way = decode_way();
  std::size_t taken = 0;
  for (;;) {
    lines.out = line_room(state, 1);
    lines.max_lines =
        (output_room_left(state.output) - k_line_room) / k_full_bytes + 1;
    const std::size_t done = decode_full_lines(way, lines);
    commit_output(state.output, done * k_full_bytes);
    state.decoded_bytes += done * k_full_bytes;
    taken += done;
    if (done < lines.max_lines) break;
  }
  take_text(in, static_cast<std::size_t>(lines.text - text.data()));
  if (state.sequence_on) state.expected_sequence = lines.expected;
  state.line_number = static_cast<std::uint16_t>(state.line_number + taken);
  state.pieces_read += taken;
  return taken;
}

// A line whose first character is outside the alphabet: true for the end
// line; an include line is followed; anything else ends the program.
bool handle_keyword_line(DecoderState& state, std::string_view line) {
  if (starts_with_keyword(line, k_end_keyword)) return true;
  if (starts_with_keyword(line, k_include_keyword)) {
    follow_include(state, line);
    return false;
  }
  put_message(k_msg_bad_prefix, state.line_number, state.input_name.data());
  debug_message(state, k_msg_bad_line, state.line.data());
  decoder_exit(k_status_bad_prefix);
}

[[noreturn]] void report_outside_alphabet(DecoderState& state,
                                          std::span<const unsigned char> line) {
  check_output(state);
  const std::size_t at = first_outside_alphabet(line, state.decode_table)
                             .value_or(line.size() - 1);
  put_message(k_msg_bad_char, line[at], state.line_number,
              state.input_name.data());
  fail(k_status_bad_char, k_msg_bad_line, state.line.data());
}

}  // namespace

void decode_body(DecoderState& state) {
  char* const line = state.line.data();
  for (;;) {
    if (fast_paths() && decode_in_place(state) > 0) continue;
    const std::size_t n = read_line(state);
    if (n == 0) {
      check_output(state);
      fail(k_status_eof_before_end, "%s", k_msg_eof_before_end);
    }
    std::size_t length = n - 1;
    const char last = line[length];
    line[length] = '\0';
    if (length == 0) continue;
    const int value = state.decode_table[static_cast<unsigned char>(line[0])];
    if (value < 0) {
      check_output(state);
      // The last line of an input may lack its line end (a mail program
      // trimmed it); then it lost its "d" instead, and the text is whole.
      if (last == 'd' && std::string_view(line, length) == "en") return;
      if (handle_keyword_line(state, {line, length})) return;
      continue;
    }
    if (value == 0) continue;  // a zero-length line carries nothing
    const auto expected = static_cast<std::size_t>(
        state.expected_length[static_cast<std::size_t>(value)]);
    char sequence = '\0';
    if (length < expected) {
      // Characters lost at the end of a line count as value 0.
      std::memset(line + length, state.zero_char, expected - length);
      line[expected] = '\0';
    } else if (length > expected) {
      sequence = line[expected];
    }
    const std::span<const unsigned char> chars(
        reinterpret_cast<const unsigned char*>(line), expected);
    const bool in_alphabet = decode_data_line(state, chars, value);
    if (state.debug && !in_alphabet) report_outside_alphabet(state, chars);
    check_sequence(state, sequence);
    // The line's bytes join the output only once it has passed its checks.
    commit_output(state.output, static_cast<std::size_t>(value));
    state.decoded_bytes += static_cast<std::uint64_t>(value);
  }
}

std::vector<std::string> decoder_usage_box() {
  const std::string title =
      title_with_keyword(" B7D (Z7Ezeriv)", k_author_keyword, 1);
  const std::string_view texts[] = {
      title,
      "          $Date: 89/12/26 23:22:10 $     $Revision: 1.1 $ ",
      " Usage:   b7d [-n] [-d] [-s dir] [-t dir] inputfile       ",
      " Purpose: Decodes Z7Urididd files - returns to binary     ",
      "          format.                                         ",
      " Options: -n: no sequence check                           ",
      "          -d: debug                                       ",
      "          -s dir: source directory (end with backslash)   ",
      "          -t dir: target directory (end with backslash)   ",
      " OS       DOS or OS/2                                     ",
      k_credits,
  };
  return box_lines(texts);
}

void run_decoder(std::span<const std::string_view> words) {
  if (words.empty()) {
    // The frame's bytes are never escaped as names are: they go out as
    // drawn, or in UTF-8 on a terminal that expects it.
    const std::string box =
        box_as_shown(standard_output(), joined_lines(decoder_usage_box()));
    for (const char c : box) put_char(c);
    end_message(standard_output());
    decoder_exit(k_status_usage);
  }
  DecoderState state;
  state.umask = ::umask(0);
  ::umask(state.umask);
  open_first_input(state, words[parse_options(state, words)]);
  for (;;) decode_next_file(state);
}
