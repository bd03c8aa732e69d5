// Following a split text from part to part.
#include "decoder/part_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "decoder/decoder_io.h"

namespace {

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

}  // namespace

bool pass_over_part(DecoderState& state) {
  if (!is_seekable(state)) return false;
  index_parts(state);
  PartPlace* place = place_at(state.part_index, state.pieces_read);
  if (place == nullptr) return false;
  if (!place->taken) place->passed = true;
  return true;
}

void go_back_to_resume(DecoderState& state) {
  if (!state.has_resume) return;
  state.has_resume = false;
  read_from(state, state.resume_offset, state.resume_piece);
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
