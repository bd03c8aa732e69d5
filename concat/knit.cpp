// knit: copies the named files one after another to standard output.
#include "concat/knit.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "textstream/usage_box.h"

namespace {

void check_output() {
  OutStream& out = standard_output();
  if (out.error != 0)
    fail(k_status_write_error, k_msg_write_error, std::strerror(out.error));
}

// A file that standard output is appending to (knit a b >> a).
[[nodiscard]] bool is_standard_output(const InStream& in) {
  const FileIdentity& out = standard_output().identity;
  return out.regular && same_file(in.identity, out);
}

void copy_named(const char* name) {
  // On a terminal the name is shown with its control characters escaped,
  // so that it cannot move the cursor or retitle the window.
  const auto shown = [name] { return shown_text(standard_error(), name); };
  InStream in;
  if (!open_input(in, name, StreamMode::text))
    fail(k_status_cannot_open, k_msg_cannot_open, shown().c_str());
  if (is_standard_output(in))
    fail(k_status_same_file, k_msg_same_file, shown().c_str());
  if (!copy_file(in))
    fail(k_status_cannot_open, k_msg_cannot_open, shown().c_str());
  close_input(in);
}

}  // namespace

bool copy_file(InStream& in) {
  OutStream& out = standard_output();
  for (;;) {
    // Each block goes from where it was read straight into the output's,
    // its CRs dropped and its LFs expanded on the way; only what the block
    // cannot hand over so (end marks that turned out to be data) goes
    // through the ordinary reads.
    if (!pass_block(in, out)) {
      const std::span<const unsigned char> run = read_some(in);
      if (run.empty()) break;
      write_bytes(out, run);
    }
    // A console or pipe sees each block as it is read, as unbuffered
    // output would show it.
    end_message(out);
    check_output();
  }
  return in.error == 0;
}

std::string knit_usage_box() {
  const std::string title =
      title_with_keyword(" KNIT     (Concatenate)", k_author_keyword, 1);
  const std::string_view texts[] = {
      title,
      "          $Date: 89/12/24 07:39:26 $     $Revision: 1.1 $",
      " Usage:   KNIT  file1 file2 [ ... file(n)] > outfile",
      " Purpose: This command concatenates two or more files and",
      "          then copies them to standard output. Can be",
      "          used to append CRLF's to UNIX files.",
      " OS:      Works under OS/2 or DOS.",
      k_credits,
  };
  // Each of the ten pieces starts with its line end; a last one closes the
  // box, so the screen shows an empty line above it.
  std::string box;
  for (const std::string& line : box_lines(texts)) {
    box.append("\n ");
    box.append(line);
  }
  box.push_back('\n');
  return box;
}

void fail(int status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = format_text_v(format, args);
  va_end(args);
  // Output that could not be written is reported too, whatever stopped the
  // run.
  if (!flush_output(standard_output()) && format != k_msg_write_error)
    message.insert(0, format_text(k_msg_write_error, std::strerror(errno)));
  write_message(standard_error(), message);
  std::exit(status);
}

void run_knit(std::span<const char* const> names) {
  if (names.empty()) {
    write_box(standard_output(), knit_usage_box());
    if (!flush_output(standard_output()))
      fail(k_status_write_error, k_msg_write_error, std::strerror(errno));
    std::exit(k_status_usage);
  }
  // Every word is a file name, "-" and words starting with '-' included.
  for (const char* name : names) copy_named(name);
  if (!flush_output(standard_output()))
    fail(k_status_write_error, k_msg_write_error, std::strerror(errno));
  std::exit(k_status_done);
}
