// granolit: the workload's routines, the driver and the report.
#include "bench/granolit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ratio>
#include <string_view>

#include "textstream/textstream.h"
#include "textstream/usage_box.h"

std::int16_t global_int;
std::int16_t global_flag;
bench_char global_char_1;
bench_char global_char_2;
bench_row array_1;
bench_grid array_2;
bench_record* global_record;
bench_record* spare_record;

namespace {

constexpr std::string_view k_some_string = "ZIVIZIVUZ PROGRAM, SOME STRING";
constexpr std::string_view k_first_string = "ZIVIZIVUZ PROGRAM, 1'ST STRING";
constexpr std::string_view k_second_string = "ZIVIZIVUZ PROGRAM, 2'ND STRING";
static_assert(k_some_string.size() + 1 == k_text_size);
static_assert(k_first_string.size() + 1 == k_text_size);
static_assert(k_second_string.size() + 1 == k_text_size);

// The record is copied with its padding, byte by byte, as the count says.
constexpr auto k_record_size = static_cast<std::int16_t>(sizeof(bench_record));

// Arithmetic happens in int after promotion; the result narrows back to the
// 16 bits it is stored in, wrapping.
constexpr std::int16_t wrap16(int value) {
  return static_cast<std::int16_t>(value);
}

// The monotonic clock in nanoseconds. The calendar clock's whole seconds
// cannot see passes that a machine of today makes in milliseconds, and it
// may be set while they run; this clock is never set and counts from an
// arbitrary start, so only differences of its readings mean anything.
using bench_clock = std::chrono::steady_clock;
static_assert(std::ratio_less_equal_v<bench_clock::period, std::nano>,
              "the passes are timed to the nanosecond");
std::int64_t read_clock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             bench_clock::now().time_since_epoch())
      .count();
}

constexpr std::int32_t clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

char* chars(bench_text& text) { return reinterpret_cast<char*>(text.data()); }

const char* chars(const bench_text& text) {
  return reinterpret_cast<const char*>(text.data());
}

bench_record* allocate_record() {
  auto* record = new (std::nothrow) bench_record;
  if (record == nullptr) {
    write_message(standard_error(), k_msg_no_memory);
    std::exit(k_status_no_memory);
  }
  return record;
}

}  // namespace

void reset_char_1_and_flag() {
  global_char_1 = 'A';
  global_flag = 0;
}

void set_char_2() { global_char_2 = 'B'; }

std::int16_t compare_strings(const bench_text& s, const bench_text& t) {
  std::int16_t i = 1;
  do {
    // Equal characters would never move i on: they end the probing too.
    if (compare_chars(s[static_cast<std::size_t>(i)],
                      t[static_cast<std::size_t>(i + 1)]) != ordinal::first)
      break;
    i = wrap16(i + 1);
  } while (i <= 1);
  return std::strcmp(chars(s), chars(t)) > 0 ? 1 : 0;
}

ordinal compare_chars(bench_char a, bench_char b) {
  return a == b ? ordinal::second : ordinal::first;
}

void sum_plus_two(std::int16_t a, std::int16_t b, std::int16_t& out) {
  out = wrap16(a + b + 2);
}

void fill_arrays(bench_row& a1, bench_grid& a2, std::int16_t x,
                 std::int16_t y) {
  const std::int16_t loc = wrap16(x + 5);
  const auto at = [](int index) { return static_cast<std::size_t>(index); };
  a1[at(loc)] = y;
  a1[at(loc + 1)] = y;
  a1[at(loc + 30)] = loc;
  a2[at(loc)][at(loc)] = loc;
  a2[at(loc)][at(loc + 1)] = loc;
  a2[at(loc)][at(loc - 1)] = wrap16(a2[at(loc)][at(loc - 1)] + 1);
  a2[at(loc + 20)][at(loc)] = a1[at(loc)];
  global_int = 5;
}

void rework_record(bench_record* p) {
  // The record that p leads to is read afresh from p->link at every use:
  // the calls in between may move the link.
  copy_bytes(p->link, global_record, k_record_size);
  p->number = 5;
  p->link->number = 5;
  p->link->link = p->link;
  fetch_link(p->link->link->link);
  if (p->link->variant == ordinal::first) {
    p->link->number = 6;
    map_ordinal(p->choice, p->link->choice);
    p->link->link = global_record->link;
    sum_plus_two(p->link->number, 10, p->link->number);
  } else {
    copy_bytes(p, p->link, k_record_size);
  }
}

void copy_bytes(void* d, const void* s, std::int16_t count) {
  // Volatile accesses keep the copy one byte at a time: the compiler may
  // not merge them into a block move.
  auto* to = static_cast<volatile unsigned char*>(d);
  auto* from = static_cast<const volatile unsigned char*>(s);
  while (count != 0) {
    count = wrap16(count - 1);
    *to++ = *from++;
  }
}

void fetch_link(bench_record*& slot) {
  if (global_record == nullptr) {
    global_int = 100;
    return;
  }
  slot = global_record->link;
  sum_plus_two(10, global_int, global_record->number);
}

void map_ordinal(ordinal v, ordinal& out) {
  out = v;
  if (is_third(out) == 0) out = ordinal::fourth;
  switch (v) {
    case ordinal::first:
      out = ordinal::first;
      break;
    case ordinal::second:
      out = global_int > 100 ? ordinal::first : ordinal::fourth;
      break;
    case ordinal::third:
      out = ordinal::second;
      break;
    case ordinal::fourth:
      break;
    case ordinal::fifth:
      out = ordinal::third;
      break;
  }
}

std::int16_t is_third(ordinal v) { return v == ordinal::third ? 1 : 0; }

void adjust_integer(std::int16_t& x) {
  if (global_char_1 == 'A') x = wrap16(x + 10 - 1 - global_int);
}

std::int32_t benchmark_seconds(std::int64_t net_ns) {
  return clamp32(net_ns / k_ns_per_second);
}

std::int32_t benchmark_rate(std::int64_t net_ns) {
  if (net_ns <= 0) return 0;
  // To the nearest pass, half a pass rounding up. The dividend is at most
  // 5e13 plus half of INT64_MAX, so it cannot overflow.
  return clamp32((std::int64_t{k_passes} * k_ns_per_second + net_ns / 2) /
                 net_ns);
}

std::string benchmark_report(std::int64_t net_ns) {
  return format_text(k_msg_time, k_version, long{k_passes},
                     long{benchmark_seconds(net_ns)}) +
         format_text(k_msg_rate, long{benchmark_rate(net_ns)});
}

std::string granolit_usage_box() {
  const std::string title =
      title_with_keyword(" GRANOLIT (Integer benchmark)", k_author_keyword, 1);
  const std::string_view texts[] = {
      title,
      " Usage:   granolit",
      " Purpose: Runs a fixed mix of integer, character, text,",
      "          array, pointer and record operations 50000",
      "          times and reports the passes per second.",
      " OS:      For DOS or OS/2.",
      k_credits,
  };
  return joined_lines(box_lines(texts));
}

void run_benchmark() {
  // The pass-local state lives here for the whole run.
  bench_text string_1{};
  bench_text string_2{};
  std::int16_t step = 0;
  std::int16_t sum = 0;
  ordinal pass_choice = ordinal::second;
  bench_char letter = 0;

  const std::int64_t t0 = read_clock();
  const std::int64_t t1 = read_clock();
  const std::int64_t overhead = t1 - t0;

  // Set-up.
  spare_record = allocate_record();
  global_record = allocate_record();
  global_record->link = spare_record;
  global_record->variant = ordinal::first;
  global_record->choice = ordinal::third;
  global_record->number = 40;
  std::strcpy(chars(global_record->text), k_some_string.data());
  std::strcpy(chars(string_1), k_first_string.data());
  array_2[8][7] = 10;

  const std::int64_t start_time = read_clock();
  for (std::uint16_t pass = 0; std::int32_t{pass} < k_passes;
       pass = static_cast<std::uint16_t>(pass + 1)) {
    reset_char_1_and_flag();
    set_char_2();
    step = 2;
    std::strcpy(chars(string_2), k_second_string.data());
    pass_choice = ordinal::second;
    global_flag = compare_strings(string_1, string_2) == 0 ? 1 : 0;
    while (step < 3) {
      sum = wrap16(step * 5 - 3);
      sum_plus_two(step, 3, sum);
      step = wrap16(step + 1);
    }
    fill_arrays(array_1, array_2, step, sum);
    rework_record(global_record);
    letter = 'A';
    while (letter <= global_char_2) {
      if (compare_chars(letter, 'C') == pass_choice)
        map_ordinal(ordinal::first, pass_choice);
      letter = static_cast<bench_char>(letter + 1);
    }
    sum = wrap16(step * 3);
    adjust_integer(step);
  }
  const std::int64_t t2 = read_clock();
  const std::int64_t net_ns = (t2 - start_time) - overhead;

  write_message(standard_output(), benchmark_report(net_ns));
}

namespace {

// Ends the run with a message on standard error once standard output has
// failed.
void check_output() {
  if (flush_output(standard_output())) return;
  write_message(standard_error(),
                format_text(k_msg_write_error, std::strerror(errno)));
  std::exit(k_status_write_error);
}

}  // namespace

void run_granolit() {
  // A console or pipe shows the notice before the passes start; when even
  // that fails, there is no report to wait a minute for.
  write_message(standard_output(), k_msg_notice);
  check_output();
  run_benchmark();
  check_output();
  std::exit(k_status_done);
}
