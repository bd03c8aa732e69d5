// Fuzzes the text-stream reader: arbitrary raw bytes handed over in
// arbitrary pieces must read exactly as the rules say for the whole input,
// through get() and through the block, line-piece and in-place line readers
// alike, in every kernel.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "textstream/textstream.h"

namespace {

// What reading the whole raw input at once must give.
std::string expected_text(std::span<const unsigned char> raw) {
  std::size_t kept = raw.size();
  while (kept > 0 && raw[kept - 1] == k_eof_mark) --kept;
  std::string text;
  for (std::size_t i = 0; i < kept; ++i)
    if (raw[i] != k_cr) text.push_back(static_cast<char>(raw[i]));
  return text;
}

enum class Reader { get, some, piece, part, view };

// Takes everything the stream can deliver now, without reading more.
void drain(InStream& in, Reader reader, std::string& out) {
  switch (reader) {
    case Reader::get:
      for (int c = get(in); c != k_eof; c = get(in))
        out.push_back(static_cast<char>(c));
      break;
    case Reader::some:
      for (auto run = read_some(in); !run.empty(); run = read_some(in))
        out.append(reinterpret_cast<const char*>(run.data()), run.size());
      break;
    case Reader::piece: {
      char buf[7];
      for (std::size_t n; (n = read_line_piece(in, buf, sizeof buf)) != 0;)
        out.append(buf, n);
      break;
    }
    case Reader::part: {
      // A line cut off by the end of what is there so far goes on in the
      // next piece, so only a line feed may be added here.
      char buf[5];
      for (;;) {
        const LinePart part = read_line_part(in, buf);
        out.append(buf, part.length);
        if (part.end == PartEnd::end_of_input) break;
        if (part.end == PartEnd::line_feed) out.push_back('\n');
      }
      break;
    }
    case Reader::view: {
      // Lines where they lie; the others as read_line_part gives them.
      char buf[5];
      for (;;) {
        const LineView line = peek_line(in);
        if (line.data != nullptr) {
          out.append(reinterpret_cast<const char*>(line.data), line.length);
          out.push_back('\n');
          take_line(in, line);
          continue;
        }
        const LinePart part = read_line_part(in, buf);
        out.append(buf, part.length);
        if (part.end == PartEnd::end_of_input) break;
        if (part.end == PartEnd::line_feed) out.push_back('\n');
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const auto reader = static_cast<Reader>(data[0] % 5);
  set_kernel(static_cast<Kernel>(data[0] / 5 % 4));
  std::uint32_t seed = data[1] | 1u;
  std::span<const unsigned char> raw(data + 2, size - 2);

  InStream in;
  std::string got;
  for (std::size_t at = 0; at < raw.size();) {
    seed = seed * 1103515245u + 12345u;  // piece sizes from the input
    std::size_t piece = 1 + (seed >> 16) % 9;
    if ((seed >> 8) % 5 == 0) piece = raw.size() - at;  // sometimes the rest
    piece = std::min(piece, raw.size() - at);
    (void)feed_raw(in, raw.subspan(at, piece));
    at += piece;
    drain(in, reader, got);
  }
  end_raw_input(in);
  drain(in, reader, got);
  if (get(in) != k_eof || get(in) != k_eof) std::abort();
  if (got != expected_text(raw)) std::abort();
  return 0;
}
