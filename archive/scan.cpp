// The archive scan and the extraction of member files.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/archive.h"

namespace {

// Body lines are gathered and handed to the member's stream in blocks of
// whole lines of about this size.
constexpr std::size_t k_body_block = 64 * 1024;

// The perror form, written only when an error code is set.
void report_system_error(const ScanStreams& streams, int error) {
  if (error != 0)
    write_message(streams.errors,
                  format_text(k_msg_system_error, std::strerror(error)));
}

// Refuses a member that must not be created; true if it may be.
bool may_create(const ScanStreams& streams, const std::string& name) {
  const char* shown = name.c_str();
  switch (name_safety(name)) {
    case NameSafety::absolute:
      write_message(streams.errors, format_text(k_msg_unsafe_absolute, shown));
      return false;
    case NameSafety::parent_component:
      write_message(streams.errors, format_text(k_msg_unsafe_parent, shown));
      return false;
    case NameSafety::safe:
      break;
  }
  // Creating the member would empty the archive before it is read.
  if (names_same_file(shown, streams.archive.identity)) {
    write_message(streams.errors, format_text(k_msg_member_is_archive, shown));
    return false;
  }
  return true;
}

void report_write_failure(const ScanStreams& streams, const std::string& name,
                          int error) {
  write_message(streams.errors,
                format_text(k_msg_member_write_failed, name.c_str(),
                            std::strerror(error)));
}

// Adds one body line and its LF to block, which goes to the member's
// stream whenever it is full.
void add_body_line(OutStream& member, std::string& block,
                   std::string_view text) {
  block.append(text);
  block.push_back('\n');
  if (block.size() >= k_body_block) {
    write_text(member, block);
    block.clear();
  }
}

}  // namespace

NameSafety name_safety(std::string_view name) {
  if (name.starts_with('/')) return NameSafety::absolute;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t stop = std::min(name.find('/', start), name.size());
    if (name.substr(start, stop - start) == "..")
      return NameSafety::parent_component;
    start = stop + 1;
  }
  return NameSafety::safe;
}

int selected(const RunSettings& settings, std::string_view name) {
  for (const std::string& entry : settings.selnames)
    if (entry == name) return 1;
  return 0;
}

void copybody(const ScanStreams& streams, int strip, const std::string& name,
              std::string_view endmarker, char prefix) {
  if (!may_create(streams, name)) return;
  OutStream member;
  // Every directory of the name is resolved beneath the working directory,
  // and the file goes into place only when its body is complete.
  if (!create_output(member, name, CreateOptions{})) {
    report_system_error(streams, errno);
    return;
  }
  std::string block;
  block.reserve(k_body_block + 256);
  std::string line;
  bool closed_by_marker = false;
  for (;;) {
    if (fetchline(streams.archive, 0, line) == -1) {
      // What came after the last line feed, or an empty line, as it was.
      add_body_line(member, block, line);
      break;
    }
    if (line.starts_with(endmarker)) {
      closed_by_marker = true;
      break;
    }
    std::string_view text = line;
    if (strip == 1 && text.starts_with(prefix)) text.remove_prefix(1);
    add_body_line(member, block, text);
  }
  write_text(member, block);
  if (closed_by_marker) {
    if (!close_output(member)) report_write_failure(streams, name, errno);
    return;
  }
  write_message(streams.errors,
                format_text(k_msg_member_cut_short, name.c_str(),
                            std::string(endmarker).c_str()));
  // What was read stays, but never in place of a file of that name.
  switch (keep_partial_output(member)) {
    case Kept::kept:
      break;
    case Kept::existing:
      write_message(streams.errors,
                    format_text(k_msg_member_kept_existing, name.c_str()));
      break;
    case Kept::failed:
      report_write_failure(streams, name, errno);
      break;
  }
}

void disembowel(const RunSettings& settings, const ScanStreams& streams) {
  if (settings.verbose) write_message(streams.output, k_msg_entering);
  MemberNames names;
  std::string line;
  while (fetchline(streams.archive, 1, line) != -1) {
    if (comtype(line) == 0) continue;
    if (settings.verbose) {
      write_message(streams.output, k_msg_about_to_getnames);
      write_message(streams.output,
                    format_text(k_msg_getnames_buf, line.c_str()));
    }
    getnames(line, names);
    if (settings.listmode) {
      if (names.name)
        write_message(streams.output,
                      format_text(k_msg_listed, names.name->c_str()));
      continue;
    }
    // Nothing earlier in this archive gave the missing value: there is
    // nothing to create, or no line that would end the body.
    if (!names.name || !names.endmarker) continue;
    if (settings.selcount > 0 && selected(settings, *names.name) == 0) continue;
    write_message(streams.output,
                  format_text(k_msg_extracting, names.name->c_str()));
    if (settings.verbose)
      write_message(streams.output,
                    format_text(k_msg_stopping_at, names.endmarker->c_str()));
    copybody(streams, 1, *names.name, *names.endmarker, k_body_prefix);
  }
  if (streams.archive.error != 0)
    write_message(streams.errors,
                  format_text(k_msg_archive_read_failed,
                              std::strerror(streams.archive.error)));
}
