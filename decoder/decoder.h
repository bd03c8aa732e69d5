// b7d: decodes encoded texts back into files, following split texts from
// part to part, checking part suffixes and sequence letters. The driver:
// the command line, the begin lines, the data lines and the files made.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decoder_io.h"
#include "decoder/decoder_state.h"

// Reads and decodes data lines until the end line.
void decode_body(DecoderState& state);

// The usage box's lines, without line ends.
[[nodiscard]] std::vector<std::string> decoder_usage_box();

// The whole program after the standard streams are set up.
[[noreturn]] void run_decoder(std::span<const std::string_view> words);
