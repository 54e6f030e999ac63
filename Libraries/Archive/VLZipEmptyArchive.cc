/*
 * Recognises an archive that is nothing but an end record by reading the whole file and checking
 * it field by field. The size limits come first, so no more than 22 + 65,535 bytes are ever read.
 */
#include "Libraries/Archive/VLZipEmptyArchive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "Platform/Foundation/RegularFile.h"

namespace {
constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxComment = 0xFFFF;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The upper half is widened to unsigned before the shift, which could otherwise reach an int's
// sign bit.
uint32_t le32(const unsigned char* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
}  // namespace

bool VLZipEmptyArchive::isEmptyArchive(const std::string& path, uint64_t* commentLength) {
  // Opened without waiting: a pipe in the archive's place is no archive.
  const int fd = ns::openRegularFile(path);
  if (fd < 0) return false;
  struct stat info {};
  std::vector<unsigned char> bytes;
  // Nothing but the end record and its comment: no entry can precede it.
  if (::fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(kEndRecordSize) &&
      info.st_size <= static_cast<off_t>(kEndRecordSize + kMaxComment)) {
    bytes.resize(static_cast<size_t>(info.st_size));
    // A short read clears the buffer, so it is answered as false after the descriptor is closed.
    if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes.clear();
  }
  ::close(fd);
  if (bytes.empty()) return false;
  const size_t size = bytes.size();
  const unsigned char* r = bytes.data();
  if (le32(r) != 0x06054b50) return false;
  // Both disk numbers, both entry counts and the directory's size and offset must be zero.
  const bool noEntries = le16(r + 4) == 0 && le16(r + 6) == 0 && le16(r + 8) == 0 && le16(r + 10) == 0 &&
                         le32(r + 12) == 0 && le32(r + 16) == 0;
  // The stated comment must fill the file exactly: a file of 27 bytes has to state a length of 5.
  if (!noEntries || kEndRecordSize + le16(r + 20) != size) return false;
  if (commentLength) *commentLength = le16(r + 20);
  return true;
}
