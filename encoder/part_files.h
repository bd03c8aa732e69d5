// Where b7e writes: the output file or standard output, the names of part
// files, each part opened with its table, switched at its last line and
// held until the last part is complete, then put into place all together;
// and the exit of a failed run, whose message names the file it concerns.
// No output is ever opened over the input being read.
#pragma once

#include <string>
#include <string_view>

#include "encoder/encoder_state.h"

constexpr std::string_view k_stdout_name = "standard output";

// A name as a message on standard error shows it: with its control
// characters escaped on a terminal, so that a file name cannot move the
// cursor or retitle the window; unchanged on a file or pipe.
[[nodiscard]] std::string shown(std::string_view name);

[[noreturn]] void fail(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The output name of an unsplit run: the argument cut at its first '.',
// kept to 10 characters, with ".b7e" appended.
[[nodiscard]] std::string derive_output_name(std::string_view input_name);

// When splitting, puts the suffix pair in place of the name's last two
// characters.
void apply_part_suffix(EncoderState& state);

void write_table_section(OutStream& out);

// Creates the file output_name, never over the input being read.
void open_part(EncoderState& state);

// The end of a group of lines: a pipe gets them at once, and a write that
// failed ends the run.
void end_group(EncoderState& state);

// Ends the part open now with its include line and opens the next, up to
// its part header; a split past the last suffix pair ends the run.
void switch_part(EncoderState& state);

// A split whose parts would reach the input file by a name of theirs is
// refused before the first part is written.
void check_part_names(EncoderState& state);

// Writes the end line and puts the output, or every part, into place.
[[noreturn]] void finish(EncoderState& state);
