// What b7e and b7d share of the encoded text; everything is constexpr in the
// header, and this unit pins the tables at build time.
#include "encoded/encoded.h"

static_assert(default_decode_table()[' '] == 0);
static_assert(default_decode_table()['_'] == 63);
