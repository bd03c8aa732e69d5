// granolit: a fixed synthetic workload of integer, character, text, array,
// pointer and record operations, run 50000 times between two readings of
// the monotonic clock.
//
// Every integer is 16 bits wide and wraps; every character is a signed
// 8-bit value. Each routine is a function of its own that the optimiser may
// neither inline, clone nor drop ([[gnu::noipa]]): the benchmark is only
// worth the calls it really makes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Exit statuses, each beside its message.
constexpr int k_status_done = 0;
constexpr int k_status_no_memory = 1;    // k_msg_no_memory
constexpr int k_status_write_error = 1;  // k_msg_write_error

constexpr const char* k_msg_no_memory =
    "granolit: Cannot allocate a record: out of memory\n";
// A report that never arrives must not pass for a finished run.
constexpr const char* k_msg_write_error =
    "granolit: Error writing standard output: %s\n";
constexpr const char* k_msg_notice = "\nWait 1 minute...\n";
constexpr const char* k_msg_time = "Zivizivuz(%s) time for %ld passes = %ld\n";
constexpr const char* k_msg_rate =
    "This machine benchmarks at %ld zivizivuzs/second\n";

constexpr const char* k_version = "1.1";
constexpr std::int32_t k_passes = 50000;
constexpr std::size_t k_text_size = 31;  // up to 30 characters and the NUL
constexpr std::size_t k_array_size = 51;

using bench_char = signed char;
using bench_text = std::array<bench_char, k_text_size>;
using bench_row = std::array<std::int16_t, k_array_size>;
using bench_grid = std::array<bench_row, k_array_size>;

enum class ordinal : std::int16_t {
  first = 1,
  second = 2,
  third = 3,
  fourth = 4,
  fifth = 5
};

struct bench_record {
  bench_record* link;
  ordinal variant;
  ordinal choice;
  std::int16_t number;
  bench_text text;
};

// The workload's globals, zero when the program starts.
extern std::int16_t global_int;
extern std::int16_t global_flag;  // 0 or 1
extern bench_char global_char_1;
extern bench_char global_char_2;
extern bench_row array_1;
extern bench_grid array_2;
extern bench_record* global_record;
extern bench_record* spare_record;

// A routine of the workload: a real call wherever a pass names it. g++
// would still drop or specialise a call to a merely noinline function.
// clang lacks noipa: its builds (the fuzz tree) keep the routines apart but
// may drop a call, so the figures and the call-count test are g++'s.
#if defined(__clang__)
#define GRANOLIT_ROUTINE [[gnu::noinline]]
#else
#define GRANOLIT_ROUTINE [[gnu::noipa]]
#endif

// The twelve routines of a pass.
GRANOLIT_ROUTINE void reset_char_1_and_flag();
GRANOLIT_ROUTINE void set_char_2();
// 1 if s sorts after t by the standard string comparison, else 0. Equal
// probed characters end the probing as different ones do, so there is
// always exactly one probe.
GRANOLIT_ROUTINE std::int16_t compare_strings(const bench_text& s,
                                              const bench_text& t);
// second if a equals b, else first.
GRANOLIT_ROUTINE ordinal compare_chars(bench_char a, bench_char b);
GRANOLIT_ROUTINE void sum_plus_two(std::int16_t a, std::int16_t b,
                                   std::int16_t& out);
GRANOLIT_ROUTINE void fill_arrays(bench_row& a1, bench_grid& a2, std::int16_t x,
                                  std::int16_t y);
GRANOLIT_ROUTINE void rework_record(bench_record* p);
// Copies count bytes one at a time from the lowest address up; count is
// never negative.
GRANOLIT_ROUTINE void copy_bytes(void* d, const void* s, std::int16_t count);
// With no global_record it only sets global_int to 100: there is no record
// to hold its sum.
GRANOLIT_ROUTINE void fetch_link(bench_record*& slot);
GRANOLIT_ROUTINE void map_ordinal(ordinal v, ordinal& out);
GRANOLIT_ROUTINE std::int16_t is_third(ordinal v);
GRANOLIT_ROUTINE void adjust_integer(std::int16_t& x);

constexpr std::int64_t k_ns_per_second = 1'000'000'000;

// The net time of the passes in nanoseconds (the passes' interval less the
// clock's overhead) gives both figures of the report: the time line's
// whole seconds, truncated toward zero, and the passes per second, 50000
// divided by the exact time and rounded to the nearest pass (0 when no
// time was measured). Both are 32-bit figures and saturate.
[[nodiscard]] std::int32_t benchmark_seconds(std::int64_t net_ns);
[[nodiscard]] std::int32_t benchmark_rate(std::int64_t net_ns);
// The two report lines for a net time.
[[nodiscard]] std::string benchmark_report(std::int64_t net_ns);

// Measures the clock overhead, sets up the records, times the passes and
// writes the report to standard output. Exits with k_status_no_memory if a
// record cannot be allocated.
void run_benchmark();

// The usage box that --help shows, its line ends included; granolit
// takes no arguments, so nothing else shows it.
[[nodiscard]] std::string granolit_usage_box();

// The whole program after the standard streams are set up.
[[noreturn]] void run_granolit();
