// A new archive written through minizip whose central directory is kept in
// a temporary file rather than in memory. minizip holds every entry's
// central header until it closes an archive, which grows with the entries
// (tens of MB for a backup of 100,000 notes). Here minizip writes a part of
// the entries at a time into the one file, each part closed as its own
// little archive; that close's central headers go to the temporary file and
// its end record is dropped. finish() appends the headers of all parts and
// writes one end record (with the zip64 records where the counts, sizes or
// offsets need them): one ordinary archive.
#pragma once

#include <minizip/zip.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class VLZipSpilledDirectory {
 public:
  // Entries minizip holds the headers of at most.
  static constexpr uint64_t kEntriesPerPart = 1024;

  // An empty archive at `path` (replacing a file there); nothing when it or
  // the temporary file cannot be made.
  static std::unique_ptr<VLZipSpilledDirectory> create(const std::string& path);
  ~VLZipSpilledDirectory();  // an archive not finished is left incomplete
  VLZipSpilledDirectory(const VLZipSpilledDirectory&) = delete;
  VLZipSpilledDirectory& operator=(const VLZipSpilledDirectory&) = delete;

  // minizip's handle to open the next entry on, after any entry before it
  // was closed; a new part is begun when the current one is full. Null
  // once a part could not be ended or begun.
  zipFile nextEntry();
  // Ends the last part and completes the archive; false when anything
  // written since create() failed.
  bool finish();

  // What minizip's file functions act on: writes go to the archive, or to
  // the temporary file while a part's directory is being written.
  struct Streams {
    std::FILE* archive = nullptr;
    std::FILE* spill = nullptr;
    bool spilling = false;
  };

 private:
  VLZipSpilledDirectory() = default;
  bool beginPart();
  bool endPart();

  Streams streams_;
  zipFile part_ = nullptr;
  uint64_t entriesInPart_ = 0;
  uint64_t entries_ = 0;        // in the parts ended so far
  uint64_t directorySize_ = 0;  // their central headers' bytes in the temporary file
  bool failed_ = false;
};
