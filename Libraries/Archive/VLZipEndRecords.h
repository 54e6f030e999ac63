// Completes the end of an archive the system's minizip has closed. It writes
// the classic end record only, whose entry counts stop at 65,535: an archive
// with that many entries or more then states no true count, and second
// readers (and minizip's own) stop short or refuse it. This adds the zip64
// end record and its locator in front of the classic record where the
// count needs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class VLZipEndRecords {
 public:
  // Counts the entries of the finished archive at `path` when its classic
  // record cannot state them and writes the zip64 records before it. An
  // archive that needs nothing, or has them already, is left as it is.
  // Answers false when the archive's end cannot be read or rewritten.
  static bool addZip64WhereNeeded(const std::string& path);
  // The true number of entries of the archive at `path`: from the zip64
  // end record, else from the classic one, else (an archive of 65,535 or
  // more written without zip64 records) by counting the central directory.
  static std::optional<uint64_t> entryCount(const std::string& path);
  // The number of headers in the central directory where the end records
  // place it (ending where the zip64 end record, else the classic one,
  // begins, as a second reader finds it); nothing when the directory
  // cannot be walked to its end, with `opened` false when the file could
  // not even be opened (no descriptor left, say), which says nothing of it.
  static std::optional<uint64_t> centralHeaderCount(const std::string& path, bool* opened);
  // The end of an archive whose central directory of `entries` headers,
  // `directorySize` bytes from `directoryOffset`, is followed by these: the
  // zip64 end record and its locator where a count, the size or the offset
  // outgrows the classic record, then the classic record, without a comment.
  static std::vector<unsigned char> records(uint64_t entries, uint64_t directoryOffset, uint64_t directorySize);
};
