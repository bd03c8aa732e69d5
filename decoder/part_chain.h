// Following a split text from part to part: part files found by the names
// of include lines, parts pasted one after another into the same input,
// and, in a file, parts read from wherever they lie in it. follow_include
// (decoder.h) is the entry; the driver asks two more things of it between
// texts.
#pragma once

#include "decoder/decoder.h"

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
