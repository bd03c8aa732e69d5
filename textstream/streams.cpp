// The stream records' helpers: page-aligned buffers and file identity.
#include "textstream/streams.h"

// Reduces stat results to device and inode pairs that can be compared, and allocates stream
// buffers on page boundaries; a failed fstat gives an identity that matches nothing.
FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.regular = S_ISREG(st.st_mode);
  id.known = true;
  return id;
}

FileIdentity identity_of_fd(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return identity_of(st);
}

PageBuffer make_page_buffer(std::size_t size) {
  return PageBuffer(static_cast<unsigned char*>(
      ::operator new[](size, std::align_val_t{k_page_size})));
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  // Inode numbers repeat across devices, so both must agree; without the known flags two unknown
  // identities would match on their zeros.
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

bool names_same_file(const char* path, const FileIdentity& id) {
  struct stat st {};
  return stat(path, &st) == 0 && same_file(identity_of(st), id);
}
