// The steps both ways of scanning take: a line's text, bodies passed
// over, members made twice, copies of members and the selection.
#include "archive/scan_steps.h"

#include <algorithm>
#include <cerrno>

#include "archive/check_documents.h"
#include "textstream/beneath.h"

std::string_view line_of(const Scan& scan, std::string_view text) {
  if (scan.settings.as_shell && text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// A false return skips end_of_body, so a heard body cut off by the end of the archive is left open
// in the checks.
bool pass_over_body(Scan& scan, const BodyEnd& body, bool heard,
                    std::string_view opening) {
  if (heard) {
    const auto fed = fed_document(opening);
    start_of_body(scan.checks, fed ? fed->command : std::vector<std::string>{});
  }
  for (;;) {
    const LinePiece head = fetchline(scan.streams.archive, 0, scan.buf);
    if (head.end == PartEnd::end_of_input) return false;
    const bool closes = closes_body(body, head.text);
    // A line longer than the buffer is judged by its first piece alone. The rest has to be read
    // off, or the next fetch would take it for a new line. Such a line is not passed to the
    // checks.
    if (head.end == PartEnd::more) {
      if (skip_line(scan.streams.archive) == LineEnd::end_of_input)
        return false;
      if (closes) break;
      continue;
    }
    if (closes) break;
    if (!heard) continue;
    std::string_view line = line_of(scan, head.text);
    // "\t\tabc" is heard as "abc". On a line of tabs only the search gives npos, which min cuts to
    // the line's length, leaving it empty.
    if (body.strip_tabs)
      line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
    hear_body_line(scan.checks, line);
  }
  if (heard) end_of_body(scan.checks);
  return true;
}

// The lookup goes by path while the message shows the name, so two names that lead to one path
// count as the same member.
void warn_if_made(Scan& scan, const std::string& path,
                  const std::string& shown) {
  if (!scan.kit.made.contains(path)) return;
  write_message(scan.streams.errors,
                format_text(k_msg_made_twice,
                            shown_text(scan.streams.errors, shown).c_str()));
}

// Each failure is reported, marks the run as lossy and returns, so the scan goes on with the next
// command.
void copy_made_member(Scan& scan, const FlowStep::Copy& copy) {
  const ScanStreams& streams = scan.streams;
  MemberSpec wanted;
  wanted.shown = wanted.name = copy.to_name;
  wanted.path = copy.to_path;
  if (!copy.remembered) {
    write_message(streams.errors,
                  format_text(k_msg_copy_forgotten,
                              shown_text(streams.errors, wanted.shown).c_str(),
                              k_max_remembered));
    note_loss(scan);
    return;
  }
  // The source is a member made here, so its name was safe.
  if (!may_create(streams, wanted)) {
    note_loss(scan);
    return;
  }
  warn_if_made(scan, copy.to_path, copy.to_name);
  InStream from;
  OutStream to;
  CreateOptions options;
  options.mode = StreamMode::binary;
  options.make_directories = true;
  // The member may have been swapped for a link, a FIFO or a device
  // since it was made: only the regular file beneath is read.
  if (!open_regular_beneath(from, copy.from_path, StreamMode::binary)) {
    // Kept at once, since the writes below may change errno.
    const int error = errno;
    if (error == ELOOP || error == ENXIO || error == EISDIR || error == EXDEV)
      write_message(
          streams.errors,
          format_text(k_msg_copy_not_regular,
                      shown_text(streams.errors, copy.from_name).c_str()));
    else
      report_write_failure(streams, copy.from_name, error);
    note_loss(scan);
    return;
  }
  // Created only after the source has opened, so a source that can't be read leaves an existing
  // target untouched.
  if (!create_output(to, copy.to_path, options)) {
    report_write_failure(streams, copy.to_name, errno);
    note_loss(scan);
    return;
  }
  MemberOutcome copied{Made::whole, {}, 0, true};
  for (std::span<const unsigned char> bytes;
       !(bytes = read_some(from)).empty();) {
    write_bytes(to, bytes);
    copied.tally.bytes += bytes.size();
  }
  // An empty read ends the loop at the end of the file and on an error alike, so from.error tells
  // them apart. After a read error close_output is not called.
  if (from.error != 0 || !close_output(to)) {
    report_write_failure(streams, copy.to_name,
                         from.error != 0 ? from.error : errno);
    // Comes after the report, which still needs errno from the close.
    abandon_output(to);
    note_loss(scan);
    return;
  }
  remember(scan.kit, copy.to_path);
  note_made(scan.checks, copy.to_path, copied);
  if (scan.settings.verbose)
    write_message(
        streams.output,
        format_text(k_msg_copied,
                    shown_text(streams.output, copy.to_name).c_str(),
                    shown_text(streams.output, copy.from_name).c_str()));
}

// Both spellings are tried without stopping at the first hit. With -xa.c and -xsrc/a.c, a member
// named a.c at path src/a.c marks both as matched; otherwise one would be reported as unmatched at
// the end.
bool selects(Scan& scan, const MemberSpec& wanted) {
  if (scan.settings.selcount == 0) return true;
  bool taken = false;
  for (const std::string* name : {&wanted.name, &wanted.path}) {
    const auto found = scan.settings.selnames.find(*name);
    if (found == scan.settings.selnames.end()) continue;
    scan.kit.matched.insert(*found);
    taken = true;
  }
  return taken;
}
