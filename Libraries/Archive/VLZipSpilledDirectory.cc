#include "Libraries/Archive/VLZipSpilledDirectory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "Libraries/Archive/VLZipEndRecords.h"
#include "Libraries/Archive/VLZipPositionedIO.h"
#include "Platform/Foundation/OpenBeneath.h"
#include "Platform/Foundation/RegularFile.h"

namespace {

using Streams = VLZipSpilledDirectory::Streams;

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr size_t kEndSize = 22;

uint32_t le16(const unsigned char* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

Streams& streamsOf(voidpf stream) { return *static_cast<Streams*>(stream); }

// minizip opens "the file" by the name it is given: the streams themselves.
voidpf openStreams(voidpf, const void* name, int) { return const_cast<void*>(name); }

uLong readStreams(voidpf, voidpf stream, void* buffer, uLong size) {
  return static_cast<uLong>(std::fread(buffer, 1, size, streamsOf(stream).archive));
}

uLong writeStreams(voidpf, voidpf stream, const void* bytes, uLong size) {
  Streams& s = streamsOf(stream);
  return static_cast<uLong>(std::fwrite(bytes, 1, size, s.spilling ? s.spill : s.archive));
}

// Positions are the archive's own, so that every part's headers give their
// entries' true offsets.
ZPOS64_T tellStreams(voidpf, voidpf stream) {
  const off_t at = ::ftello(streamsOf(stream).archive);
  return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}

long seekStreams(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  const int whence = origin == ZLIB_FILEFUNC_SEEK_SET   ? SEEK_SET
                     : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
                                                        : SEEK_END;
  return ::fseeko(streamsOf(stream).archive, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

// The files outlive the parts: the writer closes them.
int closeStreams(voidpf, voidpf) { return 0; }

int errorStreams(voidpf, voidpf stream) {
  const Streams& s = streamsOf(stream);
  return std::ferror(s.archive) || std::ferror(s.spill) ? 1 : 0;
}

// A file without a name in the archive's directory (on the same disk), so
// that nothing is left behind however the process ends.
std::FILE* unnamedFileBeside(const std::string& path) {
  std::string directory = std::filesystem::path(path).parent_path().string();
  if (directory.empty()) directory = ".";
  // In the device, in the folder reached from the device's own, held since launch.
  int fd = ns::openPath(directory, O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = directory + "/.zip-directory-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w+b");
  if (!file) ::close(fd);
  return file;
}

}  // namespace

std::unique_ptr<VLZipSpilledDirectory> VLZipSpilledDirectory::create(const std::string& path) {
  std::unique_ptr<VLZipSpilledDirectory> made(new VLZipSpilledDirectory);
  made->streams_.spill = unnamedFileBeside(path);
  if (!made->streams_.spill) return nullptr;
  // Never through a link, nor into a pipe put in the archive's place.
  int fd = ns::openFileToWriteAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0666, false);
  if (fd < 0) return nullptr;
  made->streams_.archive = ::fdopen(fd, "wb");
  if (!made->streams_.archive) {
    ::close(fd);
    return nullptr;
  }
  return made;
}

VLZipSpilledDirectory::~VLZipSpilledDirectory() {
  if (part_) {
    streams_.spilling = true;
    zipClose(part_, nullptr);
  }
  if (streams_.archive) std::fclose(streams_.archive);
  if (streams_.spill) std::fclose(streams_.spill);
}

zipFile VLZipSpilledDirectory::nextEntry() {
  if (failed_ || !streams_.archive) return nullptr;
  if (part_ && entriesInPart_ >= kEntriesPerPart && !endPart()) failed_ = true;
  if (!failed_ && !part_ && !beginPart()) failed_ = true;
  if (failed_) return nullptr;
  ++entriesInPart_;
  return part_;
}

bool VLZipSpilledDirectory::beginPart() {
  zlib_filefunc64_def functions{openStreams,  readStreams,  writeStreams, tellStreams,
                                seekStreams, closeStreams, errorStreams, nullptr};
  // The part goes on where the last one ended.
  if (::fseeko(streams_.archive, 0, SEEK_END) != 0) return false;
  entriesInPart_ = 0;
  part_ = zipOpen2_64(&streams_, APPEND_STATUS_CREATE, nullptr, &functions);
  return part_ != nullptr;
}

bool VLZipSpilledDirectory::endPart() {
  streams_.spilling = true;
  const int closed = zipClose(part_, nullptr);
  streams_.spilling = false;
  part_ = nullptr;
  if (closed != ZIP_OK || std::fflush(streams_.spill) != 0) return false;
  // The close wrote the part's central headers and then its end records,
  // the classic one (without a comment) last, which says how many bytes
  // the headers took; the rest is dropped.
  const off_t end = ::ftello(streams_.spill);
  unsigned char record[kEndSize];
  if (end < 0 || static_cast<uint64_t>(end) < directorySize_ + kEndSize ||
      !VLZipReadAt(::fileno(streams_.spill), static_cast<uint64_t>(end) - kEndSize, record, kEndSize) ||
      le32(record) != kEndSignature)
    return false;
  const uint64_t size = le32(record + 12);
  if (directorySize_ + size > static_cast<uint64_t>(end) - kEndSize) return false;
  entries_ += le16(record + 10);
  directorySize_ += size;
  return ::fseeko(streams_.spill, static_cast<off_t>(directorySize_), SEEK_SET) == 0;
}

bool VLZipSpilledDirectory::finish() {
  if (!streams_.archive) return false;
  bool ok = !failed_ && (!part_ || endPart());
  uint64_t directoryOffset = 0;
  if (ok) {
    const off_t at = ::fseeko(streams_.archive, 0, SEEK_END) == 0 ? ::ftello(streams_.archive) : -1;
    ok = at >= 0;
    directoryOffset = static_cast<uint64_t>(std::max<off_t>(at, 0));
  }
  // The parts' headers, in their order, then one end for them all.
  std::vector<unsigned char> block(64 * 1024);
  for (uint64_t at = 0; ok && at < directorySize_;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), directorySize_ - at));
    ok = VLZipReadAt(::fileno(streams_.spill), at, block.data(), n) &&
         std::fwrite(block.data(), 1, n, streams_.archive) == n;
    at += n;
  }
  if (ok) {
    const auto records = VLZipEndRecords::records(entries_, directoryOffset, directorySize_);
    ok = std::fwrite(records.data(), 1, records.size(), streams_.archive) == records.size();
  }
  ok = std::fclose(streams_.archive) == 0 && ok;
  streams_.archive = nullptr;
  std::fclose(streams_.spill);
  streams_.spill = nullptr;
  return ok;
}
