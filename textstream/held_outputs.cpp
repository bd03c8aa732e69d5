// Created files held together: renamed into place all at once, or none.
#include "textstream/held_outputs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "textstream/created_file.h"
#include "textstream/output.h"
#include "textstream/temporaries.h"

namespace {

// How a held file went over its name, so that it can be put back.
enum class Placed {
  fresh,      // nothing was there
  exchanged,  // what was there now has the temporary name
  over,       // what was there is gone: the system could not exchange them
};

bool refuse(int error) {
  errno = error;
  return false;
}

const char* held_name(const HeldOutputs::File& file) {
  return temporary_name(file.slot);
}

// Renames the held file over its name. An entry there is exchanged with it
// where the system can, so that it can still be put back; a directory or a
// FIFO that came there since the file was created is refused.
bool place_held(const HeldOutputs::File& file, Placed& placed) {
  const char* name = file.final_name.c_str();
  struct stat st {};
  bool existed = fstatat(file.dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!existed && errno != ENOENT) return false;
  if (existed && S_ISDIR(st.st_mode)) return refuse(EISDIR);
  if (existed && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return refuse(ENXIO);
#ifdef RENAME_EXCHANGE
  if (existed) {
    if (renameat2(file.dir_fd, held_name(file), file.dir_fd, name,
                  RENAME_EXCHANGE) == 0) {
      placed = Placed::exchanged;
      return true;
    }
    if (errno == ENOENT)
      existed = false;  // gone since it was looked at
    else if (errno != EINVAL && errno != ENOSYS)
      return false;
  }
#endif
  if (renameat(file.dir_fd, held_name(file), file.dir_fd, name) != 0)
    return false;
  placed = existed ? Placed::over : Placed::fresh;
  return true;
}

// Gives the name back what it held before place_held; the new file goes
// back to its temporary name.
void put_back(const HeldOutputs::File& file, Placed placed) {
  const char* name = file.final_name.c_str();
#ifdef RENAME_EXCHANGE
  if (placed == Placed::exchanged) {
    (void)renameat2(file.dir_fd, held_name(file), file.dir_fd, name,
                    RENAME_EXCHANGE);
    return;
  }
#endif
  if (placed == Placed::fresh)
    (void)renameat(file.dir_fd, name, file.dir_fd, held_name(file));
}

// Forgets every held file, removing what its temporary name holds if
// asked (the new file, or an old one exchanged out of place).
void release_held(HeldOutputs& held, const std::vector<bool>& remove) {
  int closed = -1;
  for (std::size_t i = 0; i < held.files.size(); ++i) {
    const HeldOutputs::File& file = held.files[i];
    release_temporary(file.slot, remove[i]);
  }
  // Files of one directory lie together and share its descriptor.
  for (const HeldOutputs::File& file : held.files) {
    if (file.dir_fd == closed) continue;
    closed = file.dir_fd;
    ::close(file.dir_fd);
  }
  held.files.clear();
}

}  // namespace

bool hold_output(OutStream& out, HeldOutputs& held) {
  if (out.slot < 0) {
    errno = EINVAL;
    return false;
  }
  if (!flush_and_close(out)) {
    const int error = errno;
    abandon_output(out);
    errno = error;
    return false;
  }
  HeldOutputs::File file{out.slot, out.dir_fd, std::move(out.final_name)};
  if (!held.files.empty()) {
    const int shared = held.files.back().dir_fd;
    if (same_file(identity_of_fd(shared), identity_of_fd(file.dir_fd))) {
      move_temporary(file.slot, shared);
      ::close(file.dir_fd);
      file.dir_fd = shared;
    }
  }
  held.files.push_back(std::move(file));
  out.dir_fd = -1;
  out.slot = -1;
  out.final_name.clear();
  return true;
}

bool commit_held_outputs(HeldOutputs& held, std::string& failed) {
  const EndingSignalsHeld signals_held;
  std::vector<Placed> placed;
  placed.reserve(held.files.size());
  for (const HeldOutputs::File& file : held.files) {
    Placed how = Placed::fresh;
    if (place_held(file, how)) {
      placed.push_back(how);
      continue;
    }
    const int error = errno;
    failed = file.final_name;
    for (std::size_t i = placed.size(); i-- > 0;)
      put_back(held.files[i], placed[i]);
    release_held(held, std::vector<bool>(held.files.size(), true));
    errno = error;
    return false;
  }
  std::vector<bool> remove(placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i)
    remove[i] = placed[i] == Placed::exchanged;
  release_held(held, remove);
  return true;
}

void abandon_held_outputs(HeldOutputs& held) {
  release_held(held, std::vector<bool>(held.files.size(), true));
}

HeldOutputs::~HeldOutputs() { abandon_held_outputs(*this); }
