// b7e: encodes a file as seven-bit text, whole or split into part files.
#include "encoder/encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/line_groups.h"
#include "encoder/part_files.h"
#include "textstream/usage_box.h"

namespace {

// A console or pipe gets the lines in groups of this many, and a failed
// write is looked for after each group.
constexpr std::size_t k_group_lines = 1024;
// Length, groups, letter and a CR LF line end.
constexpr std::size_t k_max_line = 1 + 4 * k_full_groups + 1 + 2;
static_assert(k_max_line == 64);
static_assert(k_min_output_block >= k_max_line);
constexpr auto k_chunk_size = static_cast<std::size_t>(k_line_bytes);

// Refuses an input name that a begin line cannot carry and warns of one
// that b7d will refuse or read otherwise.
void check_begin_name(std::string_view name) {
  const std::string shown = escape_controls(name);
  const char* n = shown.c_str();
  std::string warning;
  switch (begin_name_trouble(name)) {
    case BeginNameTrouble::control:
      fail(k_status_failed, k_msg_control_in_name, n);
    case BeginNameTrouble::absolute:
      warning = format_text(k_msg_warn_absolute, n);
      break;
    case BeginNameTrouble::parent:
      warning = format_text(k_msg_warn_parent, n);
      break;
    case BeginNameTrouble::blank: {
      const std::size_t start = name.find_first_not_of(' ');
      if (start == std::string_view::npos) {
        warning = format_text(k_msg_warn_no_word, n);
        break;
      }
      const std::string word(name.substr(start, name.find(' ', start) - start));
      warning = format_text(k_msg_warn_blank, n, word.c_str());
      break;
    }
    case BeginNameTrouble::too_long:
      warning = format_text(k_msg_warn_too_long, n);
      break;
    case BeginNameTrouble::none:
      break;
  }
  if (!warning.empty()) write_message(standard_error(), warning);
}

}  // namespace

std::int16_t parse_count(std::string_view option) {
  int count = 0;
  for (std::size_t i = 1; i < option.size(); ++i) {
    char c = option[i];
    if (c < '0' || c > '9') break;
    count = count * 10 + (c - '0');
    if (count > k_max_lines_per_part) return 0;
  }
  return static_cast<std::int16_t>(count);
}

EncoderArgs parse_encoder_args(std::span<const std::string_view> words) {
  EncoderArgs args;
  if (words.empty()) return args;
  std::size_t next = 0;
  if (!words[0].empty() && words[0][0] == '-') {
    args.lines_per_part = parse_count(words[0]);
    if (args.lines_per_part <= 0) {
      args.kind = EncoderArgs::Kind::wrong_length;
      return args;
    }
    args.split = true;
    next = 1;
    if (next >= words.size()) return args;
  }
  args.kind = EncoderArgs::Kind::run;
  args.input_name = words[next];
  if (!args.split && next + 1 < words.size() && !words[next + 1].empty() &&
      words[next + 1][0] == '-')
    args.to_standard_output = true;
  return args;
}

std::size_t read_chunk(InStream& input,
                       std::array<unsigned char, k_line_bytes>& chunk) {
  return read_bytes(input, chunk);
}

namespace {

// Writes the data line of the n bytes at bytes at out; returns its end.
unsigned char* put_data_line(EncoderState& state, unsigned char* out,
                             const unsigned char* bytes, std::size_t n,
                             LineEncoder encode_full_line,
                             std::string_view eol) {
  char* p = reinterpret_cast<char*>(out);
  *p++ = encode_value(static_cast<unsigned>(n));
  if (n == k_chunk_size) {
    encode_full_line(p, bytes);
    p += 4 * k_full_groups;
  } else {
    for (std::size_t i = 0; i < n; i += 3, p += 4)
      write_group(p, bytes[i], bytes[i + 1], bytes[i + 2]);
  }
  *p++ = state.next_sequence;
  state.next_sequence = previous_letter(state.next_sequence);
  std::memcpy(p, eol.data(), eol.size());
  return reinterpret_cast<unsigned char*>(p) + eol.size();
}

}  // namespace

void encode_body(EncoderState& state) {
  // Never cleared between lines: a short last line's spare group positions
  // repeat the previous line's bytes, which a reader ignores.
  std::array<unsigned char, k_line_bytes> chunk{};
  const LineWay way = line_way();
  const LineEncoder encode_full_line = line_encoder(way);
  const LinesEncoder encode_full_lines = lines_encoder(way);
  // Wider than the counts it is compared with, so a part of 32767 lines
  // still ends.
  int part_lines = k_first_part_lines;
  std::size_t group_lines = 0;
  for (;;) {
    OutStream& out = *state.output;
    const std::string_view eol = line_end(out);
    const std::size_t line_size = k_max_line - 2 + eol.size();
    unsigned char* const start = output_room(out, line_size);
    unsigned char* o = start;
    // Full lines are encoded where they lie in the input's block, straight
    // into the output's, up to the next group or part end; the last of
    // them is kept in the chunk, for a short line read after them.
    std::size_t lines = 0;
    std::size_t n = k_chunk_size;
    const std::span<const unsigned char> ready =
        fast_paths() ? peek_text(state.input)
                     : std::span<const unsigned char>{};
    if (ready.size() >= k_chunk_size) {
      lines = std::min({ready.size() / k_chunk_size,
                        output_room_left(out) / line_size,
                        k_group_lines - group_lines});
      if (state.split)
        lines = std::min(lines, static_cast<std::size_t>(std::max(
                                    1, state.lines_per_part - part_lines + 1)));
      o = reinterpret_cast<unsigned char*>(
          encode_full_lines(reinterpret_cast<char*>(o),
                            {ready.data(), lines, eol}, state.next_sequence));
      std::memcpy(chunk.data(), ready.data() + (lines - 1) * k_chunk_size,
                  k_chunk_size);
      take_text(state.input, lines * k_chunk_size);
    } else {
      n = read_chunk(state.input, chunk);
      if (n < chunk.size() && state.input.error != 0)
        fail(k_status_failed, k_msg_read_error, shown(state.input_name).c_str(),
             std::strerror(state.input.error));
      o = put_data_line(state, o, chunk.data(), n, encode_full_line, eol);
      lines = 1;
    }
    commit_output(out, static_cast<std::size_t>(o - start));
    part_lines += static_cast<int>(lines);
    group_lines += lines;
    const bool switching = state.split && part_lines > state.lines_per_part;
    if (switching || group_lines == k_group_lines) {
      end_group(state);
      group_lines = 0;
    }
    if (switching) {
      switch_part(state);
      part_lines = k_first_part_lines;
    }
    if (n == 0) break;
  }
  end_group(state);
}

std::string encoder_usage_box() {
  const std::string title =
      title_with_keyword(" B7E (Z7Uridid)", k_author_keyword, 1);
  const std::string_view texts[] = {
      title,
      "             $Date: 89/12/09 05:21:39 $ $Revision: 1.1 $",
      " Usage:   b7e [-n] inputfile [-]",
      " Purpose: Translate a binary file to seven-bit ASCII.",
      " Options: -n Set the number of lines in the output file",
      "             (try n=300).  Large files will be split.",
      "          \"-\" (following inputfile): write to standard",
      "              output.",
      " OS:      For DOS or OS/2.",
      k_credits,
  };
  return joined_lines(box_lines(texts));
}

void run_encoder(std::span<const std::string_view> words) {
  EncoderArgs args = parse_encoder_args(words);
  if (args.kind == EncoderArgs::Kind::usage) {
    write_box(standard_error(), encoder_usage_box());
    std::exit(k_status_usage);
  }
  if (args.kind == EncoderArgs::Kind::wrong_length)
    fail(k_status_usage, "%s", k_msg_wrong_length);

  EncoderState state;
  state.split = args.split;
  state.lines_per_part = args.lines_per_part;
  // The argument is a NUL-terminated word of the command line.
  const char* input_name = args.input_name.data();
  state.input_name = input_name;
  check_begin_name(args.input_name);
  // Read as a binary stream so that every byte of any file is carried.
  if (!open_input(state.input, input_name, StreamMode::binary))
    fail(k_status_cannot_open, k_msg_cannot_open, shown(input_name).c_str());
  state.output_name = derive_output_name(args.input_name);
  if (args.to_standard_output) {
    state.output = &standard_output();
    if (state.output->identity.regular &&
        same_file(state.output->identity, state.input.identity))
      fail(k_status_cannot_open, k_msg_same_file, k_stdout_name.data());
  } else {
    if (state.split) check_part_names(state);
    apply_part_suffix(state);
    open_part(state);
  }
  write_table_section(*state.output);
  write_text(*state.output,
             format_text("begin %o %s\n", unsigned{k_begin_mode}, input_name));
  encode_body(state);
  finish(state);
}
