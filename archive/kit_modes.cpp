// chmod modes, umask words and touch times, read as those commands read
// them.
#include "archive/kit_modes.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr mode_t k_mode_bits = 07777;
constexpr mode_t k_id_bits = 06000;  // setuid and setgid

bool all_digits(std::string_view word, char highest) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [=](char c) {
    return c >= '0' && c <= highest;
  });
}

// An octal word of at most 4 digits.
std::optional<mode_t> octal(std::string_view word) {
  if (word.size() > 4 || !all_digits(word, '7')) return std::nullopt;
  unsigned value = 0;
  std::from_chars(word.data(), word.data() + word.size(), value, 8);
  return static_cast<mode_t>(value);
}

mode_t who_bits(char c) {
  switch (c) {
    case 'u':
      return 04700;
    case 'g':
      return 02070;
    case 'o':
      return 01007;
    case 'a':
      return k_mode_bits;
    default:
      return 0;
  }
}

mode_t permission_bits(char c) {
  switch (c) {
    case 'r':
      return 0444;
    case 'w':
      return 0222;
    case 'x':
      return 0111;
    case 's':
      return k_id_bits;
    case 't':
      return 01000;
    default:
      return 0;
  }
}

bool is_op(char c) { return c == '+' || c == '-' || c == '='; }

// One clause of a symbolic mode: [ugoa]* then one or more operators, each
// with its permissions. False when the clause is not one.
bool parse_clause(std::string_view clause, std::vector<ModeStep>& steps) {
  std::size_t at = 0;
  mode_t who = 0;
  for (; at < clause.size() && who_bits(clause[at]) != 0; ++at)
    who |= who_bits(clause[at]);
  if (at == clause.size()) return false;  // no operator
  while (at < clause.size()) {
    if (!is_op(clause[at])) return false;
    ModeStep step;
    step.who = who;
    step.op = clause[at++];
    if (at < clause.size() &&
        (clause[at] == 'u' || clause[at] == 'g' || clause[at] == 'o')) {
      step.copy = who_bits(clause[at++]) & 0777;
    } else {
      for (; at < clause.size() && !is_op(clause[at]); ++at) {
        if (clause[at] == 'X')
          step.x_if_any = true;
        else if (permission_bits(clause[at]) != 0)
          step.bits |= permission_bits(clause[at]);
        else
          return false;
      }
    }
    step.named_ids = step.bits & k_id_bits;
    steps.push_back(step);
  }
  return true;
}

// The permissions a step gives, before its class and the umask limit them.
mode_t step_value(const ModeStep& step, mode_t mode, bool directory) {
  mode_t value = step.bits;
  if (step.copy != 0) {
    const int shift = step.copy == 0700 ? 6 : step.copy == 0070 ? 3 : 0;
    // The class's rwx, given to every class the step names.
    value = ((mode & step.copy) >> shift) * 0111;
  }
  if (step.x_if_any && ((mode & 0111) != 0 || directory)) value |= 0111;
  return value;
}

// Two digits of a time stamp as a number.
int two(std::string_view digits, std::size_t at) {
  return (digits[at] - '0') * 10 + (digits[at + 1] - '0');
}

// A local time from its fields, or none when it is no real local time.
// Second 60 is a leap second, and lands on the next minute as touch has it.
std::optional<std::time_t> local_time(int year, int month, int day, int hour,
                                      int minute, int second) {
  if (second > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second == 60 ? 59 : second;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  if (tm.tm_year != year - 1900 || tm.tm_mon != month - 1 ||
      tm.tm_mday != day || tm.tm_hour != hour || tm.tm_min != minute)
    return std::nullopt;
  return second == 60 ? when + 1 : when;
}

int current_year() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

// A two-digit year as touch reads it.
int full_year(int yy) { return yy >= 69 ? 1900 + yy : 2000 + yy; }

// The obsolete first operand MMDDhhmm[YY].
std::optional<std::time_t> obsolete_stamp(std::string_view word) {
  if ((word.size() != 8 && word.size() != 10) || !all_digits(word, '9'))
    return std::nullopt;
  const int year = word.size() == 10 ? full_year(two(word, 8)) : current_year();
  return local_time(year, two(word, 0), two(word, 2), two(word, 4),
                    two(word, 6), 0);
}

}  // namespace

std::optional<ModeChange> parse_chmod_mode(std::string_view word) {
  ModeChange change;
  if (!word.empty() && all_digits(word, '9')) {
    const auto value = octal(word);
    if (!value) return std::nullopt;
    ModeStep step;
    step.who = k_mode_bits;
    step.bits = *value;
    step.named_ids = *value & k_id_bits;
    change.steps.push_back(step);
    return change;
  }
  for (std::size_t start = 0; start <= word.size();) {
    const std::size_t stop = std::min(word.find(',', start), word.size());
    if (!parse_clause(word.substr(start, stop - start), change.steps))
      return std::nullopt;
    start = stop + 1;
  }
  return change;
}

mode_t changed_mode(const ModeChange& change, mode_t old, mode_t umask,
                    bool directory) {
  mode_t mode = old & k_mode_bits;
  for (const ModeStep& step : change.steps) {
    // A directory keeps its setuid and setgid bits unless a step names
    // them.
    const mode_t kept = directory ? k_id_bits & ~step.named_ids : 0;
    const mode_t reach = (step.who != 0 ? step.who : k_mode_bits) & ~kept;
    // Without a class the umask holds back what it masks from being given
    // or taken away; an '=' still clears every bit first.
    const mode_t given = step.who != 0 ? reach : reach & ~umask;
    const mode_t value = step_value(step, mode, directory) & given;
    if (step.op == '+')
      mode |= value;
    else if (step.op == '-')
      mode &= ~value;
    else
      mode = (mode & ~reach) | value;
  }
  return mode & k_mode_bits;
}

std::optional<mode_t> parse_umask(std::string_view word) {
  const auto value = octal(word);
  if (!value || *value > 0777) return std::nullopt;
  return value;
}

std::optional<std::time_t> touch_stamp(std::string_view stamp) {
  int second = 0;
  if (const std::size_t dot = stamp.find('.'); dot != stamp.npos) {
    const std::string_view seconds = stamp.substr(dot + 1);
    if (seconds.size() != 2 || !all_digits(seconds, '9')) return std::nullopt;
    second = two(seconds, 0);
    stamp = stamp.substr(0, dot);
  }
  if (!all_digits(stamp, '9')) return std::nullopt;
  int year = 0;
  if (stamp.size() == 12)
    year = two(stamp, 0) * 100 + two(stamp, 2);
  else if (stamp.size() == 10)
    year = full_year(two(stamp, 0));
  else if (stamp.size() == 8)
    year = current_year();
  else
    return std::nullopt;
  stamp.remove_prefix(stamp.size() - 8);
  return local_time(year, two(stamp, 0), two(stamp, 2), two(stamp, 4),
                    two(stamp, 6), second);
}

std::optional<TouchCommand> parse_touch(std::span<const std::string> args) {
  TouchCommand touch;
  bool access = false, modify = false;
  std::optional<std::string_view> stamp;
  std::size_t at = 0;
  for (; at < args.size() && args[at].size() > 1 && args[at][0] == '-'; ++at) {
    const std::string_view word = args[at];
    if (word == "--") {
      ++at;
      break;
    }
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (word[i] == 'a') {
        access = true;
      } else if (word[i] == 'm') {
        modify = true;
      } else if (word[i] == 'c') {
        touch.no_create = true;
      } else if (word[i] == 't') {
        // The stamp is the rest of the word, or the next word.
        if (i + 1 < word.size())
          stamp = word.substr(i + 1);
        else if (++at < args.size())
          stamp = args[at];
        else
          return std::nullopt;
        break;
      } else {
        return std::nullopt;
      }
    }
  }
  if (access || modify) {
    touch.access = access;
    touch.modify = modify;
  }
  if (stamp) {
    touch.when = touch_stamp(*stamp);
    if (!touch.when) return std::nullopt;
    touch.t_form = true;
  } else if (args.size() - at >= 2 && all_digits(args[at], '9') &&
             (args[at].size() == 8 || args[at].size() == 10)) {
    touch.when = obsolete_stamp(args[at]);
    if (!touch.when) return std::nullopt;
    ++at;
  }
  touch.names.assign(args.begin() + static_cast<std::ptrdiff_t>(at),
                     args.end());
  // "-" is touch's standard output, not a file of the kit's.
  if (touch.names.empty() || std::find(touch.names.begin(), touch.names.end(),
                                       "-") != touch.names.end())
    return std::nullopt;
  return touch;
}
