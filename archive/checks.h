// What a kit's lines say of the members it makes, wherever the lines stand:
// the byte count of a size check (wc -c in the forms kit makers wrote:
// against a number with test or [ ], through set, a variable or case, an
// EXPECT=N variable, an awk line printing "Got ... Expected N"; old padded
// wc output included), and the digest of an md5 check in a line (md5sum
// NAME compared with a digest, a line echoed into md5sum -c). A check
// names its member by the path from the working directory, resolved from
// the folder the kit is in at that line. Nothing in these lines is ever
// run; nothing here prints, exits or reads a file.
#pragma once

#include <string_view>
#include <vector>

#include "archive/flow.h"
#include "archive/kit_says.h"

// What one whole kit line says, in the order it says it.
[[nodiscard]] std::vector<KitSays> read_check(CheckReader& reader,
                                              std::string_view line,
                                              const KitState& kit);
