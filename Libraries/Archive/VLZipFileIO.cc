#include "Libraries/Archive/VLZipFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Libraries/Archive/VLZipPositionedIO.h"
#include "Platform/Foundation/RegularFile.h"

namespace {

constexpr size_t kBlockSize = 64 * 1024;

// Two blocks: reading an entry by its place goes back and forth between the
// central directory, at the end of the file, and the entry's own header and
// data; one block would be read again at every turn.
struct Block {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(kBlockSize);
  uint64_t start = 0;
  size_t length = 0;  // valid bytes from start
  uint64_t lastUse = 0;

  bool holds(uint64_t at) const { return at >= start && at < start + length; }
};

struct Stream {
  int fd = -1;
  uint64_t size = 0;
  uint64_t position = 0;
  bool failed = false;
  Block blocks[2];
  uint64_t uses = 0;

  bool readAt(uint64_t offset, unsigned char* out, size_t length) { return VLZipReadAt(fd, offset, out, length); }

  // The block holding `at`, read when neither does (into the one used
  // longer ago); null when the read fails.
  Block* blockAt(uint64_t at) {
    Block* block = blocks[0].holds(at) ? &blocks[0] : blocks[1].holds(at) ? &blocks[1] : nullptr;
    if (!block) {
      block = blocks[0].lastUse <= blocks[1].lastUse ? &blocks[0] : &blocks[1];
      block->start = at;
      block->length = static_cast<size_t>(std::min<uint64_t>(kBlockSize, size - at));
      if (!readAt(block->start, block->bytes.data(), block->length)) {
        block->length = 0;
        return nullptr;
      }
    }
    block->lastUse = ++uses;
    return block;
  }

  // Up to `length` bytes from the position; fewer at the end of the file.
  size_t read(unsigned char* out, size_t length) {
    length = static_cast<size_t>(std::min<uint64_t>(length, size - std::min(position, size)));
    size_t done = 0;
    while (done < length) {
      const uint64_t at = position + done;
      if (!blocks[0].holds(at) && !blocks[1].holds(at) && length - done >= kBlockSize) {
        // Large reads go straight to the caller.
        if (!readAt(at, out + done, length - done)) {
          failed = true;
          break;
        }
        done = length;
        break;
      }
      Block* block = blockAt(at);
      if (!block) {
        failed = true;
        break;
      }
      const size_t offset = static_cast<size_t>(at - block->start);
      const size_t n = std::min(length - done, block->length - offset);
      std::memcpy(out + done, block->bytes.data() + offset, n);
      done += n;
    }
    position += done;
    return done;
  }
};

voidpf openFile(voidpf, const void* filename, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !filename) return nullptr;
  // A pipe in the archive's place is refused, never waited on, and a link
  // is not followed.
  int fd = ns::openRegularFile(static_cast<const char*>(filename), O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto* stream = new Stream;
  stream->fd = fd;
  stream->size = static_cast<uint64_t>(st.st_size);
  return stream;
}

uLong readFile(voidpf, voidpf stream, void* buffer, uLong size) {
  return static_cast<uLong>(static_cast<Stream*>(stream)->read(static_cast<unsigned char*>(buffer), size));
}

uLong writeFile(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tellFile(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->position; }

long seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<Stream*>(stream);
  uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->position : s->size;
  if (origin != ZLIB_FILEFUNC_SEEK_SET && origin != ZLIB_FILEFUNC_SEEK_CUR && origin != ZLIB_FILEFUNC_SEEK_END)
    return -1;
  s->position = base + offset;
  return 0;
}

int closeFile(voidpf, voidpf stream) {
  auto* s = static_cast<Stream*>(stream);
  int result = ::close(s->fd);
  delete s;
  return result;
}

int errorFile(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->failed ? 1 : 0; }

}  // namespace

unzFile VLZipFileIO::open(const std::string& path) {
  zlib_filefunc64_def functions{openFile, readFile, writeFile, tellFile, seekFile, closeFile, errorFile, nullptr};
  return unzOpen2_64(path.c_str(), &functions);
}
