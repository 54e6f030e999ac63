// Moves through the entries of an open archive, first to last. minizip
// takes an entry count of exactly 65,535 for one that overflowed the
// classic end record and reads on past the last entry into the end records,
// failing there; the walk knows the true count and ends at the last entry.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>

class VLZipEntryWalk {
 public:
  // `zip` is the archive at `path`, open.
  VLZipEntryWalk(unzFile zip, const std::string& path);

  uint64_t count() const { return count_; }
  // Each answers as unzGoToFirstFile / unzGoToNextFile do, with
  // UNZ_END_OF_LIST_OF_FILE once past the last entry.
  int first();
  int next();

 private:
  unzFile zip_;
  uint64_t count_ = 0;
  uint64_t index_ = 0;
};
