// b7e: encodes a file as seven-bit text, whole or split into part files.
#include "encoder/encoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "textstream/usage_box.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::string_view k_stdout_name = "standard output";
// The suffix pairs a a to z z.
constexpr long long k_max_parts = 26 * 26;
// A console or pipe gets the lines in groups of this many, and a failed
// write is looked for after each group.
constexpr std::size_t k_group_lines = 1024;
// Length, groups, letter and a CR LF line end.
constexpr std::size_t k_full_groups = k_line_bytes / 3;
constexpr std::size_t k_max_line = 1 + 4 * k_full_groups + 1 + 2;
static_assert(k_max_line == 64);
static_assert(k_min_output_block >= k_max_line);
constexpr auto k_chunk_size = static_cast<std::size_t>(k_line_bytes);

// A name as a message on standard error shows it: with its control
// characters escaped on a terminal, so that a file name cannot move the
// cursor or retitle the window; unchanged on a file or pipe.
std::string shown(std::string_view name) {
  return shown_text(standard_error(), name);
}

// The end of a group of lines: a pipe gets them at once, and a write that
// failed ends the run.
void end_group(EncoderState& state) {
  end_message(*state.output);
  if (state.output->error != 0) {
    std::string_view name = state.output == &state.part_file
                                ? std::string_view(state.output_name)
                                : k_stdout_name;
    fail(k_status_failed, k_msg_write_error, shown(name).c_str(),
         std::strerror(state.output->error));
  }
}

// Closes the current output, named name. The output file goes into place
// now, complete; a part is held until the last part is complete.
void close_current_output(EncoderState& state, const std::string& name) {
  if (state.output == &state.part_file && state.split) {
    if (!hold_output(state.part_file, state.parts))
      fail(k_status_failed, k_msg_write_error, shown(name).c_str(),
           std::strerror(errno));
  } else if (state.output == &state.part_file) {
    if (!close_output(state.part_file))
      fail(k_status_failed, k_msg_write_error, shown(name).c_str(),
           std::strerror(errno));
  } else if (!flush_output(*state.output)) {
    fail(k_status_failed, k_msg_write_error, k_stdout_name.data(),
         std::strerror(errno));
  }
}

// Creates the file output_name, never over the input being read. The whole
// name derives from the user's argument, so its directory is reached as
// any path is; a link at the name itself is replaced, not followed.
void open_part(EncoderState& state) {
  const char* name = state.output_name.c_str();
  if (names_same_file(name, state.input.identity))
    fail(k_status_cannot_open, k_msg_same_file, shown(name).c_str());
  CreateOptions options;
  options.trusted = state.output_name.size();
  if (!create_output(state.part_file, state.output_name, options))
    fail(k_status_cannot_open, k_msg_cannot_open, shown(name).c_str());
  state.output = &state.part_file;
}

void advance_suffix(EncoderState& state) {
  if (state.suffix_last != 'z') {
    ++state.suffix_last;
    return;
  }
  if (state.suffix_second == 'z') {
    close_current_output(state, state.output_name);
    fail(k_status_failed, k_msg_too_many_parts,
         shown(state.output_name).c_str());
  }
  state.suffix_last = 'a';
  ++state.suffix_second;
}

void switch_part(EncoderState& state) {
  const std::string full = state.output_name;
  advance_suffix(state);
  apply_part_suffix(state);
  write_text(*state.output,
             format_text("include %s\n", state.output_name.c_str()));
  close_current_output(state, full);
  open_part(state);
  write_table_section(*state.output);
  write_text(*state.output, format_text("begin part %c %s\n", state.suffix_last,
                                        state.output_name.c_str()));
}

// Refuses an input name that a begin line cannot carry and warns of one
// that b7d will refuse or read otherwise.
void check_begin_name(std::string_view name) {
  const std::string shown = escape_controls(name);
  const char* n = shown.c_str();
  std::string warning;
  switch (begin_name_trouble(name)) {
    case BeginNameTrouble::control:
      fail(k_status_failed, k_msg_control_in_name, n);
    case BeginNameTrouble::absolute:
      warning = format_text(k_msg_warn_absolute, n);
      break;
    case BeginNameTrouble::parent:
      warning = format_text(k_msg_warn_parent, n);
      break;
    case BeginNameTrouble::blank: {
      const std::size_t start = name.find_first_not_of(' ');
      if (start == std::string_view::npos) {
        warning = format_text(k_msg_warn_no_word, n);
        break;
      }
      const std::string word(name.substr(start, name.find(' ', start) - start));
      warning = format_text(k_msg_warn_blank, n, word.c_str());
      break;
    }
    case BeginNameTrouble::too_long:
      warning = format_text(k_msg_warn_too_long, n);
      break;
    case BeginNameTrouble::none:
      break;
  }
  if (!warning.empty()) write_message(standard_error(), warning);
}

[[noreturn]] void finish(EncoderState& state) {
  write_text(*state.output, "end\n");
  close_current_output(state, state.output_name);
  std::string failed;
  if (state.split && !commit_held_outputs(state.parts, failed))
    fail(k_status_failed, k_msg_write_error, shown(failed).c_str(),
         std::strerror(errno));
  std::exit(k_status_done);
}

// The parts a split of a regular input of size bytes has: every part
// holds max(1, n - 5) data lines, and the zero-length line that fills a
// part still opens one more.
[[nodiscard]] long long parts_needed(long long size, int lines_per_part) {
  const long long data_lines = (size + k_line_bytes - 1) / k_line_bytes + 1;
  const long long per_part =
      std::max(1, lines_per_part - k_first_part_lines + 1);
  return data_lines / per_part + 1;
}

// A split whose parts would reach the input file by a name of theirs is
// refused before the first part is written. The size of a regular input
// tells how many parts there will be; a part met on the way still fails
// at its opening, and the parts before it go with it.
void check_part_names(EncoderState& state) {
  struct stat st {};
  if (fstat(state.input.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const long long parts =
      std::min(parts_needed(st.st_size, state.lines_per_part), k_max_parts);
  // As apply_part_suffix names them: the last two characters are the pair.
  std::string name = state.output_name;
  const std::size_t n = name.size();
  for (long long part = 0; part < parts; ++part) {
    name[n - 2] = static_cast<char>('a' + part / 26);
    name[n - 1] = static_cast<char>('a' + part % 26);
    if (names_same_file(name.c_str(), state.input.identity))
      fail(k_status_part_is_input, k_msg_part_is_input,
           shown(state.input_name).c_str(), shown(name).c_str());
  }
}

}  // namespace

std::int16_t parse_count(std::string_view option) {
  int count = 0;
  for (std::size_t i = 1; i < option.size(); ++i) {
    char c = option[i];
    if (c < '0' || c > '9') break;
    count = count * 10 + (c - '0');
    if (count > k_max_lines_per_part) return 0;
  }
  return static_cast<std::int16_t>(count);
}

EncoderArgs parse_encoder_args(std::span<const std::string_view> words) {
  EncoderArgs args;
  if (words.empty()) return args;
  std::size_t next = 0;
  if (!words[0].empty() && words[0][0] == '-') {
    args.lines_per_part = parse_count(words[0]);
    if (args.lines_per_part <= 0) {
      args.kind = EncoderArgs::Kind::wrong_length;
      return args;
    }
    args.split = true;
    next = 1;
    if (next >= words.size()) return args;
  }
  args.kind = EncoderArgs::Kind::run;
  args.input_name = words[next];
  if (!args.split && next + 1 < words.size() && !words[next + 1].empty() &&
      words[next + 1][0] == '-')
    args.to_standard_output = true;
  return args;
}

std::string derive_output_name(std::string_view input_name) {
  std::string_view base = input_name.substr(0, input_name.find('.'));
  std::string name(base.substr(0, k_base_name_chars));
  name.append(k_output_suffix);
  return name;
}

void apply_part_suffix(EncoderState& state) {
  if (!state.split) return;
  std::size_t n = state.output_name.size();
  state.output_name[n - 2] = state.suffix_second;
  state.output_name[n - 1] = state.suffix_last;
}

void write_table_section(OutStream& out) {
  std::string section = "table\n";
  section.append(k_table_line_1);
  section.push_back('\n');
  section.append(k_table_line_2);
  section.push_back('\n');
  write_text(out, section);
}

std::size_t read_chunk(InStream& input,
                       std::array<unsigned char, k_line_bytes>& chunk) {
  return read_bytes(input, chunk);
}

void write_group(char* out, unsigned char b0, unsigned char b1,
                 unsigned char b2) {
  const std::uint32_t bits = (unsigned{b0} << 16) | (unsigned{b1} << 8) | b2;
  const std::uint16_t high = k_pair_table[bits >> 12];
  const std::uint16_t low = k_pair_table[bits & 0xFFF];
  out[0] = static_cast<char>(high & 0xFF);
  out[1] = static_cast<char>(high >> 8);
  out[2] = static_cast<char>(low & 0xFF);
  out[3] = static_cast<char>(low >> 8);
}

namespace {

// The 60 group characters of a full line: six bytes at a time become four
// twelve-bit look-ups and one eight-byte store, then the last group.
void write_full_line_groups(char* out, const unsigned char* bytes) {
  constexpr std::size_t k_wide_steps = (k_line_bytes - 3) / 6;
  for (std::size_t step = 0; step < k_wide_steps;
       ++step, bytes += 6, out += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little)
      word = __builtin_bswap64(word);
    const std::uint64_t chars =
        std::uint64_t{k_pair_table[(word >> 52) & 0xFFF]} |
        (std::uint64_t{k_pair_table[(word >> 40) & 0xFFF]} << 16) |
        (std::uint64_t{k_pair_table[(word >> 28) & 0xFFF]} << 32) |
        (std::uint64_t{k_pair_table[(word >> 16) & 0xFFF]} << 48);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &chars, sizeof chars);
    } else {
      for (std::size_t i = 0; i < 8; ++i)
        out[i] = static_cast<char>((chars >> (8 * i)) & 0xFF);
    }
  }
  write_group(out, bytes[0], bytes[1], bytes[2]);
}

// The same by arithmetic alone, eight characters a step in an ordinary
// register: six bytes read as one 48-bit number are spread into two
// 24-bit lanes, four 12-bit ones, then eight 6-bit ones, one a byte, and
// the alphabet's first code added to each.
void write_full_line_groups_words(char* out, const unsigned char* bytes) {
  if constexpr (std::endian::native != std::endian::little) {
    write_full_line_groups(out, bytes);
    return;
  }
  constexpr std::size_t k_steps = (k_line_bytes - 3) / 6;
  for (std::size_t step = 0; step < k_steps; ++step, bytes += 6, out += 8) {
    // Eight bytes read, two of them the next step's: the last step's end
    // at byte 44 is still inside the line.
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    const std::uint64_t x = __builtin_bswap64(word) >> 16;
    std::uint64_t y = ((x >> 24) & 0xFFFFFFu) | ((x & 0xFFFFFFu) << 32);
    y = ((y >> 12) & 0x00000FFF00000FFFu) | ((y & 0x00000FFF00000FFFu) << 16);
    y = ((y >> 6) & 0x003F003F003F003Fu) | ((y & 0x003F003F003F003Fu) << 8);
    y += 0x2020202020202020u;
    std::memcpy(out, &y, sizeof y);
  }
  const auto group = encode_group(bytes[0], bytes[1], bytes[2]);
  std::memcpy(out, group.data(), group.size());
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with SSSE3: twelve bytes become sixteen six-bit values in one
// shuffle and two multiplies; the alphabet is contiguous, so one add makes
// them characters. Three such steps, then three groups.
__attribute__((target("ssse3"))) inline __m128i sixes_to_chars(__m128i in) {
  const __m128i high =
      _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)),
                      _mm_set1_epi32(0x04000040));
  const __m128i low =
      _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)),
                      _mm_set1_epi32(0x01000010));
  return _mm_add_epi8(_mm_or_si128(high, low), _mm_set1_epi8(0x20));
}

__attribute__((target("ssse3"))) void write_full_line_groups_ssse3(
    char* out, const unsigned char* bytes) {
  // Each 32-bit lane gets the bytes b+1, b, b+2, b+1 of its group at b.
  const __m128i order =
      _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  for (int step = 0; step < 3; ++step) {
    __m128i in =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12 * step));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * step),
                     sixes_to_chars(_mm_shuffle_epi8(in, order)));
  }
  // The last three groups (bytes 36..44) from the line's last sixteen
  // bytes, so that nothing past the line is read; the fourth lane is spare.
  const __m128i tail_order =
      _mm_set_epi8(14, 15, 13, 14, 14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8);
  __m128i tail = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(bytes + k_line_bytes - 16));
  const __m128i chars = sixes_to_chars(_mm_shuffle_epi8(tail, tail_order));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 48), chars);
  const int last = _mm_cvtsi128_si32(_mm_srli_si128(chars, 8));
  std::memcpy(out + 56, &last, sizeof last);
}

// The same with AVX2: each 128-bit lane takes twelve bytes as above, the
// line in two steps of 24 bytes, the second ending at the line's end and
// repeating the eighth group, so that nothing past the line is read.
__attribute__((target("avx2"))) inline __m256i sixes_to_chars_avx2(__m256i in) {
  const __m256i high =
      _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                         _mm256_set1_epi32(0x04000040));
  const __m256i low =
      _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                         _mm256_set1_epi32(0x01000010));
  return _mm256_add_epi8(_mm256_or_si256(high, low), _mm256_set1_epi8(0x20));
}

__attribute__((target("avx2"))) inline __m256i load_lanes(
    const unsigned char* low, const unsigned char* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

__attribute__((target("avx2"))) void write_full_line_groups_avx2(
    char* out, const unsigned char* bytes) {
  // Each 32-bit lane gets the bytes b+1, b, b+2, b+1 of its group at b.
  const __m256i order =
      _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                      10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      sixes_to_chars_avx2(_mm256_shuffle_epi8(
                          load_lanes(bytes, bytes + 12), order)));
  // Bytes 21..32, then 33..44 from the sixteen that end the line.
  const __m256i tail_order =
      _mm256_set_epi8(14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5,
                      10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(out + 28),
      sixes_to_chars_avx2(_mm256_shuffle_epi8(
          load_lanes(bytes + 21, bytes + k_line_bytes - 16), tail_order)));
}

#endif

using LineEncoder = void (*)(char*, const unsigned char*);

LineEncoder line_encoder(LineWay way) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (way == LineWay::ssse3) return write_full_line_groups_ssse3;
  if (way == LineWay::avx2) return write_full_line_groups_avx2;
#endif
  if (way == LineWay::words) return write_full_line_groups_words;
  return write_full_line_groups;
}

// Full data lines of bytes, lines of them, each the length character M,
// its groups, the sequence letter (then stepped back) and the line end eol.
struct FullLines {
  const unsigned char* bytes;
  std::size_t lines;
  std::string_view eol;
};

inline char* put_line_frame(char* p, char& next, std::string_view eol) {
  *p++ = next;
  next = previous_letter(next);
  // Byte by byte: a copy of a length not known here would be a call.
  p[0] = eol[0];
  if (eol.size() == 1) return p + 1;
  p[1] = eol[1];
  return p + 2;
}

// Writes the lines from out on; returns where they end. Each way's copy is
// flattened, so that its kernel is inlined.
template <LineEncoder groups>
char* put_full_lines(char* out, FullLines full, char& next) {
  for (std::size_t i = 0; i < full.lines; ++i, full.bytes += k_line_bytes) {
    *out++ = encode_value(k_line_bytes);
    groups(out, full.bytes);
    out = put_line_frame(out + 4 * k_full_groups, next, full.eol);
  }
  return out;
}

using LinesEncoder = char* (*)(char*, FullLines, char&);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("ssse3"), flatten)) char* put_full_lines_ssse3(
    char* out, FullLines full, char& next) {
  return put_full_lines<write_full_line_groups_ssse3>(out, full, next);
}

__attribute__((target("avx2"), flatten)) char* put_full_lines_avx2(
    char* out, FullLines full, char& next) {
  return put_full_lines<write_full_line_groups_avx2>(out, full, next);
}
#endif

LinesEncoder lines_encoder(LineWay way) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (way == LineWay::ssse3) return put_full_lines_ssse3;
  if (way == LineWay::avx2) return put_full_lines_avx2;
#endif
  if (way == LineWay::words)
    return put_full_lines<write_full_line_groups_words>;
  return put_full_lines<write_full_line_groups>;
}

}  // namespace

bool line_way_available(LineWay way) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (way == LineWay::ssse3) return __builtin_cpu_supports("ssse3");
  if (way == LineWay::avx2) return __builtin_cpu_supports("avx2");
#endif
  return way == LineWay::portable || way == LineWay::words;
}

void write_full_line_groups_by(LineWay way, char* out,
                               const unsigned char* bytes) {
  line_encoder(way)(out, bytes);
}

namespace {

LineWay line_way() {
  switch (kernel()) {
    case Kernel::avx2:
      if (line_way_available(LineWay::avx2)) return LineWay::avx2;
      [[fallthrough]];
    case Kernel::ssse3:
      if (line_way_available(LineWay::ssse3)) return LineWay::ssse3;
      return LineWay::words;
    case Kernel::portable:
      return LineWay::words;
    case Kernel::general:
      break;
  }
  return LineWay::portable;
}

// Writes the data line of the n bytes at bytes at out; returns its end.
unsigned char* put_data_line(EncoderState& state, unsigned char* out,
                             const unsigned char* bytes, std::size_t n,
                             LineEncoder encode_full_line,
                             std::string_view eol) {
  char* p = reinterpret_cast<char*>(out);
  *p++ = encode_value(static_cast<unsigned>(n));
  if (n == k_chunk_size) {
    encode_full_line(p, bytes);
    p += 4 * k_full_groups;
  } else {
    for (std::size_t i = 0; i < n; i += 3, p += 4)
      write_group(p, bytes[i], bytes[i + 1], bytes[i + 2]);
  }
  *p++ = state.next_sequence;
  state.next_sequence = previous_letter(state.next_sequence);
  std::memcpy(p, eol.data(), eol.size());
  return reinterpret_cast<unsigned char*>(p) + eol.size();
}

}  // namespace

void encode_body(EncoderState& state) {
  // Never cleared between lines: a short last line's spare group positions
  // repeat the previous line's bytes, which a reader ignores.
  std::array<unsigned char, k_line_bytes> chunk{};
  const LineWay way = line_way();
  const LineEncoder encode_full_line = line_encoder(way);
  const LinesEncoder encode_full_lines = lines_encoder(way);
  // Wider than the counts it is compared with, so a part of 32767 lines
  // still ends.
  int part_lines = k_first_part_lines;
  std::size_t group_lines = 0;
  for (;;) {
    OutStream& out = *state.output;
    const std::string_view eol = line_end(out);
    const std::size_t line_size = k_max_line - 2 + eol.size();
    unsigned char* const start = output_room(out, line_size);
    unsigned char* o = start;
    // Full lines are encoded where they lie in the input's block, straight
    // into the output's, up to the next group or part end; the last of
    // them is kept in the chunk, for a short line read after them.
    std::size_t lines = 0;
    std::size_t n = k_chunk_size;
    const std::span<const unsigned char> ready =
        fast_paths() ? peek_text(state.input)
                     : std::span<const unsigned char>{};
    if (ready.size() >= k_chunk_size) {
      lines = std::min({ready.size() / k_chunk_size,
                        output_room_left(out) / line_size,
                        k_group_lines - group_lines});
      if (state.split)
        lines = std::min(lines, static_cast<std::size_t>(std::max(
                                    1, state.lines_per_part - part_lines + 1)));
      o = reinterpret_cast<unsigned char*>(
          encode_full_lines(reinterpret_cast<char*>(o),
                            {ready.data(), lines, eol}, state.next_sequence));
      std::memcpy(chunk.data(), ready.data() + (lines - 1) * k_chunk_size,
                  k_chunk_size);
      take_text(state.input, lines * k_chunk_size);
    } else {
      n = read_chunk(state.input, chunk);
      if (n < chunk.size() && state.input.error != 0)
        fail(k_status_failed, k_msg_read_error, shown(state.input_name).c_str(),
             std::strerror(state.input.error));
      o = put_data_line(state, o, chunk.data(), n, encode_full_line, eol);
      lines = 1;
    }
    commit_output(out, static_cast<std::size_t>(o - start));
    part_lines += static_cast<int>(lines);
    group_lines += lines;
    const bool switching = state.split && part_lines > state.lines_per_part;
    if (switching || group_lines == k_group_lines) {
      end_group(state);
      group_lines = 0;
    }
    if (switching) {
      switch_part(state);
      part_lines = k_first_part_lines;
    }
    if (n == 0) break;
  }
  end_group(state);
}

std::string encoder_usage_box() {
  const std::string title =
      title_with_keyword(" B7E (Z7Uridid)", k_author_keyword, 1);
  const std::string_view texts[] = {
      title,
      "             $Date: 89/12/09 05:21:39 $ $Revision: 1.1 $",
      " Usage:   b7e [-n] inputfile [-]",
      " Purpose: Translate a binary file to seven-bit ASCII.",
      " Options: -n Set the number of lines in the output file",
      "             (try n=300).  Large files will be split.",
      "          \"-\" (following inputfile): write to standard",
      "              output.",
      " OS:      For DOS or OS/2.",
      k_credits,
  };
  return joined_lines(box_lines(texts));
}

void fail(int status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = format_text_v(format, args);
  va_end(args);
  write_message(standard_error(), message);
  std::exit(status);
}

void run_encoder(std::span<const std::string_view> words) {
  EncoderArgs args = parse_encoder_args(words);
  if (args.kind == EncoderArgs::Kind::usage) {
    write_box(standard_error(), encoder_usage_box());
    std::exit(k_status_usage);
  }
  if (args.kind == EncoderArgs::Kind::wrong_length)
    fail(k_status_usage, "%s", k_msg_wrong_length);

  EncoderState state;
  state.split = args.split;
  state.lines_per_part = args.lines_per_part;
  // The argument is a NUL-terminated word of the command line.
  const char* input_name = args.input_name.data();
  state.input_name = input_name;
  check_begin_name(args.input_name);
  // Read as a binary stream so that every byte of any file is carried.
  if (!open_input(state.input, input_name, StreamMode::binary))
    fail(k_status_cannot_open, k_msg_cannot_open, shown(input_name).c_str());
  state.output_name = derive_output_name(args.input_name);
  if (args.to_standard_output) {
    state.output = &standard_output();
    if (state.output->identity.regular &&
        same_file(state.output->identity, state.input.identity))
      fail(k_status_cannot_open, k_msg_same_file, k_stdout_name.data());
  } else {
    if (state.split) check_part_names(state);
    apply_part_suffix(state);
    open_part(state);
  }
  write_table_section(*state.output);
  write_text(*state.output,
             format_text("begin %o %s\n", unsigned{k_begin_mode}, input_name));
  encode_body(state);
  finish(state);
}
