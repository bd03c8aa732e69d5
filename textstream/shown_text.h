// Text shown to people: names and lines from input escaped on a terminal,
// and printf into a string for messages. Nothing here writes.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "textstream/streams.h"

// A name or line from input as it may be shown on out: unchanged on a file
// or pipe; on a terminal every control character (C0, DEL, and C1 as a raw
// byte or in UTF-8) becomes a backslash and three octal digits, so that no
// name can move the cursor, clear a line or retitle the window.
[[nodiscard]] std::string shown_text(const OutStream& out,
                                     std::string_view text);
// The same escaping whatever the stream.
[[nodiscard]] std::string escape_controls(std::string_view text);

// printf into a string, for messages.
[[nodiscard]] std::string format_text(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
[[nodiscard]] std::string format_text_v(const char* format, std::va_list args)
    __attribute__((format(printf, 1, 0)));
