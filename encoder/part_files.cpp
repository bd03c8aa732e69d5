// b7e's outputs: the output file or standard output, and part files.
#include "encoder/part_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// The suffix pairs a a to z z.
constexpr long long k_max_parts = 26 * 26;

// Closes the current output, named name. The output file goes into place
// now, complete; a part is held until the last part is complete.
void close_current_output(EncoderState& state, const std::string& name) {
  if (state.output == &state.part_file && state.split) {
    if (!hold_output(state.part_file, state.parts))
      fail(k_status_failed, k_msg_write_error, shown(name).c_str(),
           std::strerror(errno));
  } else if (state.output == &state.part_file) {
    if (!close_output(state.part_file))
      fail(k_status_failed, k_msg_write_error, shown(name).c_str(),
           std::strerror(errno));
  } else if (!flush_output(*state.output)) {
    fail(k_status_failed, k_msg_write_error, k_stdout_name.data(),
         std::strerror(errno));
  }
}

void advance_suffix(EncoderState& state) {
  if (state.suffix_last != 'z') {
    ++state.suffix_last;
    return;
  }
  if (state.suffix_second == 'z') {
    close_current_output(state, state.output_name);
    fail(k_status_failed, k_msg_too_many_parts,
         shown(state.output_name).c_str());
  }
  state.suffix_last = 'a';
  ++state.suffix_second;
}

// The parts a split of a regular input of size bytes has: every part
// holds max(1, n - 5) data lines, and the zero-length line that fills a
// part still opens one more.
[[nodiscard]] long long parts_needed(long long size, int lines_per_part) {
  const long long data_lines = (size + k_line_bytes - 1) / k_line_bytes + 1;
  const long long per_part =
      std::max(1, lines_per_part - k_first_part_lines + 1);
  return data_lines / per_part + 1;
}

}  // namespace

std::string shown(std::string_view name) {
  return shown_text(standard_error(), name);
}

void fail(int status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = format_text_v(format, args);
  va_end(args);
  write_message(standard_error(), message);
  std::exit(status);
}

std::string derive_output_name(std::string_view input_name) {
  std::string_view base = input_name.substr(0, input_name.find('.'));
  std::string name(base.substr(0, k_base_name_chars));
  name.append(k_output_suffix);
  return name;
}

void apply_part_suffix(EncoderState& state) {
  if (!state.split) return;
  std::size_t n = state.output_name.size();
  state.output_name[n - 2] = state.suffix_second;
  state.output_name[n - 1] = state.suffix_last;
}

void write_table_section(OutStream& out) {
  std::string section = "table\n";
  section.append(k_table_line_1);
  section.push_back('\n');
  section.append(k_table_line_2);
  section.push_back('\n');
  write_text(out, section);
}

// Creates the file output_name, never over the input being read. The whole
// name derives from the user's argument, so its directory is reached as
// any path is; a link at the name itself is replaced, not followed.
void open_part(EncoderState& state) {
  const char* name = state.output_name.c_str();
  if (names_same_file(name, state.input.identity))
    fail(k_status_cannot_open, k_msg_same_file, shown(name).c_str());
  CreateOptions options;
  options.trusted = state.output_name.size();
  if (!create_output(state.part_file, state.output_name, options))
    fail(k_status_cannot_open, k_msg_cannot_open, shown(name).c_str());
  state.output = &state.part_file;
}

void end_group(EncoderState& state) {
  end_message(*state.output);
  if (state.output->error != 0) {
    std::string_view name = state.output == &state.part_file
                                ? std::string_view(state.output_name)
                                : k_stdout_name;
    fail(k_status_failed, k_msg_write_error, shown(name).c_str(),
         std::strerror(state.output->error));
  }
}

void switch_part(EncoderState& state) {
  const std::string full = state.output_name;
  advance_suffix(state);
  apply_part_suffix(state);
  write_text(*state.output,
             format_text("include %s\n", state.output_name.c_str()));
  close_current_output(state, full);
  open_part(state);
  write_table_section(*state.output);
  write_text(*state.output, format_text("begin part %c %s\n", state.suffix_last,
                                        state.output_name.c_str()));
}

[[noreturn]] void finish(EncoderState& state) {
  write_text(*state.output, "end\n");
  close_current_output(state, state.output_name);
  std::string failed;
  if (state.split && !commit_held_outputs(state.parts, failed))
    fail(k_status_failed, k_msg_write_error, shown(failed).c_str(),
         std::strerror(errno));
  std::exit(k_status_done);
}

// A split whose parts would reach the input file by a name of theirs is
// refused before the first part is written. The size of a regular input
// tells how many parts there will be; a part met on the way still fails
// at its opening, and the parts before it go with it.
void check_part_names(EncoderState& state) {
  struct stat st {};
  if (fstat(state.input.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const long long parts =
      std::min(parts_needed(st.st_size, state.lines_per_part), k_max_parts);
  // As apply_part_suffix names them: the last two characters are the pair.
  std::string name = state.output_name;
  const std::size_t n = name.size();
  for (long long part = 0; part < parts; ++part) {
    name[n - 2] = static_cast<char>('a' + part / 26);
    name[n - 1] = static_cast<char>('a' + part % 26);
    if (names_same_file(name.c_str(), state.input.identity))
      fail(k_status_part_is_input, k_msg_part_is_input,
           shown(state.input_name).c_str(), shown(name).c_str());
  }
}
