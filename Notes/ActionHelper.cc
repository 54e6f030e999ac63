#include "Notes/ActionHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "Notes/NTSettings.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/FolderWrites.h"
#include "Platform/Foundation/OpenBeneath.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Foundation/WalkWithoutLinks.h"
#include "Platform/UIKit/AttributedStringDocument.h"
#include "Platform/UIKit/DocumentErrors.h"
#include "Platform/UIKit/TextWeight.h"

namespace {
constexpr const char* kNotesToImportDirectory = "NotesToImport";
constexpr const char* kPackageExtension = "rtfd";
// A package being deleted after its import.
constexpr const char* kRemovingSuffix = ".imported";
}  // namespace

std::optional<ns::URL> ActionHelper::URLForNotesToImport() {
  auto group = NTSettings::groupIdentifier();
  if (!group) return std::nullopt;
  ns::FileManager& files = ns::FileManager::defaultManager();
  auto container = files.containerURLForSecurityApplicationGroupIdentifier(*group);
  if (!container) return std::nullopt;
  ns::URL url = container->appendingPathComponent(kNotesToImportDirectory, true);
  files.createDirectory(url, true, nullptr);
  return url;
}

namespace {

// The hand-over directory when it is a folder of its own: a link in its
// place is not followed (packages would be written, read and deleted
// wherever it points), nor is anything else there taken for it; `error`
// says so.
std::optional<ns::URL> ownHandOverDirectory(ns::Error* error) {
  auto directory = ActionHelper::URLForNotesToImport();
  if (!directory) {
    ns::setError(error, ns::Error::withDescription(ns::kCocoaErrorDomain, ns::kFileNoSuchFileError,
                                                   "The shared container of the app group is not available."));
    return std::nullopt;
  }
  struct stat info {};
  if (ns::lstatPath(directory->path(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    ns::setError(error, ns::Error::withDescription(
                            ns::kCocoaErrorDomain, ns::kFileWriteUnknownError,
                            "The folder \u201c" + directory->path() + "\u201d is " +
                                (S_ISLNK(info.st_mode) ? "a link" : "not a folder") +
                                ": nothing is handed over through it. Remove it."));
    return std::nullopt;
  }
  return directory;
}

}  // namespace

bool ActionHelper::saveNoteForImport(const ns::AttributedString& note, ns::Error* error) {
  auto directory = ownHandOverDirectory(error);
  if (!directory) return false;
  ns::URL url = directory->appendingPathComponent(ns::globallyUniqueString())
                    .appendingPathExtension(kPackageExtension);
  auto package = ui::fileWrapperFromRange(
      note, ns::Range{0, note.length()},
      {{ui::kDocumentTypeDocumentAttribute, ui::kRTFDTextDocumentType}}, error);
  if (!package) return false;
  // A directory that could not be made shows up here as a failed write.
  return package->write(url.path(), ns::kFileWrapperWritingAtomic, {}, error);
}

std::string ActionHelper::tooLargeReason(size_t bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MB", double(bytes) / (1 << 20));
  return std::string("The text is too large for a note: ") + size + ", where a note holds up to " +
         std::to_string(kMaxTextLength >> 20) + " MB.";
}

std::string ActionHelper::tooLargeReason() {
  return "The text is too large for a note, which holds up to " + std::to_string(kMaxTextLength >> 20) + " MB.";
}

std::string ActionHelper::tooLargeFormattedReason() {
  return "The text is too large for a note, which holds up to " + std::to_string(kMaxTextLength >> 20) +
         " MB, each change of formatting counted as " + std::to_string(ui::kRunWeight) + " characters.";
}

std::string ActionHelper::notRegularFileReason(const std::string& path) {
  return "The file \u201c" + std::filesystem::path(path).filename().string() +
         "\u201d couldn\u2019t be opened because it isn\u2019t a regular file.";
}

std::optional<std::string> ActionHelper::tooLargeReason(const ns::AttributedString& text) {
  if (ui::textWeight(text) <= kMaxTextLength) return std::nullopt;
  return text.length() > kMaxTextLength ? tooLargeReason(text.length()) : tooLargeFormattedReason();
}

std::optional<size_t> ActionHelper::packageBytes(const std::string& path) {
  size_t total = 0;
  // No deeper than a package is read: each level held costs memory.
  const bool whole = ns::walkWithoutLinks(path, ns::kFileWrapperMaxDepth, [&](const std::string&, int, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return true;
    if (!S_ISREG(info.st_mode)) return false;
    total += static_cast<size_t>(info.st_size);
    return true;
  });
  if (!whole) return std::nullopt;
  return total;
}

namespace {

bool isPackageName(const std::string& name) {
  return ns::lowercaseString(std::filesystem::path(name).extension().string()) == std::string(".") + kPackageExtension;
}

// The first pipe, socket or device at `path` or in it (links not
// followed): a package of those is refused by their name.
std::optional<std::string> specialFileIn(const std::string& path) {
  std::optional<std::string> found;
  ns::walkWithoutLinks(path, ns::kFileWrapperMaxDepth, [&](const std::string& below, int, const struct stat& info) {
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return true;
    found = below.empty() ? path : path + "/" + below;
    return false;
  });
  return found;
}

// The packages waiting: entries with the extension "rtfd" in any case,
// hidden ones skipped, in the listing's order.
std::vector<ns::URL> packagesForImport() {
  std::vector<ns::URL> packages;
  auto directory = ownHandOverDirectory(nullptr);
  if (!directory) return packages;
  auto entries = ns::FileManager::defaultManager().contentsOfDirectory(
      *directory, ns::DirectoryListingOptions{.skipsHiddenFiles = true});
  if (!entries) return packages;
  for (const ns::URL& entry : *entries)
    if (isPackageName(entry.lastPathComponent())) packages.push_back(entry);
  return packages;
}

}  // namespace

size_t ActionHelper::bytesForImport() {
  size_t total = 0;
  for (const ns::URL& package : packagesForImport()) total += packageBytes(package.path()).value_or(0);
  return total;
}

std::vector<ActionHelper::NoteForImport> ActionHelper::notesForImport(std::vector<RefusedPackage>* refused) {
  std::vector<NoteForImport> notes;
  auto refuse = [refused](const ns::URL& entry, std::string reason) {
    if (refused) refused->push_back(RefusedPackage{entry, std::move(reason)});
  };
  for (const ns::URL& entry : packagesForImport()) {
    // Sized before it is read: reading costs many times the text.
    auto bytes = packageBytes(entry.path());
    if (bytes && *bytes > kMaxPackageBytes) {
      refuse(entry, tooLargeReason(*bytes));
      continue;
    }
    // Read no further than a note holds: formatting can make a short
    // package cost more than the largest plain text.
    ns::Error error;
    auto text = ui::attributedStringWithURL(
        entry, {{ui::kMaximumTextWeightDocumentOption, ns::Value(static_cast<int64_t>(kMaxTextLength))}}, nullptr,
        &error);
    if (!text) {
      auto special = specialFileIn(entry.path());
      refuse(entry, ui::isDocumentTooLongError(error)    ? tooLargeReason()
                    : ui::isDocumentTooLargeError(error) ? tooLargeFormattedReason()
                    : special                            ? notRegularFileReason(*special)
                                                         : error.localizedDescription());
      continue;
    }
    if (auto large = tooLargeReason(*text)) {
      refuse(entry, *large);
      continue;
    }
    notes.push_back(NoteForImport{entry, std::move(*text)});
  }
  return notes;
}

namespace {

// Names tried for a folder or a package whose name is taken: "Not Imported
// 2", "deep 2.rtfd", ...; a bound, so that a folder crowded with such names
// ends the search.
constexpr int kMaxNumberedNames = 1000;

// `name` with ` n` before its extension; `name` itself for 1.
std::string numberedName(const std::string& name, int n) {
  if (n == 1) return name;
  const size_t dot = name.rfind('.');
  const size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, stem) + " " + std::to_string(n) + name.substr(stem);
}

// A descriptor that closes itself.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder `name` in the folder open at `parent`, made when missing, open;
// -1 with errno when it cannot be made, or when the name holds anything but
// a folder: a link there is never followed, so that what is moved into it
// stays on the device.
int openOwnFolder(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Moves `name` of the folder open at `from` into the folder open at `to`,
// under its own name or the first numbered one that is free; the name it
// took, or none with errno.
std::optional<std::string> moveUnderFreeName(int from, const std::string& name, int to) {
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const std::string target = numberedName(name, n);
    if (::renameat2(from, name.c_str(), to, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL) return std::nullopt;
    // A file system that cannot refuse to replace: the name is looked at first.
    struct stat taken {};
    if (::fstatat(to, target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) return std::nullopt;
    if (::renameat(from, name.c_str(), to, target.c_str()) == 0) return target;
    return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace

std::optional<ns::URL> ActionHelper::setAside(const ns::URL& package, ns::Error* error) {
  ns::FileManager& files = ns::FileManager::defaultManager();
  const std::string documents = files.documentsDirectory().path();
  auto failed = [error](const std::string& path) {
    ns::setError(error, ns::fileError(errno, path, true));
    return std::nullopt;
  };
  if (!files.createDirectory(documents, true, error)) return std::nullopt;
  Descriptor documentsFolder{ns::openPath(documents, O_RDONLY | O_DIRECTORY)};
  if (documentsFolder.fd < 0) return failed(documents);
  const std::string handOver = package.deletingLastPathComponent().path();
  Descriptor from{ns::openPath(handOver, O_RDONLY | O_DIRECTORY)};
  if (from.fd < 0) return failed(handOver);
  // The usual folder, or when its name holds something else (a file, a
  // link), the first numbered one that is a folder of its own.
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const std::string folder = numberedName(kNotImportedDirectory, n);
    Descriptor aside{openOwnFolder(documentsFolder.fd, folder)};
    if (aside.fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) continue;
      return failed(documents + "/" + folder);
    }
    // Moved between folders both held open: nothing is looked up again by
    // path, so a link planted meanwhile is not taken either.
    auto name = moveUnderFreeName(from.fd, package.lastPathComponent(), aside.fd);
    if (!name) return failed(documents + "/" + folder + "/" + package.lastPathComponent());
    return ns::URL::fileURLWithPath(documents + "/" + folder + "/" + *name);
  }
  errno = EEXIST;
  return failed(documents + "/" + kNotImportedDirectory);
}

void ActionHelper::removeImportedNotes(const std::vector<NoteForImport>& notes) {
  ns::FileManager& files = ns::FileManager::defaultManager();
  for (const NoteForImport& note : notes) {
    std::string directory = note.package.deletingLastPathComponent().path();
    std::string removing = directory + "/." + note.package.lastPathComponent() + kRemovingSuffix;
    // One rename takes the package out of every listing at once.
    if (files.moveItem(note.package.path(), removing, nullptr)) files.removeItem(removing, nullptr);
  }
}

void ActionHelper::removeInterruptedRemovals() {
  auto directory = ownHandOverDirectory(nullptr);
  if (!directory) return;
  ns::FileManager& files = ns::FileManager::defaultManager();
  auto entries = files.contentsOfDirectory(directory->path());
  if (!entries) return;
  for (const auto& name : *entries) {
    // Only ours: Jotshare's own hidden names (a package being written) end otherwise.
    if (name.size() > 1 && name[0] == '.' && ns::hasSuffix(name, kRemovingSuffix))
      files.removeItem(directory->path() + "/" + name, nullptr);
  }
}

void ActionHelper::removeStrayFiles() {
  auto directory = ownHandOverDirectory(nullptr);
  if (!directory) return;
  Descriptor folder{ns::openPath(directory->path(), O_RDONLY | O_DIRECTORY)};
  if (folder.fd < 0) return;
  auto entries = ns::FileManager::defaultManager().contentsOfDirectory(directory->path());
  if (!entries) return;
  for (const auto& name : *entries) {
    if (name.empty() || name[0] == '.' || isPackageName(name)) continue;
    // Deleted in the folder held open, a folder with all it holds: a link,
    // there or inside, is deleted itself, never followed.
    int err = 0;
    ns::removeEntryAt(folder.fd, name, err);
  }
}
