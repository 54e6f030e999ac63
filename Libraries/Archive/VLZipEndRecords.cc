#include "Libraries/Archive/VLZipEndRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "Libraries/Archive/VLZipPositionedIO.h"
#include "Platform/Foundation/RegularFile.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kZip64Version = 45;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }

void put16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::vector<unsigned char>& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

class File {
 public:
  // Read-only or read-write; never through a link, nor waiting on a pipe.
  File(const std::string& path, int mode)
      : fd_(mode == O_RDONLY ? ns::openRegularFile(path, O_NOFOLLOW)
                             : ns::openFileToWriteAt(AT_FDCWD, path, mode, 0, false)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool isOpen() const { return fd_ >= 0; }
  std::optional<uint64_t> size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }
  bool readAt(uint64_t offset, unsigned char* out, size_t length) const {
    return VLZipReadAt(fd_, offset, out, length);
  }
  bool writeAt(uint64_t offset, const unsigned char* bytes, size_t length) {
    return VLZipWriteAt(fd_, offset, bytes, length);
  }

 private:
  int fd_;
};

// Walks the central directory in blocks, so that counting costs the same
// memory for ten entries as for a million; nothing when it breaks off.
std::optional<uint64_t> countCentralHeaders(const File& file, uint64_t start, uint64_t end) {
  constexpr size_t kBlock = 64 * 1024;
  std::vector<unsigned char> header(kCentralHeaderSize);
  uint64_t count = 0;
  std::vector<unsigned char> block;
  uint64_t blockStart = 0;
  for (uint64_t at = start; at < end;) {
    if (end - at < kCentralHeaderSize) return std::nullopt;
    const unsigned char* h;
    if (at >= blockStart && at + kCentralHeaderSize <= blockStart + block.size()) {
      h = block.data() + (at - blockStart);
    } else {
      blockStart = at;
      block.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, end - at)));
      if (!file.readAt(blockStart, block.data(), block.size())) return std::nullopt;
      h = block.data();
    }
    if (le32(h) != kCentralHeaderSignature) return std::nullopt;
    at += kCentralHeaderSize + le16(h + 28) + le16(h + 30) + le16(h + 32);
    ++count;
  }
  return count;
}

// The classic end record, found from the end of the file behind its
// comment, and whether the zip64 locator lies right before it.
struct End {
  uint64_t offset = 0;
  std::vector<unsigned char> bytes;  // the record with its comment
  bool hasZip64Locator = false;
  uint64_t zip64Offset = 0;          // where the locator says the zip64 record is

  uint16_t count() const { return le16(bytes.data() + 10); }
  uint64_t directorySize() const { return le32(bytes.data() + 12); }
  uint64_t directoryOffset() const { return le32(bytes.data() + 16); }
};

std::optional<End> findEnd(const File& file) {
  const auto size = file.size();
  if (!size || *size < kEndSize) return std::nullopt;
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(*size, kEndSize + kMaxComment));
  std::vector<unsigned char> tail(tailSize);
  const uint64_t tailStart = *size - tailSize;
  if (!file.readAt(tailStart, tail.data(), tail.size())) return std::nullopt;
  for (size_t i = tailSize - kEndSize + 1; i-- > 0;) {
    if (le32(tail.data() + i) != kEndSignature || i + kEndSize + le16(tail.data() + i + 20) != tailSize) continue;
    End end;
    end.offset = tailStart + i;
    end.bytes.assign(tail.begin() + static_cast<std::ptrdiff_t>(i), tail.end());
    if (end.offset >= kZip64LocatorSize) {
      unsigned char locator[kZip64LocatorSize];
      if (!file.readAt(end.offset - kZip64LocatorSize, locator, sizeof locator)) return std::nullopt;
      end.hasZip64Locator = le32(locator) == kZip64LocatorSignature;
      end.zip64Offset = le32(locator + 8) | (static_cast<uint64_t>(le32(locator + 12)) << 32);
    }
    return end;
  }
  return std::nullopt;
}

// The zip64 end record, at `at` right after the central directory, and
// the locator that points at it.
std::vector<unsigned char> zip64Records(uint64_t entries, uint64_t directoryOffset, uint64_t directorySize,
                                        uint64_t at) {
  std::vector<unsigned char> records;
  put32(records, kZip64EndSignature);
  put64(records, kZip64EndSize - 12);  // the record's size after this field
  put16(records, kZip64Version);       // made by
  put16(records, kZip64Version);       // needed to extract
  put32(records, 0);                   // this disk
  put32(records, 0);                   // the disk the central directory starts on
  put64(records, entries);             // entries on this disk
  put64(records, entries);             // entries in all
  put64(records, directorySize);
  put64(records, directoryOffset);
  put32(records, kZip64LocatorSignature);
  put32(records, 0);   // the disk of the zip64 end record
  put64(records, at);  // where it starts
  put32(records, 1);   // disks in all
  return records;
}

}  // namespace

std::optional<uint64_t> VLZipEndRecords::entryCount(const std::string& path) {
  File file(path, O_RDONLY);
  if (!file.isOpen()) return std::nullopt;
  const auto end = findEnd(file);
  if (!end) return std::nullopt;
  if (end->hasZip64Locator) {
    unsigned char record[kZip64EndSize];
    if (!file.readAt(end->zip64Offset, record, sizeof record) || le32(record) != kZip64EndSignature)
      return std::nullopt;
    return le32(record + 32) | (static_cast<uint64_t>(le32(record + 36)) << 32);
  }
  if (end->count() != 0xFFFF) return end->count();
  // Written without the zip64 records by an earlier version: the central
  // directory itself says how many there are.
  if (end->directoryOffset() + end->directorySize() != end->offset) return std::nullopt;
  return countCentralHeaders(file, end->directoryOffset(), end->offset);
}

std::optional<uint64_t> VLZipEndRecords::centralHeaderCount(const std::string& path, bool* opened) {
  File file(path, O_RDONLY);
  *opened = file.isOpen();
  if (!file.isOpen()) return std::nullopt;
  const auto end = findEnd(file);
  if (!end) return std::nullopt;
  uint64_t directoryEnd = end->offset;
  uint64_t directorySize = end->directorySize();
  if (end->hasZip64Locator) {
    unsigned char record[kZip64EndSize];
    if (!file.readAt(end->zip64Offset, record, sizeof record) || le32(record) != kZip64EndSignature)
      return std::nullopt;
    directoryEnd = end->zip64Offset;
    directorySize = le32(record + 40) | (static_cast<uint64_t>(le32(record + 44)) << 32);
  }
  // Measured back from its end, as bytes in front of the archive (a
  // self-extractor's) shift every offset the records state.
  if (directorySize > directoryEnd) return std::nullopt;
  return countCentralHeaders(file, directoryEnd - directorySize, directoryEnd);
}

bool VLZipEndRecords::addZip64WhereNeeded(const std::string& path) {
  File file(path, O_RDWR);
  if (!file.isOpen()) return false;
  const auto end = findEnd(file);
  if (!end) return false;
  if (end->hasZip64Locator) return true;  // minizip wrote them itself
  // Below 65,535 the classic count is the true one; minizip itself writes
  // the zip64 records when the offset or size outgrow their fields.
  if (end->count() != 0xFFFF) return true;
  const uint64_t directorySize = end->directorySize();
  const uint64_t directoryOffset = end->directoryOffset();
  if (directoryOffset + directorySize != end->offset) return false;
  const auto entries = countCentralHeaders(file, directoryOffset, end->offset);
  if (!entries) return false;
  if (*entries < 0xFFFF) return true;

  std::vector<unsigned char> records = zip64Records(*entries, directoryOffset, directorySize, end->offset);
  // The classic record follows unchanged, its counts saying "see zip64".
  records.insert(records.end(), end->bytes.begin(), end->bytes.end());
  return file.writeAt(end->offset, records.data(), records.size());
}

std::vector<unsigned char> VLZipEndRecords::records(uint64_t entries, uint64_t directoryOffset,
                                                    uint64_t directorySize) {
  constexpr uint64_t kMost16 = 0xFFFF, kMost32 = 0xFFFFFFFF;
  // A field at its largest value means "see the zip64 record".
  const bool zip64 = entries >= kMost16 || directorySize >= kMost32 || directoryOffset >= kMost32;
  std::vector<unsigned char> records;
  if (zip64) records = zip64Records(entries, directoryOffset, directorySize, directoryOffset + directorySize);
  const auto count = static_cast<uint16_t>(std::min(entries, kMost16));
  put32(records, kEndSignature);
  put16(records, 0);  // this disk
  put16(records, 0);  // the disk the central directory starts on
  put16(records, count);
  put16(records, count);
  put32(records, static_cast<uint32_t>(std::min(directorySize, kMost32)));
  put32(records, static_cast<uint32_t>(std::min(directoryOffset, kMost32)));
  put16(records, 0);  // comment length
  return records;
}
