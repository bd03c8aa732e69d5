// The copying of a member's body into its file: where a body ends, the
// refusals and failures reported on the way, and the copiers themselves
// (copybody and copybody_as_shell, declared with the scan in archive.h).
// Messages go to the scan's streams; nothing here exits.
#pragma once

#include <string>
#include <string_view>

#include "archive/archive.h"

// Where a body ends.
struct BodyEnd {
  std::string_view endmarker;
  bool strip_tabs = false;  // <<-: tabs may stand before the end marker
  bool as_shell = false;    // an empty end marker ends at an empty line only
};

// closes_body for a <<- body, an empty end marker or a body under -u.
[[gnu::noinline]] [[nodiscard]] bool closes_unusual_body(const BodyEnd& body,
                                                         std::string_view line);

// The closing line begins with the end marker; with -u, as a shell
// wants it, it is the marker alone (a CR before its LF allowed). An empty
// end marker ends the body at the first empty line, never at once. Every
// body line is asked: the design's usual case stays inline.
[[nodiscard]] inline bool closes_body(const BodyEnd& body,
                                      std::string_view line) {
  if (body.strip_tabs || body.as_shell || body.endmarker.empty())
    return closes_unusual_body(body, line);
  return line.starts_with(body.endmarker);
}

// Refuses a member that must not be created; true if it may be.
[[nodiscard]] bool may_create(const ScanStreams& streams,
                              const MemberSpec& wanted);

void report_write_failure(const ScanStreams& streams, const std::string& name,
                          int error);

// How -u creates a member: bytes as a shell writes them, the folders its
// name needs made, >> going on (in place in a file of the run's own), and
// a new file's bits under the kit's umask when it set one.
[[nodiscard]] CreateOptions shell_create_options(const MemberSpec& wanted);
