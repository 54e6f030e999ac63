// The hand-over directory between Jotshare and Quillbox: Jotshare saves each
// shared text as one RTFD package in "NotesToImport" of the application
// group's container; Quillbox, when it becomes active, imports every package
// there as a new note.
//
// Packages are written atomically under a hidden name first, so a listing
// never sees half a package. Reading deletes nothing: Quillbox removes the
// packages it read only once the notes made from them are saved, so a
// failed save loses no shared text, and a package written meanwhile waits
// for the next activation.
//
// A note holds at most kMaxTextLength characters (32 MB of plain text).
// A phone keeps a note's text several times over while it imports, shows
// and saves it (UTF-16 takes two bytes a character, the stored archive and
// the plain-text copy one more each): at this size that is a few hundred
// megabytes, what a phone gives an app in front, while the longest novels
// are a tenth of it. Formatting costs memory too: the limit holds for a
// text's weight (its characters, each change of formatting counted as
// ui::kRunWeight of them, Platform/UIKit/TextWeight.h), so a formatted
// text takes no more than a plain one of the limit. Jotshare refuses a
// heavier text; a package that is heavier, or that cannot be read
// (damaged, or nested deeper than the RTF reader takes), is refused by the
// import and set aside in the app's documents ("Not Imported"), kept whole
// but never tried again; its reading stops at the limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/AttributedString.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

class ActionHelper {
 public:
  // The longest text handed over, in UTF-16 code units (for plain text, in
  // bytes of UTF-8: never fewer than its code units).
  static constexpr size_t kMaxTextLength = size_t{32} << 20;
  // The largest package read, all its files together: RTF spells each
  // character beyond ASCII in up to eight bytes, so a text within the
  // limit may take more than its length; a quarter of these is already
  // twice what a phone holds.
  static constexpr size_t kMaxPackageBytes = 4 * kMaxTextLength;
  // The folder of the app's documents where refused packages are kept.
  static constexpr const char* kNotImportedDirectory = "Not Imported";

  // One package read from the hand-over directory.
  struct NoteForImport {
    ns::URL package;
    ns::AttributedString text;
  };
  // One package that cannot become a note, and why (a sentence).
  struct RefusedPackage {
    ns::URL package;
    std::string reason;
  };

  // The hand-over directory, created (with intermediates, errors ignored)
  // on every call; absent when there is no group container.
  static std::optional<ns::URL> URLForNotesToImport();
  // Writes `note` as one package named by a globally unique string with the
  // extension "rtfd". False, with `error` saying why, when nothing was
  // written: no group container (Cocoa 4), a directory that cannot be made
  // or is a link (never followed) or no folder, or a failed write (Cocoa
  // 512, 513, 640 for a full disk, 642), in the file manager's words.
  static bool saveNoteForImport(const ns::AttributedString& note, ns::Error* error = nullptr);
  // Reads the packages (extension "rtfd" in any case, hidden entries
  // skipped) in the listing's order. A package too large, or one that
  // cannot be read, is left out, and added to `refused` when given.
  // Empty when there are none, or when the directory is a link.
  static std::vector<NoteForImport> notesForImport(std::vector<RefusedPackage>* refused = nullptr);
  // The bytes of the packages notesForImport would read now (what reading
  // them costs grows with it); 0 when there are none.
  static size_t bytesForImport();
  // Moves a refused package into the documents' kNotImportedDirectory,
  // under its own name or, when that is taken, the first free "name 2",
  // "name 3" ... Where that folder's name holds anything but a folder (a
  // file, a link, which is never followed) the package goes into the first
  // free "Not Imported 2", ... instead. Where it went, or absent (it stays
  // where it was, `error` saying why) when it could not be moved.
  static std::optional<ns::URL> setAside(const ns::URL& package, ns::Error* error = nullptr);
  // "The text is too large for a note: 40.0 MB, where a note holds up to 32 MB."
  static std::string tooLargeReason(size_t bytes);
  // The same when the size is not known: "... too large for a note, which holds up to 32 MB."
  static std::string tooLargeReason();
  // A text too large with its formatting: "... which holds up to 32 MB,
  // each change of formatting counted as 8 characters."
  static std::string tooLargeFormattedReason();
  // "The file “name” couldn’t be opened because it isn’t a regular file.":
  // a pipe, a socket or a device in place of a shared file or a package.
  static std::string notRegularFileReason(const std::string& path);
  // Why `text` cannot be a note, or nothing when its weight is within the limit.
  static std::optional<std::string> tooLargeReason(const ns::AttributedString& text);
  // The bytes of the regular files of the file or package at `path`;
  // absent when it holds anything but files and folders (a link) or cannot
  // be listed.
  static std::optional<size_t> packageBytes(const std::string& path);
  // Deletes the packages of notes that were imported. Each is first renamed
  // to a hidden name (".<name>.imported"), so a process that ends halfway
  // through deleting one leaves no half package to be read, only a hidden
  // leftover. Errors are ignored: such a package is read again next time.
  static void removeImportedNotes(const std::vector<NoteForImport>& notes);
  // Deletes those hidden leftovers of deletions that did not finish.
  static void removeInterruptedRemovals();
  // Deletes what is in the hand-over directory by mistake: every entry
  // that is neither a package nor hidden (a hidden one may be a package
  // being written), a folder with all it holds. A link there or inside is
  // deleted, never followed.
  static void removeStrayFiles();
};
