#include "Notes/NTBackupArchiveReader.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Libraries/Archive/VLZipArchive.h"
#include "Libraries/Archive/VLZipArchiveErrors.h"
#include "Libraries/Archive/VLZipEntryWalk.h"
#include "Libraries/Archive/VLZipFileIO.h"
#include "Libraries/Archive/VLZipMemoryReader.h"
#include "Libraries/ErrorReport/ErrorReport.h"
#include "Notes/ActionHelper.h"
#include "Notes/BackupTexts.h"
#include "Notes/NTLocalized.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/UIKit/AttributedStringDocument.h"

namespace {

// Two entries per folder and, per note, its property list, its text and
// its attachments: a quarter of a million is a store of some 80,000 notes.
constexpr uint64_t kMaxEntries = 250000;
// One file of a note: its text or one attachment. The text is RTF, which
// spells a character outside ASCII in up to nine bytes ("\u-1234?") and a
// change of formatting (its control words, an entry of the colour table)
// in fewer than the 96 bytes of the eight units of weight it counts for
// (TextWeight.h): twelve bytes a unit, twelve times a note's bound at
// most. An attachment is a photo, a PNG as wide as the text at the
// screen's scale (some 2,700 pixels on the largest pad) and as tall as
// the photo is long: a few tens of MB at most.
constexpr uint64_t kMaxEntryBytes = 12 * uint64_t{ActionHelper::kMaxTextLength} + (1ull << 20);
constexpr uint64_t kMaxTotalBytes = 4ull << 30;
// What a backup declares may be at most what deflate can hold in its
// size: 1,032 times it, which a very repetitive note (a line typed over and
// over, pasted again and again) comes near. Declaring more, the entries
// share their data or lie about it: a bomb.
constexpr uint64_t kMaxInflationRatio = 1032;
constexpr uint64_t kSmallBackupBytes = 16ull << 20;
// RTFD packages are flat; anything deeper in one is no part of a note.
constexpr size_t kMaxPackageDepth = 8;

// Cocoa's "too large" file error, and the mark of a backup refused for its
// size (NTBackupArchiveReader::tooLargeError).
constexpr int64_t kFileReadTooLargeError = 263;
constexpr const char* kTooLargeKey = "QBBackupTooLarge";

// The number of entries the archive's directory declares; nullopt when it
// is no archive.
std::optional<uint64_t> declaredEntries(const std::string& path) {
  unzFile zip = VLZipFileIO::open(path);
  if (!zip) return std::nullopt;
  const VLZipEntryWalk walk(zip, path);
  unzClose(zip);
  return walk.countsAgree() ? std::optional(walk.count()) : std::nullopt;
}

bool isHidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

// The file name's extension and the name without it, as paths split them.
std::string extensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}
std::string stemOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A package's files below it, as a tree of names.
struct PackageNode {
  bool isDirectory = false;
  ns::Data contents;
  std::map<std::string, PackageNode> children;

  // A file where a folder is needed, or the reverse, is left as it is:
  // on disk the second of the two could not have been written either.
  void insert(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end,
              bool directory, ns::Data data) {
    PackageNode* node = this;
    for (auto it = begin; it != end; ++it) {
      if (!node->isDirectory) return;
      auto [child, added] = node->children.try_emplace(*it);
      if (added) child->second.isDirectory = it + 1 != end || directory;
      node = &child->second;
    }
    if (!node->isDirectory) node->contents = std::move(data);
  }

  ns::FileWrapper wrapper() && {
    if (!isDirectory) return ns::FileWrapper::regularFile(std::move(contents));
    std::map<std::string, ns::FileWrapper> files;
    for (auto& [name, child] : children) files.emplace(name, std::move(child).wrapper());
    return ns::FileWrapper::directory(std::move(files));
  }
};

// A package as the archive lists it: where the entries below it lie, read
// only when its note is.
struct PackagePlace {
  std::vector<unz64_file_pos> entries;  // in archive order
  std::optional<uint32_t> dosDate;      // of the package's own entry, else of its text
};

// Notes are named by their place in the folder, four digits at least
// ("0000.rtfd" ... "9999.rtfd", "10000.rtfd"): such names go in the order
// of their numbers, which name order alone breaks past 9,999 notes. Other
// names follow, in name order.
struct NoteNameOrder {
  static size_t digitsBeforeExtension(const std::string& name) {
    const size_t dot = name.find('.');
    const size_t end = dot == std::string::npos ? name.size() : dot;
    for (size_t i = 0; i < end; ++i)
      if (name[i] < '0' || name[i] > '9') return 0;
    return end;
  }
  bool operator()(const std::string& a, const std::string& b) const {
    const size_t da = digitsBeforeExtension(a), db = digitsBeforeExtension(b);
    if ((da == 0) != (db == 0)) return da != 0;
    if (da != db) return da < db;
    return a < b;
  }
};

struct Folder {
  std::map<std::string, PackagePlace, NoteNameOrder> packages;  // by file name
  std::map<std::string, std::optional<ns::Date>> stamps;      // the notes' property lists' dates, by file name
  std::set<std::string> damagedStamps;                        // the notes' lists that do not read, by file name
};

// A property list of the backup: its dictionary, if it is one, and whether
// it did not read at all (damaged, or one that would take far more memory
// than any list of a backup).
struct ReadList {
  std::optional<ns::Dictionary> dictionary;
  bool damaged = false;
};

std::optional<ns::Date> stampFrom(const std::optional<ns::Dictionary>& propertyList);
std::string folderTitle(const std::optional<ns::Dictionary>& propertyList);

// The backup's layout as its entries name it; entries of no use to it are
// read (and so checked) and dropped. Of the notes only their places and
// time stamps are kept. A list that does not read costs only what it
// tells: a folder's title, read as "Unnamed Folder", or a note's date,
// read as its package's date in the archive.
struct Layout {
  std::map<std::string, Folder> folders;             // by directory name
  std::map<std::string, std::string> folderTitles;   // from the lists beside them, by file name
  std::set<std::string> damagedTitles;               // the folders' lists that do not read, by file name

  void add(const VLZipMemoryReader::Entry& entry, ns::Data data) {
    const auto& c = entry.components;
    if (c.empty() || isHidden(c[0])) return;
    if (c.size() == 1) {
      if (entry.isDirectory) {
        folders[c[0]];
      } else if (extensionOf(c[0]) == "plist") {
        ReadList list = propertyList(data, entry.path);
        if (list.damaged) damagedTitles.insert(c[0]);
        folderTitles[c[0]] = folderTitle(list.dictionary);
      }
      return;
    }
    Folder& folder = folders[c[0]];
    const std::string& name = c[1];
    if (c.size() == 2 && !entry.isDirectory && extensionOf(name) == "plist") {
      ReadList list = propertyList(data, entry.path);
      if (list.damaged) folder.damagedStamps.insert(name);
      folder.stamps[name] = stampFrom(list.dictionary);
      return;
    }
    if (isHidden(name) || ns::lowercaseString(extensionOf(name)) != "rtfd" || c.size() - 2 > kMaxPackageDepth) return;
    PackagePlace& package = folder.packages[name];
    package.entries.push_back(entry.position);
    if (c.size() == 2) {
      package.dosDate = entry.dosDate;
    } else if (!package.dosDate && c.size() == 3 && c[2] == ui::kRTFDTextFileName) {
      package.dosDate = entry.dosDate;
    }
  }

  static ReadList propertyList(const ns::Data& data, const std::string& name) {
    ns::Error error;
    auto value = ns::propertyListFromData(data, &error);
    if (!value) {
      QB_INFO("Property list that cannot be read in a backup: \"" + name + "\": " + error.localizedDescription());
      return {std::nullopt, true};
    }
    if (!value->isDictionary()) return {};
    return {std::move(*value->asDictionary()), false};
  }
};

// The folder's title: a string "title" only; anything else is unnamed.
std::string folderTitle(const std::optional<ns::Dictionary>& propertyList) {
  const ns::Value* title = propertyList ? propertyList->find("title") : nullptr;
  if (title && title->isString()) return *title->asString();
  return "Unnamed Folder";
}

std::optional<ns::Date> stampFrom(const std::optional<ns::Dictionary>& propertyList) {
  const ns::Value* stamp = propertyList ? propertyList->find("timeStamp") : nullptr;
  if (stamp && stamp->isDate()) return *stamp->asDate();
  return std::nullopt;
}

// The note's time stamp: a date "timeStamp" only, else the package's date
// in the archive.
ns::Date noteTimeStamp(const Folder& folder, const std::string& name, const PackagePlace& package) {
  auto it = folder.stamps.find(stemOf(name) + ".plist");
  if (it != folder.stamps.end() && it->second) return *it->second;
  return package.dosDate ? VLZipArchive::dateWithMSDOSFormat(*package.dosDate) : ns::Date::now();
}


// The notes' texts, read from the archive one package at a time when a
// note is taken. The archive was read whole once when opened (every entry
// checked against its size and CRC); this reader of it has a budget of its
// own, and each read is checked again. Of each package only where its
// entries lie is kept, all of them in one list.
class ArchiveTexts : public NTBackupNotes::TextSource {
 public:
  explicit ArchiveTexts(std::unique_ptr<VLZipMemoryReader> reader) : reader_(std::move(reader)) {}

  // The package's place.
  uint32_t add(const PackagePlace& package) {
    if (starts_.empty()) starts_.push_back(0);
    positions_.insert(positions_.end(), package.entries.begin(), package.entries.end());
    starts_.push_back(positions_.size());
    return static_cast<uint32_t>(starts_.size() - 2);
  }
  void shrinkToFit() {
    positions_.shrink_to_fit();
    starts_.shrink_to_fit();
  }

  std::optional<ns::AttributedString> text(uint32_t place, ns::Error* error) const override {
    if (size_t(place) + 1 >= starts_.size()) return std::nullopt;
    PackageNode root;
    std::string name;
    // The archive is read by one at a time; its text is made outside the
    // lock, so a row shown meanwhile waits for no other note's text.
    std::unique_lock lock(mutex_);
    for (size_t k = starts_[place]; k < starts_[place + 1]; ++k) {
      auto entry = reader_->entryAt(positions_[k], error);
      if (!entry) return std::nullopt;
      auto data = reader_->read(*entry, error);
      if (!data) return std::nullopt;
      const auto& c = entry->components;
      if (c.size() < 2) continue;  // the archive changed since it was listed
      name = c[1];
      if (c.size() == 2) {
        if (!entry->isDirectory && root.children.empty()) {
          root.contents = std::move(*data);
        } else {
          root.isDirectory = true;
        }
        continue;
      }
      root.isDirectory = true;
      root.insert(c.begin() + 2, c.end(), entry->isDirectory, std::move(*data));
    }
    lock.unlock();
    ns::FileWrapper wrapper = std::move(root).wrapper();
    wrapper.setPreferredFilename(name);
    // Read no further than a note holds: a text past it is no note the
    // writer made, and would take gigabytes.
    return ui::attributedStringWithFileWrapper(
        wrapper, {{ui::kMaximumTextWeightDocumentOption, ns::Value(static_cast<int64_t>(ActionHelper::kMaxTextLength))}},
        nullptr, error);
  }

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<VLZipMemoryReader> reader_;
  std::vector<unz64_file_pos> positions_;
  std::vector<size_t> starts_;  // package i's entries: positions_[starts_[i], starts_[i + 1])
};

}  // namespace

VLZipExtractionLimits NTBackupArchiveReader::limits() { return {kMaxTotalBytes, kMaxEntries, kMaxEntryBytes}; }

ns::Error NTBackupArchiveReader::tooLargeError(uint64_t bytes, uint64_t entries, const VLZipExtractionLimits& limits) {
  const std::string held = bytes > limits.maxTotalBytes
                               ? ns::format(NTLocalized("its notes come to %@"), BackupTexts::sizeText(bytes))
                               : ns::format(NTLocalized("it holds %@ files"), static_cast<unsigned long long>(entries));
  ns::Error error = ns::Error::withDescription(
      ns::kCocoaErrorDomain, kFileReadTooLargeError,
      ns::format(NTLocalized("The backup is too large to be read: %@, and a backup is read up to %@ in %@ files."),
                 held, BackupTexts::sizeText(limits.maxTotalBytes),
                 static_cast<unsigned long long>(limits.maxEntries)));
  error.userInfo().set(kTooLargeKey, ns::Value(true));
  return error;
}

bool NTBackupArchiveReader::isTooLargeError(const ns::Error& error) {
  return error.domain() == ns::kCocoaErrorDomain && error.code() == kFileReadTooLargeError &&
         error.userInfo().find(kTooLargeKey) != nullptr;
}

std::optional<NTBackupsManager::Folders> NTBackupArchiveReader::read(const std::string& path,
                                                                     const VLZipExtractionLimits& limits,
                                                                     const std::function<void(float)>& progress,
                                                                     ns::Error* error) {
  auto report = [&](float p) {
    if (progress) progress(p);
  };
  // What the archive declares in all is weighed here rather than by the
  // reader's caps, so that a backup larger than a backup is read up to is
  // told from one declaring more than deflate holds in its size (a bomb):
  // both before a byte is inflated.
  VLZipExtractionLimits capped = limits;
  capped.maxTotalBytes = std::numeric_limits<uint64_t>::max();
  ns::Error opening;
  auto reader = VLZipMemoryReader::open(path, capped, &opening);
  if (!reader) {
    // Past the number of entries a backup is read with: said so.
    const auto entries = opening.code() == VLZipArchiveErrorCodeLimitExceeded ? declaredEntries(path) : std::nullopt;
    ns::setError(error, entries && *entries > limits.maxEntries ? tooLargeError(0, *entries, limits) : opening);
    return std::nullopt;
  }
  // Refused at once: a backup holds plain files and folders of its own tree
  // only; a name that climbs out of it was made to do harm, not by a backup.
  bool safe = true;
  uint64_t declared = 0;
  bool walked = reader->forEachEntry(
      [&](const VLZipMemoryReader::Entry& entry) {
        if (!entry.isDirectory) declared += entry.size;  // each at most maxEntryBytes: no overflow
        const char* unsafe = entry.isSymlink     ? "link"
                             : entry.isEncrypted ? "encrypted entry"
                             : entry.climbsOut   ? "entry named outside its folder"
                                                 : nullptr;
        if (!unsafe) return true;
        ns::setError(error, VLZipArchiveError(VLZipArchiveErrorCodeUnsafeEntry,
                                              std::string(unsafe) + " in a backup: \"" + entry.path + "\""));
        return safe = false;
      },
      error);
  if (!walked || !safe) return std::nullopt;
  if (auto attributes = ns::FileManager::defaultManager().attributesOfItem(path);
      attributes && declared > std::max(kSmallBackupBytes, kMaxInflationRatio * attributes->size)) {
    ns::setError(error, VLZipLimitError());
    return std::nullopt;
  }
  if (declared > limits.maxTotalBytes) {
    ns::setError(error, tooLargeError(declared, reader->entryCount(), limits));
    return std::nullopt;
  }

  // Every entry is read once, so a damaged one refuses the whole backup;
  // what is kept of the notes is where they lie.
  Layout layout;
  const uint64_t entryCount = reader->entryCount();
  uint64_t k = 0;
  bool readAll = true;
  walked = reader->forEachEntry(
      [&](const VLZipMemoryReader::Entry& entry) {
        report(0.8f * float(k++) / float(entryCount));
        auto data = reader->read(entry, error);
        if (!data) return readAll = false;
        layout.add(entry, std::move(*data));
        return true;
      },
      error);
  if (!walked || !readAll) return std::nullopt;
  reader.reset();
  // The notes are read again through a reader of their own, each text as
  // often as it is asked for (its row, its preview, the restore): each
  // read is checked against the entry's size and CRC as the first was and
  // holds one package, whose entries were all counted above. A budget for
  // all reads together would run out on the second read of a note that
  // deflated to near nothing, and the restore would fail for it.
  VLZipExtractionLimits rereading = capped;
  rereading.maxTotalBytes = std::numeric_limits<uint64_t>::max();
  auto textReader = VLZipMemoryReader::open(path, rereading, error);
  if (!textReader) return std::nullopt;
  if (textReader->entryCount() != entryCount) {
    ns::setError(error, VLZipArchiveError(VLZipArchiveErrorCodeFileInfoNotLoadable, "the backup changed while read"));
    return std::nullopt;
  }

  auto texts = std::make_shared<ArchiveTexts>(std::move(textReader));
  struct Listed {
    std::string title;
    bool titleDamaged = false;
    struct Note {
      ns::Date stamp;
      uint32_t place;
      bool stampDamaged;
    };
    std::vector<Note> notes;
  };
  std::vector<Listed> listed;
  const float F = float(layout.folders.size());
  size_t i = 0;
  for (auto& [directory, folder] : layout.folders) {
    Listed& list = listed.emplace_back();
    auto title = layout.folderTitles.find(directory + ".plist");
    list.title = title == layout.folderTitles.end() ? folderTitle(std::nullopt) : title->second;
    list.titleDamaged = layout.damagedTitles.count(directory + ".plist") > 0;
    const float N = float(folder.packages.size());
    size_t j = 0;
    for (auto& [name, package] : folder.packages) {
      list.notes.push_back({noteTimeStamp(folder, name, package), texts->add(package),
                            folder.damagedStamps.count(stemOf(name) + ".plist") > 0});
      report(0.8f + 0.2f * (float(i) / F + float(j) / (F * N)));
      ++j;
    }
    folder.packages.clear();
    folder.stamps.clear();
    folder.damagedStamps.clear();
    ++i;
  }
  texts->shrinkToFit();
  NTBackupsManager::Folders result;
  for (auto& list : listed) {
    auto [it, added] = result.try_emplace(list.title, texts);
    if (list.titleDamaged) it->second.addDamagedTitle();
    for (const auto& note : list.notes) it->second.addStored(note.stamp, note.place, note.stampDamaged);
  }
  return result;
}
