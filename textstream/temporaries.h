// Temporary files: the files of created outputs not yet in place, each
// under a name of its own beside its target, and the list of them that an
// ending signal or an exit that leaves one empties.
//
// A temporary file is named k_temporary_prefix and six letters and digits
// drawn at random, and created exclusively: a name already taken (by a
// planted hard link or anything else) is passed over, never opened. It is
// created and entered in the list as one step, with the ending signals
// held, so that no signal finds it there and not listed. Every signal that
// ends a run from outside (an interrupt, a hang-up, SIGTERM, SIGQUIT,
// SIGALRM, the user and real-time signals and the like) removes every
// listed file and then ends the run by the same signal; so does the exit.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>

// The temporary files of created outputs are named so in their directory,
// followed by six letters and digits.
constexpr std::string_view k_temporary_prefix = ".b7tmp.";
// Room for the most parts a split text can have, all held until the last
// is complete, and the few files open besides.
constexpr int k_max_temporaries = 1024;

// Creates a fresh temporary file in the directory dir_fd, which must stay
// open while the file is listed, with permissions (under the umask), and
// lists it. Its slot in the list, and in fd its descriptor, opened for
// reading too, so that what was written can be reworked; -1 with errno set
// (EMFILE: the list is full).
[[nodiscard]] int create_temporary(int dir_fd, mode_t permissions, int& fd);
// The name of the file in slot, within its directory.
[[nodiscard]] const char* temporary_name(int slot);
// The file's directory is reached by dir_fd from now on: the same
// directory, by a descriptor that files held together share.
void move_temporary(int slot, int dir_fd);
// Takes the file in slot off the list; removes it first if asked.
void release_temporary(int slot, bool remove);

// While one is alive no ending signal is delivered; what arrived meanwhile
// is delivered at the end. For steps that no signal may cut in two.
struct EndingSignalsHeld {
  sigset_t old;
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};

// For tests: the temporary names drawn from here on follow from seed, so
// that a test can plant a file at a name before it is drawn.
void seed_temporary_names(std::uint64_t seed);
