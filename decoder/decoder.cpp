// b7d: decodes encoded texts back into files.
#include "decoder/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "textstream/usage_box.h"

namespace {

ExitFunction g_exit_function = nullptr;
// The run whose decoded file is being written, for an exit before its end
// line.
DecoderState* g_open_output = nullptr;

mode_t decoded_mode(const DecoderState& state, std::uint16_t mode) {
  return static_cast<mode_t>(mode & 0777u & ~unsigned{state.umask});
}

void debug_message(const DecoderState& state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void debug_message(const DecoderState& state, const char* format, ...) {
  if (!state.debug) return;
  std::va_list args;
  va_start(args, format);
  put_message_v(format, args);
  va_end(args);
}

// Ends the run if a block of decoded bytes failed to reach the file: the
// bytes join the output's block as they are decoded and go out whenever it
// is full, so this is asked before any other line is acted on and before
// every failure.
void check_output(DecoderState& state) {
  if (state.output.error != 0) {
    abandon_output(state.output);
    fail(k_status_sequence_or_write, "%s", k_msg_write_error);
  }
}

// Reads the next piece of a line (at most 255 characters, its LF included)
// into the line buffer, NUL-terminated, and counts it. Returns its length;
// 0 at the end of the input.
std::size_t read_line(DecoderState& state) {
  InStream& in = *state.input;
  const std::size_t n = read_line_piece(in, state.line.data(), k_line_piece);
  state.line[n] = '\0';
  if (n == 0) {
    if (in.error != 0) {
      check_output(state);
      fail(k_status_cannot_open_input, k_msg_read_error,
           state.input_name.data(), std::strerror(in.error));
    }
    return 0;
  }
  ++state.line_number;
  ++state.pieces_read;
  return n;
}

// The line just read, without its last character: the line end of a
// complete line, the last real character of a final line without one.
std::string_view chop_line(DecoderState& state, std::size_t n) {
  state.line[n - 1] = '\0';
  return {state.line.data(), n - 1};
}

std::string_view raw_line(const DecoderState& state, std::size_t n) {
  return {state.line.data(), n};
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

void remember_input(DecoderState& state) {
  const FileIdentity& id = state.input->identity;
  if (id.known) state.inputs_read.insert({id.device, id.inode});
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

// A file can be read again from any place in it, so parts saved out of
// order are read from where they lie. Standard input is read as a stream,
// whatever it is.
[[nodiscard]] bool is_seekable(const DecoderState& state) {
  return state.input == &state.file_input && state.file_input.fd >= 0 &&
         state.file_input.identity.regular;
}

// Finds the part headers of the input at the first header met out of
// place. Until then none was passed over or met out of order, so every
// header before the current line was read as a part.
void index_parts(DecoderState& state) {
  PartIndex& index = state.part_index;
  if (index.built) return;
  const int fd = state.file_input.fd;
  struct stat st {};
  if (fstat(fd, &st) != 0 ||
      !build_part_index(fd, static_cast<std::uint64_t>(st.st_size), index))
    fail(k_status_cannot_open_input, k_msg_read_error, state.input_name.c_str(),
         std::strerror(errno));
  for (PartPlace& place : index.places)
    if (place.header_piece < state.pieces_read) place.taken = true;
}

// Reading goes on at offset, the start of a line whose count is piece.
void read_from(DecoderState& state, std::uint64_t offset, std::uint64_t piece) {
  InStream& in = state.file_input;
  const int fd = in.fd;
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    fail(k_status_cannot_open_input, k_msg_read_error, state.input_name.c_str(),
         std::strerror(errno));
  attach_input(in, fd, StreamMode::text);
  in.owns = true;
  state.pieces_read = piece;
  state.line_number = static_cast<std::uint16_t>(piece);
}

// A part header met between texts in a file: its text may begin further
// on, or the part was read already from its place. Either way it is passed
// over; false where the design's rule holds (a stream, or a header past
// the places kept), and the header is taken as a begin line.
bool pass_over_part(DecoderState& state) {
  if (!is_seekable(state)) return false;
  index_parts(state);
  PartPlace* place = place_at(state.part_index, state.pieces_read);
  if (place == nullptr) return false;
  if (!place->taken) place->passed = true;
  return true;
}

// After a text read partly from other places, reading goes on after the
// first header that was not the one wanted, so that no text between is
// passed by unseen.
void go_back_to_resume(DecoderState& state) {
  if (!state.has_resume) return;
  state.has_resume = false;
  read_from(state, state.resume_offset, state.resume_piece);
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
  g_open_output = &state;
}

// Flushes and closes the decoded file, failures included, and puts it in
// place; it has had its mode since it was created.
void finish_decoded_file(DecoderState& state) {
  if (!flush_output(state.output)) {
    abandon_output(state.output);
    fail(k_status_sequence_or_write, "%s", k_msg_write_error);
  }
  g_open_output = nullptr;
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
  go_back_to_resume(state);
  finish_decoded_file(state);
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

// A file that can be read to its end as a part. A device, FIFO or socket
// could be read for ever, and opening some devices acts on them; a pseudo
// file such as /proc/kmsg says it is regular but reports no size, and
// reading it would block or use up what it holds.
[[nodiscard]] bool is_plain_file(const struct stat& st) {
  return S_ISREG(st.st_mode);
}

// True when the open file fd may be read as the next part: besides being
// plain, it is no file the run has read already, which would start the
// chain again, and not the file being decoded into, which would be read
// while it grows.
[[nodiscard]] bool is_new_part_file(const DecoderState& state, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !is_plain_file(st)) return false;
  if (state.inputs_read.contains({st.st_dev, st.st_ino})) return false;
  const FileIdentity file{st.st_dev, st.st_ino, true, true};
  return state.output.fd < 0 || !same_file(file, state.output.identity);
}

int open_retrying(const char* path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What an include file is opened with: it never waits, and a terminal never
// becomes the controlling one.
constexpr int k_part_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens the file at path for reading, only if it is a plain file; st gets
// what it is. The name is first taken without opening what it leads to (a
// link is followed), and the file found there is opened through that hold:
// a device put in its place between the two is never opened (a tape
// rewinds when it is), nor a FIFO or socket. Without /proc mounted the
// hold cannot be opened, and the file is refused: opening the name again
// would open whatever was put there since. Only a system without O_PATH
// opens the name again, and what it leads to then must be the same file.
int open_plain_file(const char* path, struct stat& st) {
#ifdef O_PATH
  const int held = open_retrying(path, O_PATH | O_CLOEXEC);
  if (held < 0) return -1;
  int fd = -1;
  if (fstat(held, &st) == 0 && is_plain_file(st)) {
    const std::string through = "/proc/self/fd/" + std::to_string(held);
    fd = open_retrying(through.c_str(), k_part_flags);
  }
  ::close(held);
#else
  if (stat(path, &st) != 0 || !is_plain_file(st)) return -1;
  const int fd = open_retrying(path, k_part_flags);
#endif
  struct stat opened {};
  if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev ||
                  opened.st_ino != st.st_ino)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opens the include file as the input in place of the current one. Only a
// plain file is opened at all, and the open does not wait; the descriptor
// is checked, then blocks again.
void reopen_input(DecoderState& state) {
  const char* path = state.input_name.c_str();
  struct stat st {};
  int fd = open_plain_file(path, st);
  if (fd < 0) fail(k_status_freopen, k_msg_freopen, path);
  const int flags = fcntl(fd, F_GETFL);
  if (!is_new_part_file(state, fd) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    fail(k_status_freopen, k_msg_freopen, path);
  }
  if (state.input != &state.file_input) close_input(*state.input);
  close_input(state.file_input);
  // A file of no size has nothing to read, and a pseudo file that says so
  // (/proc/kmsg) would wait for what it gives and use it up: it is taken as
  // empty without being read.
  if (st.st_size == 0) {
    ::close(fd);
    fd = -1;
  }
  attach_input(state.file_input, fd, StreamMode::text);
  state.file_input.owns = fd >= 0;
  state.input = &state.file_input;
  remember_input(state);
  state.line_number = 0;
  state.pieces_read = 0;
  state.part_index = PartIndex{};
  state.has_resume = false;
  debug_message(state, "Reading next section from: %s\n", path);
}

// True when the part file name in dir is one that may be followed and can
// be read.
[[nodiscard]] bool can_follow(const std::string& dir, const std::string& name) {
  return is_safe_name(name) && is_safe_join(dir, name) &&
         access((dir + name).c_str(), R_OK) == 0;
}

// Switches the input to the part file an include line names, if it is
// there: behind -s, or else in the current directory and then beside the
// input file. The parts may also follow one another in the same input. A
// name that would leave its directory is never looked for: the next part
// is then sought in the same input, as for a part file that is not there.
void look_for_part_file(DecoderState& state, const std::string& name) {
  state.input_name = state.source_dir + name;
  if (name.size() > k_max_name)
    fail(k_status_freopen, k_msg_include_name_too_long,
         state.input_name.c_str());
  if (state.parts_read == k_max_parts)
    fail(k_status_freopen, k_msg_too_many_parts, state.input_name.c_str());
  if (can_follow(state.source_dir, name)) {
    reopen_input(state);
    return;
  }
  if (state.source_dir.empty() && !state.input_dir.empty() &&
      can_follow(state.input_dir, name)) {
    state.input_name = state.input_dir + name;
    reopen_input(state);
    return;
  }
  debug_message(state, "Cant find: %s\n", state.input_name.c_str());
  debug_message(state, "Continuing to read same file.\n");
}

// A text's begin line passed over while the next part of another is looked
// for (two files sent at once, their mails interleaved): in a file,
// reading comes back to it once the text being read has ended. Only the
// first such point of a text is kept, and only before reading has left
// the lines in their order, for everything before that was read.
void come_back_to_text(DecoderState& state) {
  if (state.has_resume || !is_seekable(state)) return;
  index_parts(state);
  const BeginPlace* begin = begin_at(state.part_index, state.pieces_read);
  if (begin == nullptr) return;  // past the places kept
  state.has_resume = true;
  state.resume_offset = begin->offset;
  state.resume_piece = begin->piece;
}

// Reads up to the next part header, reading table sections on the way, and
// returns what it carries; none at the end of the input. Only "begin part"
// is a header here: every other line is the mail text around the parts.
std::optional<PartHeader> next_part_header(DecoderState& state) {
  std::size_t n = 0;
  for (;;) {
    n = read_line(state);
    if (n == 0) return std::nullopt;
    const std::string_view line = raw_line(state, n);
    if (is_table_word_line(line)) {
      read_table(state);
      continue;
    }
    if (is_part_header_line(line)) break;
    if (is_begin_word_line(line)) come_back_to_text(state);
  }
  const PartHeader header = parse_part_header(chop_line(state, n));
  if (!header.has_letter)
    fail(k_status_missing_part_name, k_msg_missing_part_name,
         state.input_name.data());
  return header;
}

// The part wanted carries the next letter and the name its include line
// gives; a header without a name is taken by its letter alone.
[[nodiscard]] bool is_wanted_part(const PartHeader& header, char letter,
                                  std::string_view name) {
  return header.letter == letter &&
         (header.name.empty() || header.name == name);
}

// The part header just read is not the one wanted, or the input ended
// before one: in a file, the wanted part may stand anywhere else in it
// (mails are saved in the order they come), and reading goes on there.
// False, nothing changed, when it is in no place; the header read is then
// judged by its letter, as in a stream.
bool read_part_elsewhere(DecoderState& state, char letter,
                         std::string_view name, bool at_end) {
  index_parts(state);
  PartIndex& index = state.part_index;
  PartPlace* here = at_end ? nullptr : place_at(index, state.pieces_read);
  if (!at_end && here == nullptr) return false;  // past the places kept
  PartPlace* there = find_part(index, letter, name, state.pieces_read);
  if (there == nullptr || there == here) return false;
  if (here != nullptr && !here->taken) here->passed = true;
  if (!state.has_resume) {
    state.has_resume = true;
    state.resume_offset = at_end ? index.end_offset : here->header_end;
    state.resume_piece = state.pieces_read;
  }
  read_from(state, there->offset, there->piece);
  return true;
}

// Writes text from outside (a name, a line, a word of the command line) as
// a message argument. On a terminal its control characters are escaped, so
// that no name can move the cursor, clear a line or retitle the window;
// only the line ends of a message handed over as "%s" stay as they are.
void put_shown(std::string_view text) {
  if (!standard_output().terminal) {
    for (const char c : text) put_char(c);
    return;
  }
  for (;;) {
    const std::size_t lf = text.find('\n');
    for (const char c : escape_controls(text.substr(0, lf))) put_char(c);
    if (lf == std::string_view::npos) return;
    put_char('\n');
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

void put_char(int c) { put(standard_output(), static_cast<unsigned char>(c)); }

void put_number(std::uint16_t value, unsigned base) {
  if (value / base != 0)
    put_number(static_cast<std::uint16_t>(value / base), base);
  const unsigned digit = value % base;
  put_char(static_cast<int>(digit < 10 ? '0' + digit : 'A' + digit - 10));
}

void put_message(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  put_message_v(format, args);
  va_end(args);
}

void put_message_v(const char* format, std::va_list args) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      put_char(*p);
      continue;
    }
    if (*++p == '\0') break;
    switch (*p) {
      case 'c': {
        const auto c = static_cast<char>(va_arg(args, int));
        put_shown({&c, 1});
        break;
      }
      case 's':
        put_shown(va_arg(args, const char*));
        break;
      case 'd':
        put_number(static_cast<std::uint16_t>(va_arg(args, int)), 10);
        break;
      default:
        put_char(*p);
    }
  }
  end_message(standard_output());
}

void read_table(DecoderState& state) {
  state.decode_table.fill(-1);
  std::int16_t count = 0;
  for (;;) {
    const std::size_t n = read_line(state);
    if (n == 0) fail(k_status_eof_in_table, "%s", k_msg_eof_in_table);
    if (starts_with_keyword(raw_line(state, n), k_begin_keyword))
      fail(k_status_incomplete_table, "%s", k_msg_incomplete_table);
    // The line end goes, then trailing spaces; leading and inner ones count.
    std::size_t length = n - 1;
    while (length > 0 && state.line[length - 1] == ' ') --length;
    for (std::size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(state.line[i]);
      if (state.decode_table[c] != -1)
        fail(k_status_duplicate_char, "%s", k_msg_duplicate_char);
      if (count == 0) state.zero_char = static_cast<char>(c);
      state.decode_table[c] = count++;
      if (count == k_alphabet_size) {
        // Texts written for the default table use the grave accent for 0
        // and the tilde for 62 after a table section too; only a table
        // that lists them gives them other values.
        static constexpr DecodeTable defaults = default_decode_table();
        constexpr unsigned char k_extras[] = {0x60, 0x7E};  // ` and ~
        for (const unsigned char extra : k_extras)
          if (state.decode_table[extra] == -1)
            state.decode_table[extra] = defaults[extra];
        state.standard_alphabet = is_standard_alphabet(state.decode_table);
        return;
      }
    }
  }
}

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

void follow_include(DecoderState& state, std::string_view include_line) {
  const auto word = nth_word(include_line, 2);
  if (!word)
    fail(k_status_missing_include_name, "%s", k_msg_missing_include_name);
  // The name runs to the end of the line, later words and blanks included.
  const std::string name(c_string(include_line.substr(*word)));
  look_for_part_file(state, name);
  const std::string wanted_name(first_word(name));
  const char wanted = next_letter(state.expected_part);
  std::optional<PartHeader> header = next_part_header(state);
  bool found_elsewhere = false;
  if ((!header || !is_wanted_part(*header, wanted, wanted_name)) &&
      is_seekable(state) &&
      read_part_elsewhere(state, wanted, wanted_name, !header)) {
    found_elsewhere = true;
    header = next_part_header(state);
  }
  if (!header)
    fail(k_status_no_begin_after_include, k_msg_no_begin_after_include,
         state.input_name.data());
  if (state.part_index.built) {
    if (PartPlace* place = place_at(state.part_index, state.pieces_read))
      place->taken = true;
  }
  state.expected_part = wanted;
  if (header->letter != wanted)
    fail(k_status_part_mismatch, k_msg_part_mismatch, header->letter, wanted);
  ++state.parts_read;
  debug_message(state, "Reading part %c\n", wanted);
  if (found_elsewhere)
    debug_message(state, k_msg_found_part, wanted, state.line_number);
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

void set_exit_function(ExitFunction function) { g_exit_function = function; }

void decoder_exit(int status) {
  DecoderState* state = g_open_output;
  g_open_output = nullptr;
  if (state != nullptr && state->output.slot >= 0) {
    // Stopped before the end line: what was decoded stays, where no file
    // had the name. A failed write has removed it already.
    const char* name = state->output_name.c_str();
    switch (keep_partial_output(state->output)) {
      case Kept::kept:
        write_message(
            standard_error(),
            format_text(k_msg_kept_cut_short,
                        shown_text(standard_error(), name).c_str(),
                        static_cast<unsigned long long>(state->decoded_bytes)));
        break;
      case Kept::existing:
        put_message(k_msg_kept_existing, name);
        break;
      case Kept::failed:
        // Status 8 would say that what was decoded is there.
        put_message("%s", k_msg_write_error);
        status = k_status_sequence_or_write;
        break;
    }
  }
  if (!flush_output(standard_output())) {
    write_message(standard_error(),
                  format_text(k_msg_stdout_error, std::strerror(errno)));
    status = k_status_sequence_or_write;
  }
  if (g_exit_function != nullptr) g_exit_function(status);
  std::exit(status);
}

void fail(int status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  put_message_v(format, args);
  va_end(args);
  decoder_exit(status);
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
