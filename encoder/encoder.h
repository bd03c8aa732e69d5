// b7e: encodes a file as seven-bit text, whole or split into part files.
// The driver: the command line, the begin line, and the data lines read
// from the input in blocks and written in groups, part after part.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "encoder/encoder_state.h"

// The result of reading the command line.
struct EncoderArgs {
  enum class Kind { usage, wrong_length, run } kind = Kind::usage;
  bool split = false;
  std::int16_t lines_per_part = 0;
  std::string_view input_name;
  bool to_standard_output = false;
};

// Reads the words of the command line (without the program name).
[[nodiscard]] EncoderArgs parse_encoder_args(
    std::span<const std::string_view> words);

// The count of a count option: the digits right after the dash, up to the
// first other character; 0 when there are none or the count exceeds 32767.
[[nodiscard]] std::int16_t parse_count(std::string_view option);

// Writes every data line to the end of the input, the zero-length line
// included, switching part files on the way when splitting.
void encode_body(EncoderState& state);

// Fills the chunk from position 0; returns the bytes read, 0..45.
[[nodiscard]] std::size_t read_chunk(
    InStream& input, std::array<unsigned char, k_line_bytes>& chunk);

// The usage box, its line ends included.
[[nodiscard]] std::string encoder_usage_box();

// The whole program after the standard streams are set up.
[[noreturn]] void run_encoder(std::span<const std::string_view> words);
