// knit: copies the named files one after another to standard output, both
// sides text streams, so bare LF line ends come out as CR LF and a final run
// of 0x1A end marks is dropped from every file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "textstream/textstream.h"

// Exit statuses, each beside its message.
constexpr int k_status_done = 0;
constexpr int k_status_usage = 1;        // the usage box, on standard output
constexpr int k_status_cannot_open = 1;  // "cat: can't open %s\n"
constexpr int k_status_same_file = 1;    // k_msg_same_file
constexpr int k_status_write_error = 1;  // k_msg_write_error

// A directory, a missing file and a file whose reading fails all get this
// one message: the user learns that the file was not copied whole.
constexpr const char* k_msg_cannot_open = "cat: can't open %s\n";
// Copying the file that standard output appends to would read back its own
// output until the disk is full.
constexpr const char* k_msg_same_file =
    "knit: can't copy %s: it is the standard output file\n";
constexpr const char* k_msg_write_error =
    "knit: Error writing standard output: %s\n";

// Copies in to standard output until in reports its end. Returns false if
// reading failed; stops at once (status k_status_write_error) if writing
// failed.
[[nodiscard]] bool copy_file(InStream& in);

// The usage box, its margins and line ends included.
[[nodiscard]] std::string knit_usage_box();

[[noreturn]] void fail(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The whole program after the standard streams are set up.
[[noreturn]] void run_knit(std::span<const char* const> names);
