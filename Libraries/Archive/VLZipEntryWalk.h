// Moves through the entries of an open archive, first to last. minizip
// takes an entry count of exactly 65,535 for one that overflowed the
// classic end record and reads on past the last entry into the end records,
// failing there; the walk knows the true count and ends at the last entry.
// minizip also stops where the end record's count says, so an archive whose
// count understates its central directory would pass for a smaller one
// (and one that overstates it breaks off): the count is held against the
// headers the directory holds, and an archive where they differ is damaged.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>

#include "Platform/Foundation/Error.h"

class VLZipEntryWalk {
 public:
  // `zip` is the archive at `path`, open.
  VLZipEntryWalk(unzFile zip, const std::string& path);

  uint64_t count() const { return count_; }
  // Whether the end record's count is that of the central directory.
  bool countsAgree() const { return countsAgree_; }
  // Each answers as unzGoToFirstFile / unzGoToNextFile do, with
  // UNZ_END_OF_LIST_OF_FILE once past the last entry; both answer
  // UNZ_BADZIPFILE when the counts disagree.
  int first();
  int next();
  // What a reader that refuses the archive for its counts says.
  static ns::Error countsDisagreeError();

 private:
  unzFile zip_;
  uint64_t count_ = 0;
  uint64_t index_ = 0;
  bool countsAgree_ = false;
};
