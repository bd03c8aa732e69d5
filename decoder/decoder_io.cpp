// b7d's printer, its exits, and the reading of lines and table sections.
#include "decoder/decoder_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

ExitFunction g_exit_function = nullptr;
// The run whose decoded file is being written, for an exit before its end
// line.
DecoderState* g_open_output = nullptr;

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

void watch_output(DecoderState* state) { g_open_output = state; }

void debug_message(const DecoderState& state, const char* format, ...) {
  if (!state.debug) return;
  std::va_list args;
  va_start(args, format);
  put_message_v(format, args);
  va_end(args);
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

void remember_input(DecoderState& state) {
  const FileIdentity& id = state.input->identity;
  if (id.known) state.inputs_read.insert({id.device, id.inode});
}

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
