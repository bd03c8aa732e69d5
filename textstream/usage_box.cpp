// The framed usage box and the answers to --help and --version.
#include "textstream/usage_box.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "textstream/textstream.h"

// The project's version, from the build.
#ifndef B7_VERSION
#error "B7_VERSION must be defined by the build"
#endif

namespace {

// Builds fixed-width usage text and answers a lone --help or --version before a program does its
// ordinary work. Box lines all pass through one framing helper that cuts or pads to the inner
// width, so the edges line up with the text. The caller joins those lines and hands the result
// over through a callback, which is run only for help. The answer is then written and flushed, and
// the process ends there; other command lines simply return to the caller.
std::string framed(std::string_view inner) {
  std::string line(1, k_full_block);
  line.append(inner.substr(0, k_box_inner_width));
  line.resize(1 + k_box_inner_width, ' ');
  line.push_back(k_full_block);
  return line;
}

}  // namespace

std::vector<std::string> box_lines(std::span<const std::string_view> texts) {
  std::vector<std::string> lines;
  lines.reserve(texts.size() + 2);
  // The edges are framed like texts: 58 half blocks fill the inner width exactly, so nothing is
  // cut or padded.
  lines.push_back(framed(std::string(k_box_inner_width, k_upper_half_block)));
  for (std::string_view text : texts) lines.push_back(framed(text));
  lines.push_back(framed(std::string(k_box_inner_width, k_lower_half_block)));
  return lines;
}

std::string title_with_keyword(std::string_view title, std::string_view keyword,
                               std::size_t gap) {
  std::string line(title);
  std::size_t used = line.size() + keyword.size() + gap;
  // The test keeps the unsigned subtraction from wrapping. With a title of 2, a keyword of 3 and a
  // gap of 1, used is 6 and 52 blanks go in. At 58 or more the keyword follows the title directly.
  if (used < k_box_inner_width) line.append(k_box_inner_width - used, ' ');
  line.append(keyword);
  return line;
}

std::string joined_lines(std::span<const std::string> lines) {
  std::string text;
  for (const std::string& line : lines) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

InfoRequest info_request(int argc, const char* const* argv) {
  // Checked first, so argv[1] is read only when that argument exists.
  if (argc != 2) return InfoRequest::none;
  const std::string_view word = argv[1];
  if (word == "--help") return InfoRequest::help;
  if (word == "--version") return InfoRequest::version;
  return InfoRequest::none;
}

std::string help_text(std::string_view program, std::string_view box) {
  std::string text(box);
  text.append("See the manual page: man ");
  text.append(program);
  text.push_back('\n');
  return text;
}

std::string version_text(std::string_view program) {
  std::string text(program);
  text.append(" (b7tools) " B7_VERSION "\n");
  return text;
}

void answer_help_or_version(int argc, const char* const* argv,
                            std::string_view program,
                            std::string (*usage_box)(),
                            int write_failed_status) {
  const InfoRequest request = info_request(argc, argv);
  if (request == InfoRequest::none) return;
  OutStream& out = standard_output();
  write_message(out, request == InfoRequest::help
                         ? help_text(program, usage_box())
                         : version_text(program));
  // Success is decided by the flush, and std::exit does not return, so the lines below run only on
  // failure.
  if (flush_output(out)) std::exit(0);
  std::string message(program);
  message.append(": Error writing standard output: ");
  message.append(std::strerror(errno));
  message.push_back('\n');
  write_message(standard_error(), message);
  std::exit(write_failed_status);
}
