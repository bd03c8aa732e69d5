// A kit's chmod and touch commands, applied to the files they name in the
// kit's folder: only regular files beneath the working directory, never
// through a symbolic link, never a bit beyond 0777. Each returns what it did
// as messages for the scan to print; nothing here prints or exits.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "archive/conditions.h"
#include "archive/flow.h"
#include "textstream/streams.h"

// Messages in the perror form, on standard error. The first %s is the name
// as the kit gave it, or the command's own word.
constexpr const char* k_msg_kit_word_unknown =
    "\narcpry: %s: not done: a word holds what a shell would expand and -u "
    "does not know\n";
constexpr const char* k_msg_kit_option =
    "\narcpry: %s: not done: -u does not follow its option %s\n";
constexpr const char* k_msg_kit_no_file =
    "\narcpry: %s: not done: it names no file\n";
constexpr const char* k_msg_chmod_bad_mode =
    "\narcpry: chmod: not done: %s is not a mode -u knows\n";
constexpr const char* k_msg_touch_bad_form =
    "\narcpry: touch: not done: its words are not a form -u knows\n";
constexpr const char* k_msg_kit_outside =
    "\narcpry: %s: not changed: it is outside the working directory\n";
constexpr const char* k_msg_kit_parent =
    "\narcpry: %s: not changed: the name has a \"..\" component\n";
constexpr const char* k_msg_kit_missing =
    "\narcpry: %s: not changed: there is no such file\n";
constexpr const char* k_msg_kit_link =
    "\narcpry: %s: not changed: a symbolic link is in its way, and -u never "
    "follows one\n";
constexpr const char* k_msg_kit_not_regular =
    "\narcpry: %s: not changed: it is not a regular file\n";
constexpr const char* k_msg_kit_change_failed = "\narcpry: %s: %s\n";
// Not a loss: the file has every other bit the kit asks for.
constexpr const char* k_msg_chmod_special_bits =
    "\narcpry: %s: the setuid, setgid and sticky bits are never set; the "
    "other bits are\n";
constexpr const char* k_msg_touch_not_made =
    "\narcpry: %s: not made: touch would make it an empty file; -u does "
    "not\n";

// What applying a command did, as messages for the scan to print on
// standard error (each already formatted in arcpry's perror form,
// "\narcpry: NAME: ...\n", NAME as the kit gave it) and whether anything
// asked was not done (the run's status becomes 1).
struct KitNote {
  std::string message;
  bool loss = false;
};

// chmod MODE NAME... in the kit's folder; args are the words after "chmod"
// (an option like -R: a message, loss, nothing done; a word like -x that is
// a mode is the mode). Octal or symbolic, in kit order, under the kit's
// umask or else the process's, to regular files beneath the working
// directory (members made in the run or files already there), never through
// a symbolic link. Setuid, setgid and sticky bits are never set: one message
// names the file, the other bits are applied, no loss. A name that is
// missing, outside, a link or not a regular file: a message names it, loss.
// A word of none: one message naming the command, loss, nothing done.
// Names in messages are shown as shown_text shows them on shown_on, when
// given.
[[nodiscard]] std::vector<KitNote> kit_chmod(
    const KitState& kit, std::span<const WordValue> args,
    const OutStream* shown_on = nullptr);

// touch with a literal time, or now, on regular files beneath the working
// directory, never through a link, with chmod's refusals. A missing name:
// a message (touch would create an empty file; it is not made), loss;
// with -c nothing, as touch does nothing.
[[nodiscard]] std::vector<KitNote> kit_touch(
    const KitState& kit, std::span<const WordValue> args,
    const OutStream* shown_on = nullptr);
