// The text-stream layer, every unit of it: the stream records (streams.h),
// reading and writing with the old DOS text-mode rules on every host
// (input.h, output.h) and the kernels of their hot loops (kernels.h),
// created files (created_file.h), files from input read only beneath the
// working directory (beneath.h), the standard streams and whole messages
// (standard_streams.h) and text shown to people (shown_text.h). A program
// includes this one header.
#pragma once

#include "textstream/beneath.h"
#include "textstream/created_file.h"
#include "textstream/held_outputs.h"
#include "textstream/input.h"
#include "textstream/kernels.h"
#include "textstream/output.h"
#include "textstream/shown_text.h"
#include "textstream/standard_streams.h"
#include "textstream/streams.h"
#include "textstream/temporaries.h"
#include "textstream/tuning.h"
