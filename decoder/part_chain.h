// Following a split text from part to part: part files found by the names
// of include lines, parts pasted one after another into the same input,
// and, in a file, parts read from wherever they lie in it.
#pragma once

#include <string_view>

#include "decoder/decoder_state.h"

// Switches to the part after an include line (line end removed) and reads
// up to its part header.
void follow_include(DecoderState& state, std::string_view include_line);

// A part header met where a text should begin. In a file it is passed
// over (true): its text may begin further on, or the part was read
// already from its place. False where the design's rule holds (standard
// input, or a header past the places kept): it is then a begin line.
[[nodiscard]] bool pass_over_part(DecoderState& state);

// After a text's end line: where reading of the file left its order for
// the text (a part read from another place, a text passed over while
// parts were looked for), it goes back there, so that no text in the file
// is passed by unseen.
void go_back_to_resume(DecoderState& state);
