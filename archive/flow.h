// The flow of a kit outside its bodies, as arcpry -u follows it: the folder
// its cd lines move to, the variables it sets, the links and copies it
// makes of its members. Only literal words are read; nothing in a line is
// ever run, and nothing is expanded from a command. Nothing here prints,
// exits or touches a file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/shell_words.h"

// Where the kit's cd lines have led, from the working directory, read as
// a shell reads a cd path: ".." takes back the component before it.
struct Folder {
  std::size_t up = 0;  // levels above the working directory
  // Components beneath the working directory, or beneath the folder `up`
  // levels above it.
  std::vector<std::string> parts;
  bool lost = false;  // cd alone, cd -, a name not known: no way back
};

// Outside the working directory: no member is made there until a cd
// comes back in.
[[nodiscard]] bool is_outside(const Folder& folder);

// The path from the working directory of a name given in folder, with
// empty and "." components dropped.
[[nodiscard]] std::string joined_path(const Folder& folder,
                                      std::string_view name);

// The most members a run remembers making: memory stays bounded whatever
// the kits hold. Past it a member made twice goes without its warning, and
// a copy of a member not remembered is refused with a message.
constexpr std::size_t k_max_remembered = 65536;
// And the most bytes of their paths: a kit deep in folders makes long paths.
constexpr std::size_t k_max_remembered_bytes = 16 * 1024 * 1024;

// What the run knows of the kit it unpacks. The folder and the variables
// belong to one archive, as each kit runs in a shell of its own; the
// members made, the -x names met and the losses belong to the whole run.
struct KitState {
  // The working directory's own path, components from the root; empty
  // when unknown. With it a cd that climbs above the working directory or
  // names it by an absolute path can come back in.
  std::vector<std::string> home;
  Folder folder;
  ShellVariables variables;
  std::size_t variable_bytes = 0;  // the values' bytes, bounded
  std::optional<mode_t> umask;  // umask NNN of the kit; none: the process's own
  // The paths of the members made with -u, from the working directory.
  std::unordered_set<std::string> made;
  std::size_t made_bytes = 0;  // of the paths in made
  bool forgetting = false;     // more were made than are remembered
  // The -x names met, viewing the selection's own copies.
  std::unordered_set<std::string_view> matched;
  bool lost = false;  // a member met was not written whole
};

// Bounds on what a kit's variables keep: memory stays the same whatever
// the kit assigns. A value or name longer than k_max_value is no value.
constexpr std::size_t k_max_value = 64 * 1024;
constexpr std::size_t k_max_variables = 1024;
constexpr std::size_t k_max_variable_bytes = 1024 * 1024;

// What a NAME=value word left.
enum class Assigned {
  kept,
  unknown,   // a shell would give a value not known here: unset
  too_long,  // longer than k_max_value: unset
  too_many,  // past k_max_variables or k_max_variable_bytes: unset
};
// Sets the variable of a NAME=value word. A value that is not known here
// or not kept leaves it unset: its use is then refused, never guessed.
[[nodiscard]] Assigned assign(KitState& kit, std::string_view word);

// A cd to the target's value (none: one not known here, or cd alone).
void change_folder(KitState& kit, const std::optional<std::string>& target);

// Notes a member made at path.
void remember(KitState& kit, const std::string& path);

// A new archive: at the top, with no variables.
void start_kit(KitState& kit);

// What a -u opening line asks for, read as a shell reads it: the word its
// output goes to (as it stands, for member_path to expand) and whether it
// appends, the end marker of its here-document, quotes removed and never
// expanded, and whether leading tabs go (<<-).
struct ShellOpening {
  std::optional<std::string> target;
  bool append = false;
  std::optional<std::string> endmarker;
  bool strip_tabs = false;
};
[[nodiscard]] ShellOpening shell_opening(std::string_view line);

// Where a member named by the word goes.
struct MemberPath {
  std::string name;  // the word's value, or the word itself when it has none
  std::string path;  // from the working directory
  enum class Fault { none, expands, outside } fault = Fault::none;
};
[[nodiscard]] MemberPath member_path(const KitState& kit,
                                     std::string_view word);

// What a line between the members asks for, once the folder and the
// variables have followed it.
struct FlowStep {
  // A here-document: its body is data for the command, passed over up to
  // this end marker.
  std::optional<std::string> endmarker;
  bool strip_tabs = false;
  // ln A B or cp A B of a member made earlier in the run: B is to become
  // a copy of A. The names as the line gives them, and their paths. A is
  // not remembered when the run has made too many members to tell.
  struct Copy {
    std::string from_name, from_path, to_name, to_path;
    bool remembered = true;
  };
  std::optional<Copy> copy;
};
[[nodiscard]] FlowStep follow_line(KitState& kit, std::string_view line);

// ln A B or cp A B, its words expanded, when A is a member made earlier in
// the run.
[[nodiscard]] std::optional<FlowStep::Copy> member_copy(
    const KitState& kit, const std::vector<std::string>& words);
