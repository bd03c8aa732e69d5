// The archive scan and the extraction of member files.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "archive/archive.h"
#include "archive/checks.h"

namespace {

// Body lines are gathered and handed to the member's stream in blocks of
// about this size.
constexpr std::size_t k_body_block = 64 * 1024;

// The perror form, written only when an error code is set.
void report_system_error(const ScanStreams& streams, int error) {
  if (error != 0)
    write_message(streams.errors,
                  format_text(k_msg_system_error, std::strerror(error)));
}

// Refuses a member that must not be created; true if it may be.
bool may_create(const ScanStreams& streams, const MemberSpec& wanted) {
  const std::string shown = shown_text(streams.errors, wanted.shown);
  switch (name_safety(wanted.name)) {
    case NameSafety::absolute:
      write_message(streams.errors,
                    format_text(k_msg_unsafe_absolute, shown.c_str()));
      return false;
    case NameSafety::parent_component:
      write_message(streams.errors,
                    format_text(k_msg_unsafe_parent, shown.c_str()));
      return false;
    case NameSafety::safe:
      break;
  }
  // Creating the member would empty the archive before it is read.
  if (names_same_file(wanted.path.c_str(), streams.archive.identity)) {
    write_message(streams.errors,
                  format_text(k_msg_member_is_archive, shown.c_str()));
    return false;
  }
  return true;
}

void report_write_failure(const ScanStreams& streams, const std::string& name,
                          int error) {
  write_message(streams.errors,
                format_text(k_msg_member_write_failed,
                            shown_text(streams.errors, name).c_str(),
                            std::strerror(error)));
}

// Where a body ends.
struct BodyEnd {
  std::string_view endmarker;
  bool strip_tabs = false;  // <<-: tabs may stand before the end marker
  bool as_shell = false;    // an empty end marker ends at an empty line only
};

// closes_body for a <<- body or an empty end marker under -u.
[[gnu::noinline]] bool closes_unusual_body(const BodyEnd& body,
                                           std::string_view line) {
  if (body.strip_tabs)
    line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
  if (body.as_shell && body.endmarker.empty())
    return line.empty() || line == "\r";
  return line.starts_with(body.endmarker);
}

// The closing line begins with the end marker. A shell wants the marker
// alone on its line, so with -u an empty marker ends the body at the first
// empty line (a CR before its LF allowed), not at once. Every body line is
// asked: the usual case stays inline.
inline bool closes_body(const BodyEnd& body, std::string_view line) {
  if (body.strip_tabs || (body.as_shell && body.endmarker.empty()))
    return closes_unusual_body(body, line);
  return line.starts_with(body.endmarker);
}

// Body text on its way to the member: always room for one more line
// piece and an LF after it.
struct BodyBlock {
  static constexpr std::size_t k_size = k_body_block + k_line_piece + 1;
  std::unique_ptr<char[]> bytes =
      std::make_unique_for_overwrite<char[]>(k_size);
  std::size_t used = 0;

  [[nodiscard]] std::span<char> room(OutStream& member) {
    if (used >= k_body_block) flush(member);
    return {bytes.get() + used, k_line_piece};
  }
  void flush(OutStream& member) {
    write_text(member, {bytes.get(), used});
    used = 0;
  }
};

// The rest of a line longer than a piece, as it stands; length grows by
// what it holds.
PartEnd copy_rest(InStream& archive, OutStream& member, BodyBlock& block,
                  std::uint64_t& length) {
  for (;;) {
    const LinePiece piece = fetchline(archive, 0, block.room(member));
    block.used += piece.text.size();
    length += piece.text.size();
    if (piece.end != PartEnd::more) return piece.end;
  }
}

// The bytes that -u writes of a line longer than a piece, from its first
// piece head and its whole length; none when that depends on the rest.
std::optional<std::uint64_t> long_line_tally(std::string_view head,
                                             std::uint64_t length,
                                             const StripRule& rule) {
  switch (rule.kind) {
    case StripRule::Kind::anchored:
      return head.starts_with(rule.text) ? length - rule.text.size() : length;
    case StripRule::Kind::one_byte:
      return length - 1;
    case StripRule::Kind::all_bytes:
      return 0;
    case StripRule::Kind::none:
    case StripRule::Kind::unknown:
      return length;
    case StripRule::Kind::first:
    case StripRule::Kind::every:
      break;
  }
  return std::nullopt;
}

// Copies the body lines into member up to the closing line. False when the
// archive ends first. The tally counts the bytes that -u would write of
// the body, as rule strips it.
bool copy_lines(InStream& archive, OutStream& member, int strip,
                const BodyEnd& body, char prefix, const StripRule& rule,
                Tally& tally) {
  // The body loses what rule strips just as the design's prefix: nothing
  // more to count.
  const bool same_strip = strip == 1 &&
                          rule.kind == StripRule::Kind::anchored &&
                          rule.text == std::string_view(&prefix, 1);
  // -u drops the tabs of a <<- body; they are not counted here.
  if (body.strip_tabs) tally.known = false;
  // The lines that lie whole in the archive's block go from there straight
  // into the member's, up to the closing line or the first that must be
  // read here, when the marker alone closes the body and what -u would
  // write of them follows from what is written: the same strip, or none.
  const bool in_place = fast_paths() && !body.strip_tabs &&
                        !(body.as_shell && body.endmarker.empty()) &&
                        (same_strip || rule.kind == StripRule::Kind::none ||
                         rule.kind == StripRule::Kind::unknown || !tally.known);
  BodyBlock block;
  for (;;) {
    if (in_place) {
      block.flush(member);  // what was gathered here goes first
      PassedLines passed;
      const LinesPassed met = pass_lines(
          archive, member, body.endmarker,
          strip == 1 ? static_cast<unsigned char>(prefix) : -1, &passed);
      // Each line came to its bytes and the member's line end; -u writes
      // an LF, and keeps a dropped prefix unless it strips the same.
      tally.bytes +=
          passed.bytes - passed.lines * (line_end(member).size() - 1);
      if (!same_strip) tally.bytes += passed.dropped;
      if (met == LinesPassed::marker) return true;
    }
    const std::span<char> room = block.room(member);
    const LinePiece head = fetchline(archive, 0, room);
    PartEnd end = head.end;
    const bool closes = closes_body(body, head.text);
    const bool stripped = strip == 1 && !head.text.empty() && room[0] == prefix;
    if (end == PartEnd::line_feed && closes) {
      block.flush(member);
      return true;
    }
    if (end != PartEnd::more) {
      // A whole line in one piece; what followed the last line feed (or an
      // empty line) is written as it stands.
      std::size_t length = head.text.size();
      if (!same_strip) tally.bytes += stripped_length(head.text, rule) + 1;
      if (end == PartEnd::line_feed && stripped) {
        --length;
        std::memmove(room.data(), room.data() + 1, length);
      }
      if (same_strip) tally.bytes += length + 1;
      block.used += length;
    } else {
      // Only the line's end tells a closing line or a body line from the
      // archive's unfinished last line, which is written as it stands: the
      // line is written as the first piece suggests, and what was written
      // is mended if the end says otherwise.
      block.flush(member);  // the lines before; the piece stays in room
      const off_t start = output_offset(member);
      const std::size_t skip = stripped && !closes ? 1 : 0;
      const std::string head_text(room.data(),
                                  std::min(head.text.size(), k_max_strip_text));
      write_text(member, {room.data() + skip, head.text.size() - skip});
      std::uint64_t length = head.text.size();
      end = copy_rest(archive, member, block, length);
      if (end == PartEnd::line_feed && closes) {
        block.flush(member);
        truncate_output(member, start);
        return true;
      }
      if (end == PartEnd::end_of_input && stripped && !closes) {
        block.flush(member);
        insert_output_byte(member, start, static_cast<unsigned char>(prefix));
      }
      if (const auto bytes = long_line_tally(head_text, length, rule))
        tally.bytes += *bytes + 1;
      else
        tally.known = false;
    }
    block.bytes[block.used++] = '\n';
    if (end == PartEnd::end_of_input) {
      block.flush(member);
      return false;
    }
  }
}

// What rule leaves of a whole line held in line[0..length), in place; the
// new length.
std::size_t strip_whole(std::span<char> line, std::size_t length,
                        const StripRule& rule) {
  const std::string_view text(line.data(), length);
  const std::string_view p = rule.text;
  switch (rule.kind) {
    case StripRule::Kind::anchored:
      if (!text.starts_with(p)) return length;
      std::memmove(line.data(), line.data() + p.size(), length - p.size());
      return length - p.size();
    case StripRule::Kind::first:
    case StripRule::Kind::every: {
      // Matches are dropped as the line is moved up over them; what is
      // still to be searched lies beyond what has been moved.
      std::size_t out = 0;
      for (std::size_t at = 0;;) {
        const std::size_t hit = text.find(p, at);
        const std::size_t stop = hit == std::string_view::npos ? length : hit;
        std::memmove(line.data() + out, line.data() + at, stop - at);
        out += stop - at;
        if (hit == std::string_view::npos) return out;
        at = hit + p.size();
        if (rule.kind == StripRule::Kind::first) {
          std::memmove(line.data() + out, line.data() + at, length - at);
          return out + length - at;
        }
      }
    }
    case StripRule::Kind::one_byte:
      if (length == 0) return 0;
      std::memmove(line.data(), line.data() + 1, length - 1);
      return length - 1;
    case StripRule::Kind::all_bytes:
      return 0;
    case StripRule::Kind::none:
    case StripRule::Kind::unknown:
      break;
  }
  return length;
}

void write_chars(OutStream& member, std::string_view text) {
  write_bytes(member, {reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()});
}

// Writes what of pending is settled, less the matches of rule found in it;
// keeps back the bytes that may begin a match with what follows, unless
// the line ends here.
void settle(OutStream& member, std::string& pending, const StripRule& rule,
            bool& matched, bool line_ends) {
  const std::string_view p = rule.text;
  std::size_t at = 0;
  while (!matched || rule.kind == StripRule::Kind::every) {
    const std::size_t hit = pending.find(p, at);
    if (hit == std::string::npos) break;
    write_chars(member, std::string_view(pending).substr(at, hit - at));
    at = hit + p.size();
    matched = true;
  }
  std::size_t stop = pending.size();
  const bool searching = !matched || rule.kind == StripRule::Kind::every;
  if (searching && !line_ends)
    stop =
        std::max(at, pending.size() - std::min(pending.size(), p.size() - 1));
  write_chars(member, std::string_view(pending).substr(at, stop - at));
  pending.erase(0, stop);
}

// The rest of a line longer than a piece, its first piece head already
// read, through rule into member.
PartEnd copy_long_line_as_shell(InStream& archive, OutStream& member,
                                std::string_view head, const StripRule& rule,
                                std::span<char> scratch) {
  const bool searching = rule.kind == StripRule::Kind::first ||
                         rule.kind == StripRule::Kind::every;
  if (!searching) {
    const bool keeps = rule.kind != StripRule::Kind::all_bytes;
    if (rule.kind == StripRule::Kind::anchored && head.starts_with(rule.text))
      head.remove_prefix(rule.text.size());
    if (rule.kind == StripRule::Kind::one_byte) head.remove_prefix(1);
    if (keeps) write_chars(member, head);
    for (;;) {
      const LinePiece piece = fetchline(archive, 0, scratch);
      if (keeps) write_chars(member, piece.text);
      if (piece.end != PartEnd::more) return piece.end;
    }
  }
  std::string pending(head);
  bool matched = false;
  for (;;) {
    settle(member, pending, rule, matched, false);
    const LinePiece piece = fetchline(archive, 0, scratch);
    pending.append(piece.text);
    if (piece.end != PartEnd::more) {
      settle(member, pending, rule, matched, true);
      return piece.end;
    }
  }
}

// As copy_lines, for a member as a shell makes it: every line, the last
// one too, loses what rule strips, and the last one keeps no line end it
// did not have.
bool copy_lines_as_shell(InStream& archive, OutStream& member,
                         const BodyEnd& body, const StripRule& rule) {
  BodyBlock block;
  const auto scratch_bytes =
      std::make_unique_for_overwrite<char[]>(k_line_piece);
  const std::span<char> scratch(scratch_bytes.get(), k_line_piece);
  for (;;) {
    const std::span<char> room = block.room(member);
    // A <<- body loses its leading tabs, the closing line's too.
    if (body.strip_tabs) (void)skip_any_of(archive, "\t");
    const LinePiece head = fetchline(archive, 0, room);
    PartEnd end = head.end;
    const bool closes = closes_body(body, head.text);
    if (end == PartEnd::line_feed && closes) {
      block.flush(member);
      return true;
    }
    if (end != PartEnd::more) {
      block.used += strip_whole(room, head.text.size(), rule);
    } else {
      block.flush(member);  // the lines before; the piece stays in room
      const off_t start = closes ? output_offset(member) : 0;
      end = copy_long_line_as_shell(archive, member, head.text, rule, scratch);
      if (end == PartEnd::line_feed && closes) {
        truncate_output(member, start);
        return true;
      }
    }
    if (end == PartEnd::end_of_input) {
      block.flush(member);
      return false;
    }
    block.bytes[block.used++] = '\n';
  }
}

// Walks an opening line whose first piece is head, echoing it under -v.
// None when the archive ends before the line does: such a line is not
// examined.
std::optional<MemberNames> walk_opening_line(const RunSettings& settings,
                                             const ScanStreams& streams,
                                             LinePiece piece,
                                             std::span<char> buf) {
  if (settings.verbose) {
    write_message(streams.output, k_msg_about_to_getnames);
    write_text(streams.output, k_msg_getnames_buf);
  }
  NameWalk walk;
  for (;;) {
    const std::string_view text = walk_names(walk, piece.text);
    if (settings.verbose)
      write_text(streams.output, shown_text(streams.output, text));
    if (piece.end != PartEnd::more) break;
    piece = fetchline(streams.archive, 0, buf);
  }
  if (settings.verbose) write_message(streams.output, "\n");
  if (piece.end == PartEnd::end_of_input) return std::nullopt;
  return walked_names(walk);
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
  return settings.selnames.contains(name) ? 1 : 0;
}

namespace {

// Creates the member, copies its body with copy, and puts it in place:
// whole at its closing line; at the end of the archive what was read, but
// never in place of a file of that name.
template <typename Copy>
MemberOutcome extract(const ScanStreams& streams, const MemberSpec& wanted,
                      const CreateOptions& options, Copy copy) {
  MemberOutcome outcome;
  if (!may_create(streams, wanted)) return outcome;
  OutStream member;
  // Every directory of the name is resolved beneath the working directory,
  // and the file goes into place only when its body is complete.
  if (!create_output(member, wanted.path, options)) {
    if (options.append && errno == ELOOP)
      write_message(
          streams.errors,
          format_text(k_msg_append_through_link,
                      shown_text(streams.errors, wanted.shown).c_str()));
    else
      report_system_error(streams, errno);
    return outcome;
  }
  if (options.append) outcome.start = output_offset(member);
  outcome.made = Made::lost;
  Tally& tally = outcome.tally;
  if (copy(member, tally)) {
    if (options.mode == StreamMode::binary) {
      // Read back from the file, appended bytes and all.
      const off_t end = output_offset(member);
      tally = {end < 0 ? 0 : static_cast<std::uint64_t>(end), end >= 0};
    }
    if (!close_output(member)) {
      report_write_failure(streams, wanted.shown, errno);
      return outcome;
    }
    outcome.made = Made::whole;
    return outcome;
  }
  write_message(
      streams.errors,
      format_text(k_msg_member_cut_short,
                  shown_text(streams.errors, wanted.shown).c_str(),
                  shown_text(streams.errors, wanted.endmarker).c_str()));
  switch (keep_partial_output(member)) {
    case Kept::kept:
      break;
    case Kept::existing:
      write_message(
          streams.errors,
          format_text(k_msg_member_kept_existing,
                      shown_text(streams.errors, wanted.shown).c_str()));
      break;
    case Kept::failed:
      report_write_failure(streams, wanted.shown, errno);
      break;
  }
  return outcome;
}

}  // namespace

MemberOutcome copybody(const ScanStreams& streams, int strip,
                       const MemberSpec& wanted, char prefix,
                       const StripRule& rule) {
  CreateOptions options;
  options.append = wanted.append;
  const BodyEnd body{wanted.endmarker, wanted.strip_tabs, false};
  MemberOutcome outcome =
      extract(streams, wanted, options, [&](OutStream& member, Tally& tally) {
        return copy_lines(streams.archive, member, strip, body, prefix, rule,
                          tally);
      });
  outcome.shell_bytes = strip == 1 && !wanted.strip_tabs &&
                        rule.kind == StripRule::Kind::anchored &&
                        rule.text == std::string_view(&prefix, 1);
  return outcome;
}

MemberOutcome copybody_as_shell(const ScanStreams& streams,
                                const MemberSpec& wanted,
                                const StripRule& rule) {
  if (rule.kind == StripRule::Kind::unknown)
    write_message(
        streams.errors,
        format_text(k_msg_unknown_script,
                    shown_text(streams.errors, wanted.shown).c_str()));
  CreateOptions options;
  options.mode = StreamMode::binary;
  options.make_directories = true;  // as the kit's own mkdir lines would
  options.append = wanted.append;
  const BodyEnd body{wanted.endmarker, wanted.strip_tabs, true};
  MemberOutcome outcome =
      extract(streams, wanted, options, [&](OutStream& member, Tally&) {
        return copy_lines_as_shell(streams.archive, member, body, rule);
      });
  outcome.shell_bytes = true;
  return outcome;
}

namespace {

// The working directory's own path, components from the root; empty when
// it cannot be told.
std::vector<std::string> working_directory() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  std::vector<std::string> parts;
  if (error) return parts;
  for (const std::filesystem::path& part : cwd.relative_path())
    if (!part.empty()) parts.push_back(part.string());
  return parts;
}

// What the member made last came to, for the checks after it.
struct LastMember {
  std::optional<std::uint64_t> size;  // the bytes -u writes of it, if known
  // Without -u, the raw bytes of the file it went on from (>>), still to be
  // counted as -u counts them.
  std::uint64_t went_on_from = 0;
  bool shell_bytes = false;  // read as text, the file is what -u writes
};

// One archive's scan: what it reads and writes, what the run knows of the
// kit, the lines about the member made last, and the line buffer.
struct Scan {
  const RunSettings& settings;
  const ScanStreams& streams;
  KitState& kit;
  CheckWindow window;
  LastMember last;
  std::span<char> buf;
};

void note_loss(Scan& scan) { scan.kit.lost = true; }

// A line's text as the flow and the checks read it: with -u the archive is
// read as bytes, and a CR before the LF belongs to the line end.
std::string_view line_of(const Scan& scan, std::string_view text) {
  if (scan.settings.as_shell && text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

void report_size_check(Scan& scan, const std::string& shown, std::uint64_t made,
                       std::uint64_t said) {
  const OutStream& errors = scan.streams.errors;
  if (made != said) {
    write_message(
        scan.streams.errors,
        format_text(k_msg_size_differs, shown_text(errors, shown).c_str(),
                    static_cast<std::uintmax_t>(made),
                    static_cast<std::uintmax_t>(said)));
    note_loss(scan);
  } else if (scan.settings.verbose) {
    write_message(scan.streams.output,
                  format_text(k_msg_size_agrees,
                              shown_text(scan.streams.output, shown).c_str(),
                              static_cast<std::uintmax_t>(made)));
  }
}

// Compares what a line says of the member made last with what was made.
// A count or digest that cannot be known here is not checked.
void hear_check(Scan& scan, std::string_view line) {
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
    note_loss(scan);
  } else if (scan.settings.verbose) {
    write_message(scan.streams.output,
                  format_text(k_msg_md5_agrees,
                              shown_text(scan.streams.output, path).c_str()));
  }
}

// Passes over a body up to its closing line, its lines heard by the
// checks if asked. False when the archive ends first.
bool pass_over_body(Scan& scan, const BodyEnd& body, bool heard) {
  for (;;) {
    const LinePiece head = fetchline(scan.streams.archive, 0, scan.buf);
    if (head.end == PartEnd::end_of_input) return false;
    const bool closes = closes_body(body, head.text);
    if (head.end == PartEnd::more) {
      if (skip_line(scan.streams.archive) == LineEnd::end_of_input)
        return false;
      if (closes) return true;
      continue;
    }
    if (closes) return true;
    if (!heard) continue;
    std::string_view line = line_of(scan, head.text);
    if (body.strip_tabs)
      line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
    hear_check(scan, line);
  }
}

// Warns of a member made a second time in the run: a shell replaces it
// without a word.
void warn_if_made(Scan& scan, const std::string& path,
                  const std::string& shown) {
  if (!scan.kit.made.contains(path)) return;
  write_message(scan.streams.errors,
                format_text(k_msg_made_twice,
                            shown_text(scan.streams.errors, shown).c_str()));
}

// ln A B or cp A B of a member made earlier: B becomes a copy of A.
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
  if (!open_input(from, copy.from_path.c_str(), StreamMode::binary) ||
      !create_output(to, copy.to_path, options)) {
    report_write_failure(streams, copy.to_name, errno);
    note_loss(scan);
    return;
  }
  for (std::span<const unsigned char> bytes;
       !(bytes = read_some(from)).empty();)
    write_bytes(to, bytes);
  if (from.error != 0 || !close_output(to)) {
    report_write_failure(streams, copy.to_name,
                         from.error != 0 ? from.error : errno);
    abandon_output(to);
    note_loss(scan);
    return;
  }
  remember(scan.kit, copy.to_path);
  if (scan.settings.verbose)
    write_message(
        streams.output,
        format_text(k_msg_copied,
                    shown_text(streams.output, copy.to_name).c_str(),
                    shown_text(streams.output, copy.from_name).c_str()));
}

// A line outside the bodies that opens no member: heard by the checks,
// and with -u followed. False when the archive ends in a here-document
// that it opens.
bool between_members(Scan& scan, std::string_view line) {
  hear_check(scan, line);
  if (!scan.settings.as_shell) return true;
  const FlowStep step = follow_line(scan.kit, line);
  if (step.copy) copy_made_member(scan, *step.copy);
  if (!step.endmarker) return true;
  // A shell hands the body to the command as data.
  return pass_over_body(scan, {*step.endmarker, step.strip_tabs, true}, true);
}

// The member an opening line names, and where it goes.
MemberSpec member_spec(const Scan& scan, const MemberNames& names,
                       const std::optional<ShellOpening>& shell,
                       MemberPath::Fault& fault) {
  MemberSpec wanted;
  wanted.endmarker = *names.endmarker;
  wanted.append = names.append;
  wanted.strip_tabs = names.strip_tabs;
  fault = MemberPath::Fault::none;
  if (!scan.settings.as_shell) {
    wanted.shown = wanted.name = wanted.path = *names.name;
    return wanted;
  }
  MemberPath member;
  if (shell) {
    member = member_path(scan.kit, *names.name);
  } else {
    // A line longer than a piece: its name is taken as the walk gives it.
    member.name = *names.name;
    member.path = joined_path(scan.kit.folder, member.name);
    if (is_outside(scan.kit.folder)) member.fault = MemberPath::Fault::outside;
  }
  fault = member.fault;
  wanted.name = member.name;
  wanted.path = member.path;
  wanted.shown =
      scan.kit.folder.parts.empty() || fault != MemberPath::Fault::none
          ? member.name
          : member.path;
  return wanted;
}

// Whether the selection takes the member, by its name or its path; the
// -x names it meets are noted.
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

// Makes the member an opening line names. False when the archive ends
// inside its body.
bool make_member(Scan& scan, const MemberNames& names,
                 const std::optional<ShellOpening>& shell,
                 const StripRule& rule) {
  const RunSettings& settings = scan.settings;
  const ScanStreams& streams = scan.streams;
  MemberPath::Fault fault = MemberPath::Fault::none;
  const MemberSpec wanted = member_spec(scan, names, shell, fault);
  const BodyEnd body{wanted.endmarker, wanted.strip_tabs, settings.as_shell};
  if (!selects(scan, wanted))
    return !settings.as_shell || pass_over_body(scan, body, false);
  write_message(streams.output,
                format_text(k_msg_extracting,
                            shown_text(streams.output, wanted.shown).c_str()));
  if (settings.verbose)
    write_message(
        streams.output,
        format_text(k_msg_stopping_at,
                    shown_text(streams.output, wanted.endmarker).c_str()));
  if (fault != MemberPath::Fault::none) {
    write_message(
        streams.errors,
        format_text(fault == MemberPath::Fault::expands ? k_msg_name_expands
                                                        : k_msg_folder_outside,
                    shown_text(streams.errors, wanted.shown).c_str()));
    note_loss(scan);
    return pass_over_body(scan, body, false);
  }
  if (settings.as_shell && !wanted.append &&
      name_safety(wanted.name) == NameSafety::safe)
    warn_if_made(scan, wanted.path, wanted.shown);
  const MemberOutcome outcome =
      settings.as_shell ? copybody_as_shell(streams, wanted, rule)
                        : copybody(streams, 1, wanted, k_body_prefix, rule);
  if (settings.as_shell && rule.kind == StripRule::Kind::unknown)
    note_loss(scan);
  if (outcome.made == Made::unread) {
    note_loss(scan);
    // A body that is not written is passed over whole: nothing in it is
    // taken for a member, as a shell takes nothing in it for a command.
    return pass_over_body(scan, body, false);
  }
  if (outcome.made == Made::lost) {
    note_loss(scan);
    return true;
  }
  LastMember& last = scan.last;
  last = LastMember{};
  last.shell_bytes = outcome.shell_bytes;
  if (outcome.tally.known) last.size = outcome.tally.bytes;
  if (!settings.as_shell && outcome.start > 0)
    last.went_on_from = static_cast<std::uint64_t>(outcome.start);
  if (settings.as_shell) remember(scan.kit, wanted.path);
  open_window(scan.window, wanted.path);
  return true;
}

// An opening line whose first piece is head. False when the archive ends
// before the line or the body it opens does.
bool opening_line(Scan& scan, LinePiece head) {
  const RunSettings& settings = scan.settings;
  const bool whole = head.end != PartEnd::more;
  // The command is read from the line's first piece; one longer than that
  // is no command -u knows.
  StripRule rule{StripRule::Kind::unknown, {}};
  std::optional<ShellOpening> shell;
  if (whole) {
    head.text = line_of(scan, head.text);
    rule = strip_rule(head.text);
    if (settings.as_shell) shell = shell_opening(head.text);
  }
  std::optional<MemberNames> names =
      walk_opening_line(settings, scan.streams, head, scan.buf);
  if (!names) return false;
  if (settings.listmode) {
    if (opens_member(*names))
      write_message(
          scan.streams.output,
          format_text(k_msg_listed,
                      shown_text(scan.streams.output, *names->name).c_str()));
    return true;
  }
  if (shell) {
    names->name = shell->target;
    names->endmarker = shell->endmarker;
    names->append = shell->append;
    names->strip_tabs = shell->strip_tabs;
  }
  if (!opens_member(*names)) {
    // With -u a here-document is data for its command, a member or not.
    if (!shell || !names->endmarker) return true;
    return pass_over_body(scan, {*names->endmarker, names->strip_tabs, true},
                          true);
  }
  return make_member(scan, *names, shell, rule);
}

}  // namespace

void disembowel(const RunSettings& settings, const ScanStreams& streams,
                KitState& kit) {
  if (settings.verbose) write_message(streams.output, k_msg_entering);
  start_kit(kit);
  if (settings.as_shell && kit.home.empty()) kit.home = working_directory();
  const auto line = std::make_unique_for_overwrite<char[]>(k_line_piece);
  Scan scan{settings, streams, kit, {}, {}, {line.get(), k_line_piece}};
  for (;;) {
    const LinePiece head = fetchline(streams.archive, 1, scan.buf);
    // The text after the last line feed is not examined.
    if (head.end == PartEnd::end_of_input) break;
    if (comtype(head.text) == 0) {
      if (head.end == PartEnd::more) {
        if (skip_line(streams.archive) == LineEnd::end_of_input) break;
        continue;
      }
      if (!between_members(scan, line_of(scan, head.text))) break;
      continue;
    }
    // The next opening line ends the lines about the member before.
    close_window(scan.window);
    if (!opening_line(scan, head)) break;
  }
  if (streams.archive.error != 0)
    write_message(streams.errors,
                  format_text(k_msg_archive_read_failed,
                              std::strerror(streams.archive.error)));
}
