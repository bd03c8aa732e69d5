// Fuzzes the text-stream reader: arbitrary raw bytes handed over in
// arbitrary pieces must read exactly as the rules say for the whole input,
// through get() and through the block, line-piece and in-place line readers
// alike, and pass to a text output, in blocks and as body lines up to a
// closing line, exactly as reading and writing them would, in every kernel;
// read as bytes, body lines up to the closing line alone pass to an LF
// output as a shell would write them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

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

// Writing text as a text stream does.
std::string written(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Body lines up to the first that begins with k_marker, each less a first
// k_prefix: a last line without its LF is not one.
constexpr std::string_view k_marker = "END";
constexpr char k_prefix = 'X';

[[nodiscard]] bool closes_as_shell(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line == k_marker;
}

std::string body_lines(const std::string& text) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) return out;
    std::string_view line(text.data() + at, lf - at);
    if (line.starts_with(k_marker)) return out;
    if (line.starts_with(k_prefix)) line.remove_prefix(1);
    out.append(line);
    out += "\r\n";
    at = lf + 1;
  }
}

// What a shell writes of the body lines of raw bytes up to the first that
// is k_marker alone (a CR before its LF allowed), each less a first
// k_prefix, its CRs kept, with an LF end.
std::string shell_lines(std::span<const unsigned char> raw) {
  const std::string_view bytes(reinterpret_cast<const char*>(raw.data()),
                               raw.size());
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t lf = bytes.find('\n', at);
    if (lf == std::string::npos) return out;
    std::string_view line = bytes.substr(at, lf - at);
    if (closes_as_shell(line)) return out;
    if (line.starts_with(k_prefix)) line.remove_prefix(1);
    out.append(line);
    out += '\n';
    at = lf + 1;
  }
}

// An output in a memory file, read back at the end.
struct MemoryOutput {
  OutStream out;
  explicit MemoryOutput(StreamMode mode) {
    if (!attach_output(out, memfd_create("textstream_fuzz", MFD_CLOEXEC), mode))
      std::abort();
  }
  std::string bytes() {
    if (!flush_output(out)) std::abort();
    std::string all;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = pread(out.fd, buf, sizeof buf, at);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }
};

enum class Reader { get, some, piece, part, view, pass, lines, exact };
constexpr int k_readers = 8;

// What a reader has taken so far.
struct Taken {
  std::string text;  // what the readers of the stream's bytes got
  MemoryOutput sink{StreamMode::text};       // where the passing readers write
  MemoryOutput lf_sink{StreamMode::binary};  // and where exact lines go
  std::string partial;                       // a body line begun, not yet ended
  bool closed = false;                       // the closing line was met
};

// A body line read here: the closing line ends the body.
void take_body_line(Taken& taken) {
  std::string_view line = taken.partial;
  if (line.starts_with(k_marker)) {
    taken.closed = true;
    return;
  }
  if (line.starts_with(k_prefix)) line.remove_prefix(1);
  write_text(taken.sink.out, std::string(line) + "\n");
  taken.partial.clear();
}

// A body line read here from bytes: the closing line alone ends the body.
void take_exact_line(Taken& taken) {
  std::string_view line = taken.partial;
  if (closes_as_shell(line)) {
    taken.closed = true;
    return;
  }
  if (line.starts_with(k_prefix)) line.remove_prefix(1);
  write_text(taken.lf_sink.out, std::string(line) + "\n");
  taken.partial.clear();
}

// Takes everything the stream can deliver now, without reading more.
void drain(InStream& in, Reader reader, Taken& taken) {
  std::string& out = taken.text;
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
    case Reader::pass:
      for (;;) {
        if (pass_block(in, taken.sink.out)) continue;
        const auto run = read_some(in);
        if (run.empty()) break;
        write_bytes(taken.sink.out, run);
      }
      break;
    case Reader::lines: {
      // Lines passed where they lie from each line start, the others read
      // in pieces here.
      char buf[5];
      while (!taken.closed) {
        if (taken.partial.empty() &&
            pass_lines(in, taken.sink.out, k_marker,
                       static_cast<unsigned char>(k_prefix)) ==
                LinesPassed::marker) {
          taken.closed = true;
          break;
        }
        const LinePart part = read_line_part(in, buf);
        taken.partial.append(buf, part.length);
        if (part.end == PartEnd::end_of_input) break;
        if (part.end == PartEnd::line_feed) take_body_line(taken);
      }
      break;
    }
    case Reader::exact: {
      // The same on a binary stream, the closing line the marker alone.
      char buf[5];
      while (!taken.closed) {
        if (taken.partial.empty() &&
            pass_exact_lines(in, taken.lf_sink.out, k_marker,
                             static_cast<unsigned char>(k_prefix)) ==
                LinesPassed::marker) {
          taken.closed = true;
          break;
        }
        const LinePart part = read_line_part(in, buf);
        taken.partial.append(buf, part.length);
        if (part.end == PartEnd::end_of_input) break;
        if (part.end == PartEnd::line_feed) take_exact_line(taken);
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const auto reader = static_cast<Reader>(data[0] % k_readers);
  set_kernel(static_cast<Kernel>(data[0] / k_readers % 4));
  std::uint32_t seed = data[1] | 1u;
  std::span<const unsigned char> raw(data + 2, size - 2);

  InStream in;
  if (reader == Reader::exact) in.mode = StreamMode::binary;
  Taken got;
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
  const std::string text = expected_text(raw);
  switch (reader) {
    case Reader::pass:
      if (got.sink.bytes() != written(text)) std::abort();
      break;
    case Reader::lines:
      if (got.sink.bytes() != body_lines(text)) std::abort();
      break;
    case Reader::exact:
      if (got.lf_sink.bytes() != shell_lines(raw)) std::abort();
      break;
    default:
      if (get(in) != k_eof || get(in) != k_eof) std::abort();
      if (got.text != text) std::abort();
  }
  return 0;
}
