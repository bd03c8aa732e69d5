// A kit's chmod and touch, applied through the text-stream layer's file
// operations beneath the working directory.
#include "archive/kit_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <optional>

#include "archive/kit_modes.h"
#include "textstream/file_ops.h"
#include "textstream/shown_text.h"

namespace {

// How the names of one command's messages are shown.
struct Notes {
  const OutStream* shown_on;
  std::vector<KitNote> list;
};

std::string shown(const Notes& notes, std::string_view name) {
  return notes.shown_on ? shown_text(*notes.shown_on, name) : std::string(name);
}

// The attribute has the compiler check the arguments, from the fourth on, against the format, the
// third.
void note(Notes& notes, bool loss, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void note(Notes& notes, bool loss, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  notes.list.push_back({format_text_v(format, args), loss});
  va_end(args);
}

// Compares whole components: a/../b has one, a..b has none. The last component ends at the size,
// which puts start past it and ends the loop.
bool has_parent_component(std::string_view name) {
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t stop = std::min(name.find('/', start), name.size());
    if (name.substr(start, stop - start) == "..") return true;
    start = stop + 1;
  }
  return false;
}

// The words as strings, or none (after its message) when one is unknown.
std::optional<std::vector<std::string>> known_words(
    Notes& notes, const char* command, std::span<const WordValue> args) {
  std::vector<std::string> words;
  for (const WordValue& word : args) {
    if (!word) {
      note(notes, true, k_msg_kit_word_unknown, command);
      return std::nullopt;
    }
    words.push_back(*word);
  }
  return words;
}

void change_failed(Notes& notes, const std::string& name) {
  // Saved first, since building the message may change errno before strerror reads it.
  const int error = errno;
  note(notes, true, k_msg_kit_change_failed, shown(notes, name).c_str(),
       std::strerror(error));
}

enum class Opened : unsigned char { yes, missing, refused };

// Opens the regular file that name gives in the kit's folder, or says why
// not; a missing file is the caller's to tell.
Opened open_named(Notes& notes, const KitState& kit, const std::string& name,
                  RegularEntry& entry) {
  // An absolute name is refused even if it leads into the working directory, and a folder outside
  // is refused before any path is joined to it.
  if (name.starts_with('/') || is_outside(kit.folder)) {
    note(notes, true, k_msg_kit_outside, shown(notes, name).c_str());
    return Opened::refused;
  }
  if (has_parent_component(name)) {
    note(notes, true, k_msg_kit_parent, shown(notes, name).c_str());
    return Opened::refused;
  }
  // joined_path drops empty components, so an empty name would otherwise stand for the folder
  // itself.
  if (name.empty()) return Opened::missing;
  std::string path = joined_path(kit.folder, name);
  if (path.empty()) path.push_back('.');         // the folder itself
  // Joining also loses a final slash; with it back, a/ fails when a is a regular file instead of
  // changing a.
  if (name.ends_with('/')) path.push_back('/');  // names a directory
  if (open_regular_entry(entry, path)) return Opened::yes;
  // errno must still be the one from the open here. A missing file is returned without a note
  // because chmod and touch word it differently, and touch -c says nothing.
  switch (errno) {
    case ENOENT:
      return Opened::missing;
    case ELOOP:
      note(notes, true, k_msg_kit_link, shown(notes, name).c_str());
      break;
    case EXDEV:
      note(notes, true, k_msg_kit_outside, shown(notes, name).c_str());
      break;
    case EISDIR:
    case ENXIO:
      note(notes, true, k_msg_kit_not_regular, shown(notes, name).c_str());
      break;
    default:
      change_failed(notes, name);
  }
  return Opened::refused;
}

// The umask a symbolic mode without [ugoa] honours.
mode_t kit_umask(const KitState& kit) {
  if (kit.umask) return *kit.umask;
  // umask gives the old mask only in exchange for a new one, so 0 is set for a moment and the old
  // mask put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

constexpr mode_t k_special_bits = 07000;

}  // namespace

std::vector<KitNote> kit_chmod(const KitState& kit,
                               std::span<const WordValue> args,
                               const OutStream* shown_on) {
  Notes notes{shown_on, {}};
  const auto words = known_words(notes, "chmod", args);
  if (!words) return notes.list;
  const std::vector<std::string>& w = *words;
  std::size_t at = 0;
  // A word like -w or -x is a mode to chmod, not an option; "--" would
  // read as one too.
  if (!w.empty() && w[0] == "--") {
    at = 1;
  } else if (!w.empty() && w[0].size() > 1 && w[0][0] == '-' &&
             !parse_chmod_mode(w[0])) {
    note(notes, true, k_msg_kit_option, "chmod", shown(notes, w[0]).c_str());
    return notes.list;
  }
  // at is 1 only when a word was there, so the subtraction cannot wrap. A mode and at least one
  // name must remain.
  if (w.size() - at < 2) {
    note(notes, true, k_msg_kit_no_file, "chmod");
    return notes.list;
  }
  const auto change = parse_chmod_mode(w[at]);
  if (!change) {
    note(notes, true, k_msg_chmod_bad_mode, shown(notes, w[at]).c_str());
    return notes.list;
  }
  const mode_t mask = kit_umask(kit);
  for (const std::string& name : std::span(w).subspan(at + 1)) {
    RegularEntry entry;
    const Opened opened = open_named(notes, kit, name, entry);
    if (opened == Opened::missing)
      note(notes, true, k_msg_kit_missing, shown(notes, name).c_str());
    if (opened != Opened::yes) continue;
    // Symbolic modes build on the current bits: 0644 with +x under a umask of 022 gives 0755. The
    // false says that this is not a directory.
    const mode_t mode =
        changed_mode(*change, entry.st.st_mode & 07777, mask, false);
    // Looks at the resulting mode, so a special bit the file already had counts as well as one
    // asked for; 4755 is noted and applied as 0755.
    if ((mode & k_special_bits) != 0)
      note(notes, false, k_msg_chmod_special_bits, shown(notes, name).c_str());
    if (!set_entry_mode(entry, mode & 0777)) change_failed(notes, name);
  }
  return notes.list;
}

std::vector<KitNote> kit_touch(const KitState& kit,
                               std::span<const WordValue> args,
                               const OutStream* shown_on) {
  Notes notes{shown_on, {}};
  const auto words = known_words(notes, "touch", args);
  if (!words) return notes.list;
  const auto touch = parse_touch(*words);
  if (!touch) {
    note(notes, true, "%s", k_msg_touch_bad_form);
    return notes.list;
  }
  // UTIME_NOW and UTIME_OMIT stand in the nanoseconds and make the seconds ignored.
  const timespec at =
      touch->when ? timespec{*touch->when, 0} : timespec{0, UTIME_NOW};
  // Access time comes first, modification second, as utimensat takes them; the omitted one keeps
  // its value, so -m leaves the access time alone.
  const std::array<timespec, 2> times{
      touch->access ? at : timespec{0, UTIME_OMIT},
      touch->modify ? at : timespec{0, UTIME_OMIT}};
  for (const std::string& name : touch->names) {
    RegularEntry entry;
    const Opened opened = open_named(notes, kit, name, entry);
    if (opened == Opened::missing && !touch->no_create)
      note(notes, true, k_msg_touch_not_made, shown(notes, name).c_str());
    if (opened != Opened::yes) continue;
    if (!set_entry_times(entry, times)) change_failed(notes, name);
  }
  return notes.list;
}
