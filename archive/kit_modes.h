// The words of a kit's chmod, umask and touch commands, read as those
// commands read them: modes, masks, times and the names they apply to.
// Pure: nothing here looks at a file, prints or exits.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One step of a chmod mode: to the bits of `who`, `op` ('+', '-' or '=')
// the permissions in `bits`, or copied from another class's bits of the
// mode being changed (`copy`: 0700, 0070 or 0007), or X. An octal mode is
// one '=' to every bit.
struct ModeStep {
  // The bits the step may change: u 04700, g 02070, o 01007, a 07777.
  // 0: none was named, so the umask holds back what it masks.
  mode_t who = 0;
  char op = '=';
  mode_t bits = 0;        // r 0444, w 0222, x 0111, s 06000, t 01000
  mode_t copy = 0;        // u, g or o given as the permissions
  bool x_if_any = false;  // X: x where some x bit is set, or a directory
  // The setuid and setgid bits it names: only those change on a directory.
  mode_t named_ids = 0;
};

// chmod's mode word, its steps in order.
struct ModeChange {
  std::vector<ModeStep> steps;
};

// chmod's mode word: octal (at most 4 digits: 7777) or symbolic
// ([ugoa]*[-+=][rwxXst]* or [ugoa]*[-+=][ugo], several operators after one
// class list, clauses joined by commas, as chmod(1) reads them). None for
// anything else.
[[nodiscard]] std::optional<ModeChange> parse_chmod_mode(std::string_view word);

// The mode a change gives a file of mode old (its 07777 bits); umask applies
// as chmod(1) applies it to a symbolic mode without [ugoa]: such a step
// gives or takes away no bit that umask masks, though its '=' clears every
// bit first. A directory keeps its setuid and setgid bits unless the mode
// names them.
[[nodiscard]] mode_t changed_mode(const ModeChange& change, mode_t old,
                                  mode_t umask, bool directory);

// umask's word: octal up to 0777, in at most 4 digits. None for anything
// else (a symbolic mask included).
[[nodiscard]] std::optional<mode_t> parse_umask(std::string_view word);

// touch's words after the command word: -a, -m, -am (and -c), -t
// [[CC]YY]MMDDhhmm[.ss], or a first operand of 8 or 10 digits MMDDhhmm[YY]
// (the obsolete form; YY: 69-99 are 19YY, 00-68 are 20YY as touch reads
// them) before at least one more; the remaining words are file names. when:
// none for "now" (no time given). Local time, as touch reads it (mktime with
// tm_isdst = -1); a time that is no real local time (31 February, an hour
// skipped for summer time) is refused. none when the words are not a form
// this knows, or name no file.
struct TouchCommand {
  bool access = true, modify = true;
  std::optional<std::time_t> when;
  bool t_form = false;  // the time came with -t
  std::vector<std::string> names;
  bool no_create = false;  // -c: a missing name is let be, as asked
};
[[nodiscard]] std::optional<TouchCommand> parse_touch(
    std::span<const std::string> args);

// The time of a -t stamp [[CC]YY]MMDDhhmm[.ss] in local time; none when it
// is not one.
[[nodiscard]] std::optional<std::time_t> touch_stamp(std::string_view stamp);
