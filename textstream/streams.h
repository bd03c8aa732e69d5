// The stream records of the text-stream layer and what all of its units
// share: the byte values with a meaning, the two modes, page-aligned
// buffers and file identity. Every other unit of the layer stands on this
// one, which calls none of them.
//
// An InStream reads a descriptor in blocks (input.h); an OutStream gathers
// what is written in a block of its own and writes it to its descriptor a
// block at a time (output.h). A created file is an OutStream with a
// temporary file behind it (created_file.h); the three standard streams
// are records of these kinds too (standard_streams.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "textstream/tuning.h"

constexpr int k_eof = -1;
constexpr unsigned char k_cr = 0x0D;
constexpr unsigned char k_lf = 0x0A;
constexpr unsigned char k_eof_mark = 0x1A;

enum class StreamMode { text, binary };

// Stream buffers start on a page boundary: the kernel copies to and from
// page-aligned memory markedly faster.
constexpr std::size_t k_page_size = 4096;
struct PageAlignedDelete {
  void operator()(unsigned char* p) const {
    ::operator delete[](p, std::align_val_t{k_page_size});
  }
};
using PageBuffer = std::unique_ptr<unsigned char[], PageAlignedDelete>;
[[nodiscard]] PageBuffer make_page_buffer(std::size_t size);

// Identity of an open file, to tell whether two names reach the same file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool regular = false;
  bool known = false;
};

[[nodiscard]] bool same_file(const FileIdentity& a, const FileIdentity& b);
// True when path names an existing file that is the file of id.
[[nodiscard]] bool names_same_file(const char* path, const FileIdentity& id);

// The identity of the file that st or the descriptor fd describes; an
// unknown identity when fstat fails.
[[nodiscard]] FileIdentity identity_of(const struct stat& st);
[[nodiscard]] FileIdentity identity_of_fd(int fd);

struct InStream {
  int fd = -1;
  bool owns = false;
  StreamMode mode = StreamMode::text;
  bool at_end = false;  // sticky: the raw end was met or a read failed
  int error = 0;        // errno of a failed read, 0 if none
  // Marks seen at the end of what was read so far; delivered only once a
  // byte other than 0x1A follows them, dropped at the end of the file.
  std::uint64_t held_marks = 0;
  // Marks known to be followed by data, delivered before buffer[pos..len).
  std::uint64_t due_marks = 0;
  // What is delivered next: the due marks, then buffer[pos..len), then
  // buffer[raw_pos..raw_end) less its CRs. A text block is read into the
  // raw part and left there: a reader that takes whole lines where they
  // lie skips its CR LF ends itself (input.h), and the other readers cook
  // what they need first, dropping its CRs in place.
  std::size_t pos = 0;
  std::size_t len = 0;
  std::size_t raw_pos = 0;
  std::size_t raw_end = 0;
  std::size_t capacity = 0;  // the block's size, once it is allocated
  // The CRs that cooking has dropped so far, counted a block piece at a
  // time: between two lines read by the ordinary reads it tells the CRs of
  // the lines between. Readers that take lines where they lie drop their
  // CRs themselves and count them apart (pass_lines).
  std::uint64_t cooked_crs = 0;
  FileIdentity identity;
  PageBuffer buffer;

  InStream() = default;
  InStream(const InStream&) = delete;
  InStream& operator=(const InStream&) = delete;
  ~InStream();
};

struct OutStream {
  int fd = -1;
  bool owns = false;
  StreamMode mode = StreamMode::text;
  bool interactive = false;  // not a disk file: flushed at each message end
  bool terminal = false;     // a terminal: names from input are shown escaped
  int error = 0;             // errno of the first failed write, 0 if none
  FileIdentity identity;
  // Bytes written go to block[0..used) and on to fd when it is full, or
  // sooner when the stream is flushed. A stream that has failed to write
  // drops what it is given.
  unsigned char* block = nullptr;
  std::size_t used = 0;
  std::size_t capacity = 0;
  PageBuffer buffer;  // the block, unless it is a static one
  // A created file is written under a temporary name in the directory
  // dir_fd and renamed to final_name once complete; slot is its place in the
  // list of temporary files that an interrupted run removes (-1: none).
  int dir_fd = -1;
  int slot = -1;
  std::string final_name;
  // An own file appended to in place: the length it had, to which an
  // append that does not complete cuts it back (-1: none).
  off_t appended_from = -1;

  OutStream() = default;
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;
  ~OutStream();
};
