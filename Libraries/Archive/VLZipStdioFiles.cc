/*
 * Takes minizip's stock stdio table and replaces only its 64-bit open; the stock reads, seeks and
 * closes still fit, because openFile also hands back a FILE*.
 */
#include "Libraries/Archive/VLZipStdioFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Platform/Foundation/RegularFile.h"

namespace {

voidpf openFile(voidpf, const void* filename, int mode) {
  if (!filename) return nullptr;
  const std::string path = static_cast<const char*>(filename);
  int fd = -1;
  const char* stdioMode = nullptr;
  // The mask keeps the read and write bits: reading alone gives 1, while both together give 3 and
  // go on to the branches below.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    fd = ns::openRegularFile(path, O_NOFOLLOW);
    stdioMode = "rb";
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    fd = ns::openFileToWriteAt(AT_FDCWD, path, O_RDWR, 0, false);
    stdioMode = "r+b";
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    fd = ns::openFileToWriteAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0666, false);
    stdioMode = "wb";
  }
  // A mode no branch took ends here too, with fd still -1.
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, stdioMode);
  if (!file) ::close(fd);
  return file;
}

}  // namespace

zlib_filefunc64_def VLZipStdioFileFunctions() {
  zlib_filefunc64_def functions{};
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = openFile;
  return functions;
}
