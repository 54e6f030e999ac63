// Reads a backup archive (layout in NTBackupsManager.h) straight from the
// zip file into folders of notes; nothing is unpacked to disk. The folders
// list each note's time stamp and place; its text is read from the archive
// when the note is taken (NTBackupNotes.h), so what an opened backup holds
// does not grow with its texts.
//
// A backup may come from anywhere, so it is read as a whole or not at all:
// an archive that holds a link or an encrypted entry, declares more than a
// backup is read up to (a fixed budget, whatever memory is free: the notes
// are read one at a time) or far more than its own size holds (a bomb),
// has entries that share their data, or has any entry whose size or CRC
// differs from its header is refused, and nothing of it is restored. Every
// such refusal comes before a byte is inflated. A property
// list that does not read (damaged, or past what any list may take) costs
// only what it tells: its folder is "Unnamed Folder", its note is dated by
// its package; the notes mark it (NTBackupNotes.h) so a restore can say
// so. A note's text is read no further than a note holds.
// Entry names are sanitized as an extraction would write them, so nothing
// names a place outside the archive's own folders.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Libraries/Archive/VLZipLimits.h"
#include "Notes/NTBackupsManager.h"
#include "Platform/Foundation/Error.h"

class NTBackupArchiveReader {
 public:
  // The caps of one read, fitted to what a store of notes can be: 4 GiB in
  // 250,000 entries, each at most what a note's text takes as RTF. The
  // same on any machine, however much memory it has free: a read holds one
  // entry at a time, and a restore saves its notes in pieces.
  static VLZipExtractionLimits limits();

  // The archive's folders, read under `limits` and, in total, at most what
  // deflate can hold in the archive's size (1,032 times it; 16 MiB for a
  // small one). `progress` (may be empty) receives values from 0
  // rising to at most 0.8 while entries are read and checked, then to below
  // 1 while notes are listed. A package whose text cannot be read is
  // reported when its note is taken. nullopt when it is refused, with the
  // archive's error, or tooLargeError when it declares more bytes or
  // entries than `limits` take.
  static std::optional<NTBackupsManager::Folders> read(const std::string& path, const VLZipExtractionLimits& limits,
                                                       const std::function<void(float)>& progress,
                                                       ns::Error* error);

  // Cocoa 263 (too large), saying what the backup holds against what a
  // backup is read up to: "The backup is too large to be read: its notes
  // come to 5120 MB, and a backup is read up to 4096 MB in 250000 files."
  static ns::Error tooLargeError(uint64_t bytes, uint64_t entries, const VLZipExtractionLimits& limits);
  static bool isTooLargeError(const ns::Error& error);
};
