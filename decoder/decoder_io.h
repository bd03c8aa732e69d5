// b7d's printer, its exits, and the reading of lines and table sections
// from the input: what the driver and the part chain both use. The exits
// keep what was decoded of a file cut short, and name it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decoder/decoder_state.h"

// The printer: copies format to standard output, with "%c" (a character),
// "%s" (a string) and "%d" (an unsigned 16-bit number) taking an argument
// each; any other character after '%' is written itself.
void put_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void put_message_v(const char* format, std::va_list args)
    __attribute__((format(printf, 1, 0)));
// Writes value in base, most significant digit first.
void put_number(std::uint16_t value, unsigned base);
void put_char(int c);

// Reading the input, for the driver and the part chain. read_line reads
// the next piece of a line (at most 255 characters, its LF included) into
// the line buffer, NUL-terminated, and counts it; 0 at the end of the
// input. raw_line is that piece; chop_line the piece without its last
// character (the line end of a complete line).
[[nodiscard]] std::size_t read_line(DecoderState& state);
[[nodiscard]] std::string_view raw_line(const DecoderState& state,
                                        std::size_t n);
std::string_view chop_line(DecoderState& state, std::size_t n);
// Notes the current input among those the run has read.
void remember_input(DecoderState& state);
// put_message, only with -d.
void debug_message(const DecoderState& state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Reads a table section after its keyword line.
void read_table(DecoderState& state);
// Ends the run if a block of decoded bytes failed to reach the file.
void check_output(DecoderState& state);
// The decoded file of state is open: an exit before its end line keeps
// what was decoded, cut short, and says so. Null once it is closed.
void watch_output(DecoderState* state);

// The exit of every path. By default std::exit; a caller that runs the
// decoder in-process may install a function that does not return (it
// throws, for example) in its place.
using ExitFunction = void (*)(int status);
void set_exit_function(ExitFunction function);
[[noreturn]] void decoder_exit(int status);

[[noreturn]] void fail(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
