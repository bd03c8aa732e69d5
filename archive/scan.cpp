// The archive scan and the extraction of member files.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "archive/archive.h"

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
bool may_create(const ScanStreams& streams, const std::string& name) {
  const std::string shown = shown_text(streams.errors, name);
  switch (name_safety(name)) {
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
  if (names_same_file(name.c_str(), streams.archive.identity)) {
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

// The rest of a line longer than a piece, as it stands.
PartEnd copy_rest(InStream& archive, OutStream& member, BodyBlock& block) {
  for (;;) {
    const LinePiece piece = fetchline(archive, 0, block.room(member));
    block.used += piece.text.size();
    if (piece.end != PartEnd::more) return piece.end;
  }
}

// Copies the body lines into member up to the closing line. False when the
// archive ends first.
bool copy_lines(InStream& archive, OutStream& member, int strip,
                std::string_view endmarker, char prefix) {
  BodyBlock block;
  for (;;) {
    // The lines that lie whole in the archive's block go from there
    // straight into the member's, up to the closing line or the first that
    // must be read here; what was gathered here goes first.
    if (fast_paths()) {
      block.flush(member);
      if (pass_lines(archive, member, endmarker,
                     strip == 1 ? static_cast<unsigned char>(prefix) : -1) ==
          LinesPassed::marker)
        return true;
    }
    const std::span<char> room = block.room(member);
    const LinePiece head = fetchline(archive, 0, room);
    PartEnd end = head.end;
    const bool closes = head.text.starts_with(endmarker);
    const bool stripped = strip == 1 && !head.text.empty() && room[0] == prefix;
    if (end == PartEnd::line_feed && closes) {
      block.flush(member);
      return true;
    }
    if (end != PartEnd::more) {
      // A whole line in one piece; what followed the last line feed (or an
      // empty line) is written as it stands.
      std::size_t length = head.text.size();
      if (end == PartEnd::line_feed && stripped) {
        --length;
        std::memmove(room.data(), room.data() + 1, length);
      }
      block.used += length;
    } else {
      // Only the line's end tells a closing line or a body line from the
      // archive's unfinished last line, which is written as it stands: the
      // line is written as the first piece suggests, and what was written
      // is mended if the end says otherwise.
      block.flush(member);  // the lines before; the piece stays in room
      const off_t start = output_offset(member);
      const std::size_t skip = stripped && !closes ? 1 : 0;
      write_text(member, {room.data() + skip, head.text.size() - skip});
      end = copy_rest(archive, member, block);
      if (end == PartEnd::line_feed && closes) {
        block.flush(member);
        truncate_output(member, start);
        return true;
      }
      if (end == PartEnd::end_of_input && stripped && !closes) {
        block.flush(member);
        insert_output_byte(member, start, static_cast<unsigned char>(prefix));
      }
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
    if (rule.kind == StripRule::Kind::anchored && head.starts_with(rule.text))
      head.remove_prefix(rule.text.size());
    write_chars(member, head);
    for (;;) {
      const LinePiece piece = fetchline(archive, 0, scratch);
      write_chars(member, piece.text);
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
                         std::string_view endmarker, const StripRule& rule) {
  BodyBlock block;
  const auto scratch_bytes =
      std::make_unique_for_overwrite<char[]>(k_line_piece);
  const std::span<char> scratch(scratch_bytes.get(), k_line_piece);
  for (;;) {
    const std::span<char> room = block.room(member);
    const LinePiece head = fetchline(archive, 0, room);
    PartEnd end = head.end;
    const bool closes = head.text.starts_with(endmarker);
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
void extract(const ScanStreams& streams, const std::string& name,
             std::string_view endmarker, const CreateOptions& options,
             Copy copy) {
  if (!may_create(streams, name)) return;
  OutStream member;
  // Every directory of the name is resolved beneath the working directory,
  // and the file goes into place only when its body is complete.
  if (!create_output(member, name, options)) {
    report_system_error(streams, errno);
    return;
  }
  if (copy(member)) {
    if (!close_output(member)) report_write_failure(streams, name, errno);
    return;
  }
  write_message(streams.errors,
                format_text(k_msg_member_cut_short,
                            shown_text(streams.errors, name).c_str(),
                            shown_text(streams.errors, endmarker).c_str()));
  switch (keep_partial_output(member)) {
    case Kept::kept:
      break;
    case Kept::existing:
      write_message(streams.errors,
                    format_text(k_msg_member_kept_existing,
                                shown_text(streams.errors, name).c_str()));
      break;
    case Kept::failed:
      report_write_failure(streams, name, errno);
      break;
  }
}

}  // namespace

void copybody(const ScanStreams& streams, int strip, const std::string& name,
              std::string_view endmarker, char prefix) {
  extract(streams, name, endmarker, CreateOptions{}, [&](OutStream& member) {
    return copy_lines(streams.archive, member, strip, endmarker, prefix);
  });
}

void copybody_as_shell(const ScanStreams& streams, const std::string& name,
                       std::string_view endmarker, const StripRule& rule) {
  if (rule.kind == StripRule::Kind::unknown)
    write_message(streams.errors,
                  format_text(k_msg_unknown_script,
                              shown_text(streams.errors, name).c_str()));
  CreateOptions options;
  options.mode = StreamMode::binary;
  options.make_directories = true;  // as the kit's own mkdir lines would
  extract(streams, name, endmarker, options, [&](OutStream& member) {
    return copy_lines_as_shell(streams.archive, member, endmarker, rule);
  });
}

void disembowel(const RunSettings& settings, const ScanStreams& streams) {
  if (settings.verbose) write_message(streams.output, k_msg_entering);
  const auto line = std::make_unique_for_overwrite<char[]>(k_line_piece);
  const std::span<char> buf(line.get(), k_line_piece);
  for (;;) {
    const LinePiece head = fetchline(streams.archive, 1, buf);
    // The text after the last line feed is not examined.
    if (head.end == PartEnd::end_of_input) break;
    if (comtype(head.text) == 0) {
      if (head.end == PartEnd::more &&
          skip_line(streams.archive) == LineEnd::end_of_input)
        break;
      continue;
    }
    // The command is read from the line's first piece; one longer than
    // that is no command -u knows.
    StripRule rule;
    if (settings.as_shell)
      rule = head.end == PartEnd::more ? StripRule{StripRule::Kind::unknown, {}}
                                       : strip_rule(head.text);
    const std::optional<MemberNames> names =
        walk_opening_line(settings, streams, head, buf);
    if (!names) break;
    if (!opens_member(*names)) continue;
    const std::string& name = *names->name;
    if (settings.listmode) {
      write_message(
          streams.output,
          format_text(k_msg_listed, shown_text(streams.output, name).c_str()));
      continue;
    }
    if (settings.selcount > 0 && selected(settings, name) == 0) continue;
    write_message(streams.output,
                  format_text(k_msg_extracting,
                              shown_text(streams.output, name).c_str()));
    if (settings.verbose)
      write_message(
          streams.output,
          format_text(k_msg_stopping_at,
                      shown_text(streams.output, *names->endmarker).c_str()));
    if (settings.as_shell)
      copybody_as_shell(streams, name, *names->endmarker, rule);
    else
      copybody(streams, 1, name, *names->endmarker, k_body_prefix);
  }
  if (streams.archive.error != 0)
    write_message(streams.errors,
                  format_text(k_msg_archive_read_failed,
                              std::strerror(streams.archive.error)));
}
