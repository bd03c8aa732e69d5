// Created files held together: the parts of a split text go into place
// all at once, when the last is complete, or not at all.
#pragma once

#include <string>
#include <vector>

#include "textstream/streams.h"

// Created files that go into place together or not at all, as the parts of
// a split text do. Each is written as any created file, then completed by
// hold_output: flushed and closed but left under its temporary name, still
// removed by an ending signal or an exit, as long as it is held.
// commit_held_outputs renames every held file over its name, in the order
// held, with the ending signals kept back until it is done; if a rename
// fails, the names renamed before it get back what they held, and every
// held file is removed. So each name holds the new file or what it held
// before, the same for all. Files held together in one directory share one
// descriptor of it, so that hundreds of them cost one.
struct HeldOutputs {
  struct File {
    int slot = -1;
    int dir_fd = -1;
    std::string final_name;
  };
  std::vector<File> files;

  HeldOutputs() = default;
  HeldOutputs(const HeldOutputs&) = delete;
  HeldOutputs& operator=(const HeldOutputs&) = delete;
  ~HeldOutputs();  // removes what was held and not committed
};
// Completes the created file out and holds it. False (errno set) if a
// write, the flush or the close failed: its temporary file is then removed
// and it is not held. A stream that is no created file is refused (EINVAL).
[[nodiscard]] bool hold_output(OutStream& out, HeldOutputs& held);
// Puts every held file in place, or none; held is empty afterwards either
// way. False with errno set and failed naming the file whose rename failed
// (a directory or a FIFO at its name meanwhile: EISDIR, ENXIO).
[[nodiscard]] bool commit_held_outputs(HeldOutputs& held, std::string& failed);
// Removes every held file; the names keep what they hold.
void abandon_held_outputs(HeldOutputs& held);
