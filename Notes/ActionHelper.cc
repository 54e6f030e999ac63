#include "Notes/ActionHelper.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Notes/NTSettings.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/UIKit/AttributedStringDocument.h"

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

bool ActionHelper::saveNoteForImport(const ns::AttributedString& note, ns::Error* error) {
  auto directory = URLForNotesToImport();
  if (!directory) {
    ns::setError(error, ns::Error::withDescription(ns::kCocoaErrorDomain, ns::kFileNoSuchFileError,
                                                   "The shared container of the app group is not available."));
    return false;
  }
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

std::optional<size_t> ActionHelper::packageBytes(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  if (fs::is_regular_file(status)) {
    auto size = fs::file_size(path, ec);
    return ec ? std::nullopt : std::optional<size_t>(size);
  }
  if (!fs::is_directory(status)) return std::nullopt;
  size_t total = 0;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto entry = it->symlink_status(ec);
    if (ec) return std::nullopt;
    if (fs::is_directory(entry)) continue;
    if (!fs::is_regular_file(entry)) return std::nullopt;
    total += it->file_size(ec);
    if (ec) return std::nullopt;
  }
  if (ec) return std::nullopt;
  return total;
}

namespace {

// The packages waiting: entries with the extension "rtfd" in any case,
// hidden ones skipped, in the listing's order.
std::vector<ns::URL> packagesForImport() {
  std::vector<ns::URL> packages;
  auto directory = ActionHelper::URLForNotesToImport();
  if (!directory) return packages;
  auto entries = ns::FileManager::defaultManager().contentsOfDirectory(
      *directory, ns::DirectoryListingOptions{.skipsHiddenFiles = true});
  if (!entries) return packages;
  for (const ns::URL& entry : *entries)
    if (ns::lowercaseString(entry.pathExtension()) == kPackageExtension) packages.push_back(entry);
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
    ns::Error error;
    auto text = ui::attributedStringWithURL(entry, {}, nullptr, &error);
    if (!text) {
      refuse(entry, error.localizedDescription());
      continue;
    }
    if (text->length() > kMaxTextLength) {
      refuse(entry, tooLargeReason(text->length()));
      continue;
    }
    notes.push_back(NoteForImport{entry, std::move(*text)});
  }
  return notes;
}

std::optional<ns::URL> ActionHelper::setAside(const ns::URL& package) {
  ns::FileManager& files = ns::FileManager::defaultManager();
  ns::URL aside = files.documentsDirectory().appendingPathComponent(kNotImportedDirectory, true);
  if (!files.createDirectory(aside, true)) return std::nullopt;
  ns::URL to = aside.appendingPathComponent(package.lastPathComponent());
  if (!files.moveItem(package, to)) return std::nullopt;
  return to;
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
  auto directory = URLForNotesToImport();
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
