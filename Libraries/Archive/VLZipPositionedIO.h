// Whole reads and writes at a file position, past short transfers and
// interrupted calls: what the archive's readers and its end-record writer
// need of a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

// False at the end of the file or on an error, with part of `out` filled.
bool VLZipReadAt(int fd, uint64_t offset, unsigned char* out, size_t length);
bool VLZipWriteAt(int fd, uint64_t offset, const unsigned char* bytes, size_t length);
