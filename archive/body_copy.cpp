// The copying of a member's body into its file, in both modes: the
// design's DOS text with the X prefix dropped, and -u's bytes as the
// opening line's own command strips them.
#include "archive/body_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "archive/archive.h"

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

// closes_body for a <<- body, an empty end marker or a body under -u.
bool closes_unusual_body(const BodyEnd& body, std::string_view line) {
  if (body.strip_tabs)
    line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
  if (body.as_shell && line.ends_with('\r')) line.remove_suffix(1);
  if (body.as_shell || body.endmarker.empty()) return line == body.endmarker;
  return line.starts_with(body.endmarker);
}

namespace {

// Body lines are gathered and handed to the member's stream in blocks of
// about this size.
constexpr std::size_t k_body_block = 64 * 1024;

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
// the body, as rule strips it, the CRs that reading the archive as text
// drops included; crs counts those CRs.
bool copy_lines(InStream& archive, OutStream& member, int strip,
                const BodyEnd& body, char prefix, const StripRule& rule,
                Tally& tally, std::uint64_t& crs) {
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
                        !body.endmarker.empty() &&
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
      tally.bytes += passed.crs;
      crs += passed.crs;
      if (met == LinesPassed::marker) return true;
    }
    const std::span<char> room = block.room(member);
    const std::uint64_t cooked_before = archive.cooked_crs;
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
    // -u keeps the line's CRs; what rule strips is judged without them.
    const std::uint64_t line_crs = archive.cooked_crs - cooked_before;
    tally.bytes += line_crs;
    crs += line_crs;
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

// The byte that rule drops from the start of a line when it is there, -1
// for none; nullopt when rule does more than that.
std::optional<int> dropped_byte(const StripRule& rule) {
  switch (rule.kind) {
    case StripRule::Kind::none:
    case StripRule::Kind::unknown:
      return -1;
    case StripRule::Kind::anchored:
      if (rule.text.empty()) return -1;
      if (rule.text.size() == 1)
        return static_cast<unsigned char>(rule.text[0]);
      break;
    case StripRule::Kind::first:
    case StripRule::Kind::every:
    case StripRule::Kind::one_byte:
    case StripRule::Kind::all_bytes:
      break;
  }
  return std::nullopt;
}

// As copy_lines, for a member as a shell makes it: every line, the last
// one too, loses what rule strips, and the last one keeps no line end it
// did not have. With expansions, whether a line holds a $ or a backquote
// (which a shell expands under an unquoted end marker) is noted there.
bool copy_lines_as_shell(InStream& archive, OutStream& member,
                         const BodyEnd& body, const StripRule& rule,
                         bool* expansions) {
  BodyBlock block;
  const auto scratch_bytes =
      std::make_unique_for_overwrite<char[]>(k_line_piece);
  const std::span<char> scratch(scratch_bytes.get(), k_line_piece);
  // The lines that lie whole in the archive's block go from there straight
  // into the member's, up to the closing line or the first that must be
  // read here, when a line loses at most one byte of its own and the
  // closing line is the marker alone, with no expansions to look for.
  const std::optional<int> drop = dropped_byte(rule);
  const bool in_place = drop && fast_paths() && !body.strip_tabs &&
                        !body.endmarker.empty() && expansions == nullptr;
  for (;;) {
    if (in_place) {
      block.flush(member);  // what was gathered here goes first
      if (pass_exact_lines(archive, member, body.endmarker, *drop) ==
          LinesPassed::marker)
        return true;
    }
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
    if (expansions && !*expansions &&
        head.text.find_first_of("$`") != std::string_view::npos)
      *expansions = true;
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
    const int error = errno;  // before a message can change it
    outcome.missing_folder = error == ENOENT &&
                             wanted.path.find('/') != std::string::npos &&
                             !options.make_directories;
    if (options.append && error == ELOOP)
      write_message(
          streams.errors,
          format_text(k_msg_append_through_link,
                      shown_text(streams.errors, wanted.shown).c_str()));
    else
      report_write_failure(streams, wanted.shown, error);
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
  std::uint64_t crs = 0;
  MemberOutcome outcome =
      extract(streams, wanted, options, [&](OutStream& member, Tally& tally) {
        return copy_lines(streams.archive, member, strip, body, prefix, rule,
                          tally, crs);
      });
  // Read back as text the file lacks the CRs that -u writes.
  outcome.shell_bytes = strip == 1 && !wanted.strip_tabs && crs == 0 &&
                        rule.kind == StripRule::Kind::anchored &&
                        rule.text == std::string_view(&prefix, 1);
  return outcome;
}

CreateOptions shell_create_options(const MemberSpec& wanted) {
  CreateOptions options;
  options.mode = StreamMode::binary;
  options.make_directories = true;  // as the kit's own mkdir lines would
  options.append = wanted.append;
  options.own_file = wanted.append && wanted.own_file;
  if (wanted.permissions) {
    options.permissions = *wanted.permissions;
    options.exact_permissions = true;
  }
  return options;
}

MemberOutcome copybody_as_shell(const ScanStreams& streams,
                                const MemberSpec& wanted,
                                const StripRule& rule) {
  if (rule.kind == StripRule::Kind::unknown)
    write_message(
        streams.errors,
        format_text(k_msg_unknown_script,
                    shown_text(streams.errors, wanted.shown).c_str()));
  const CreateOptions options = shell_create_options(wanted);
  const BodyEnd body{wanted.endmarker, wanted.strip_tabs, true};
  bool expansions = false;
  MemberOutcome outcome =
      extract(streams, wanted, options, [&](OutStream& member, Tally&) {
        return copy_lines_as_shell(
            streams.archive, member, body, rule,
            wanted.watch_expansions ? &expansions : nullptr);
      });
  outcome.shell_bytes = true;
  outcome.expansions = expansions;
  return outcome;
}
