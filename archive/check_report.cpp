// The checks of a kit held against the members it made.
#include "archive/check_report.h"

namespace {

void report_size_check(CheckRun& scan, const std::string& shown,
                       std::uint64_t made, std::uint64_t said) {
  const OutStream& errors = scan.streams.errors;
  if (made != said) {
    write_message(
        scan.streams.errors,
        format_text(k_msg_size_differs, shown_text(errors, shown).c_str(),
                    static_cast<std::uintmax_t>(made),
                    static_cast<std::uintmax_t>(said)));
    scan.kit.lost = true;
  } else if (scan.settings.verbose) {
    write_message(scan.streams.output,
                  format_text(k_msg_size_agrees,
                              shown_text(scan.streams.output, shown).c_str(),
                              static_cast<std::uintmax_t>(made)));
  }
}

}  // namespace

// Compares what a line says of the member made last with what was made.
// A count or digest that cannot be known here is not checked.
void hear_check(CheckRun& scan, std::string_view line) {
  const KitSays says = read_check(scan.window, line, scan.kit);
  if (says.kind == KitSays::Kind::nothing) return;
  const std::string& path = scan.window.path;
  LastMember& last = scan.last;
  if (says.kind == KitSays::Kind::size) {
    if (last.size && last.went_on_from > 0) {
      // The DOS text it went on from counts without its CRs, as -u writes
      // it.
      const auto before = text_length(path, last.went_on_from);
      if (before)
        *last.size += *before;
      else
        last.size.reset();
      last.went_on_from = 0;
    }
    if (last.size) report_size_check(scan, path, *last.size, says.size);
    return;
  }
  if (!last.shell_bytes) return;
  const auto digest = file_md5(
      path, scan.settings.as_shell ? StreamMode::binary : StreamMode::text);
  if (!digest) return;
  if (*digest != says.md5) {
    write_message(scan.streams.errors,
                  format_text(k_msg_md5_differs,
                              shown_text(scan.streams.errors, path).c_str()));
    scan.kit.lost = true;
  } else if (scan.settings.verbose) {
    write_message(scan.streams.output,
                  format_text(k_msg_md5_agrees,
                              shown_text(scan.streams.output, path).c_str()));
  }
}

void note_made(CheckRun& run, const std::string& path,
               const MemberOutcome& outcome) {
  LastMember& last = run.last;
  last = LastMember{};
  last.shell_bytes = outcome.shell_bytes;
  if (outcome.tally.known) last.size = outcome.tally.bytes;
  if (!run.settings.as_shell && outcome.start > 0)
    last.went_on_from = static_cast<std::uint64_t>(outcome.start);
  open_window(run.window, path);
}
