/*
 * Maps the crash reporter's folder layout to paths and carries out the file operations on it
 * through the shared file manager. The caches and root paths are fixed at construction, and the
 * other locations are built from them on request, so asking for a path creates nothing. A report
 * folder starts under active/ by setupNewPathForExecutionIdentifier, and moveItemAtPath can carry
 * it to a later stage under the same name. The two name lists decide elsewhere whether a folder
 * holds events or a crash. The one remembered answer is the crash marker's, looked up once per
 * manager.
 */
#include "Libraries/CrashReporter/Records/DVCRFileManager.h"

#include <filesystem>

#include "Libraries/CrashReporter/Support/DVCRApplication.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"

namespace {
std::string join(const std::string& directory, const std::string& name) { return directory + "/" + name; }
}  // namespace

// The initializers follow the declaration order of the members, which matters: cachesPath_ is read
// from files_, and rootPath_ is built from cachesPath_. Reordering the fields in the class would
// use them before they are set.
DVCRFileManager::DVCRFileManager()
    : files_(ns::FileManager::defaultManager()),
      cachesPath_(files_.cachesDirectory().path()),
      rootPath_(join(join(cachesPath_, "com.dodevadarud.data"), DVCRApplicationGetBundleIdentifier())) {}

// Built on first use and kept until the program ends, so callers may hold the reference. The names
// are bare file names, to be joined to a report folder.
const std::vector<std::string>& DVCRFileManager::eventFileNames() {
  static const std::vector<std::string> names = {
      kDVCRExceptionFile,         kDVCRSignalFile,           kDVCRCustomExceptionAFile,
      kDVCRCustomExceptionBFile,  kDVCRMetricKitFatalFile,   kDVCRMetricKitNonfatalFile,
      kDVCRMachExceptionFile,     kDVCRErrorsAFile,          kDVCRErrorsBFile};
  return names;
}

const std::vector<std::string>& DVCRFileManager::crashFileNames() {
  // The order is visible to callers, since enumerateSymbolicatableFilesInContent hands out paths
  // in this sequence.
  static const std::vector<std::string> names = {kDVCRExceptionFile, kDVCRMachExceptionFile, kDVCRSignalFile,
                                                 kDVCRMetricKitFatalFile, kDVCRCustomFatalFile};
  return names;
}

std::string DVCRFileManager::pathNamespace() const { return DVCRApplicationGetBundleIdentifier(); }
// The version folder holds settings and reports, whereas the crash marker sits directly in the
// root and so does not depend on the version name.
std::string DVCRFileManager::versionedPath() const { return join(rootPath_, "v5"); }
std::string DVCRFileManager::settingsDirectoryPath() const { return join(versionedPath(), "settings"); }
std::string DVCRFileManager::settingsFilePath() const { return join(settingsDirectoryPath(), "settings.json"); }
std::string DVCRFileManager::settingsCacheKeyPath() const { return join(settingsDirectoryPath(), "cache-key.json"); }
std::string DVCRFileManager::structurePath() const { return join(versionedPath(), "reports"); }
std::string DVCRFileManager::activePath() const { return join(structurePath(), "active"); }
std::string DVCRFileManager::pendingPath() const { return join(structurePath(), "pending"); }
std::string DVCRFileManager::processingPath() const { return join(structurePath(), "processing"); }
std::string DVCRFileManager::preparedPath() const { return join(structurePath(), "prepared"); }
// Built from the caches folder, not from the root, so it lies outside the bundle's own folder.
// Unlike the other paths it ends in a slash.
std::string DVCRFileManager::metricKitDiagnosticsPath() const { return cachesPath_ + "/MetricKit/Diagnostics/"; }

std::vector<std::string> DVCRFileManager::activePathContents() const { return contentsOfDirectory(activePath()); }
std::vector<std::string> DVCRFileManager::processingPathContents() const {
  return contentsOfDirectory(processingPath());
}
std::vector<std::string> DVCRFileManager::preparedPathContents() const { return contentsOfDirectory(preparedPath()); }

std::vector<std::string> DVCRFileManager::contentsOfDirectory(const std::string& path) const {
  std::vector<std::string> out;
  // Capturing the local by reference works because the block is called before
  // enumerateFilesInDirectory returns and is not kept.
  enumerateFilesInDirectory(path, [&out](const std::string& entry, const std::string&) { out.push_back(entry); });
  return out;
}

void DVCRFileManager::enumerateFilesInDirectory(
    const std::string& path, const std::function<void(const std::string&, const std::string&)>& block) const {
  ns::DirectoryListingOptions options;
  options.skipsHiddenFiles = true;
  auto names = files_.contentsOfDirectory(path, nullptr, options);
  // A folder that cannot be listed yields no calls to the block, so callers see the same result as
  // for an empty one.
  if (!names) return;
  for (const auto& name : *names) {
    std::string extension = std::filesystem::path(name).extension().string();
    // The library's extension includes the dot, the block's does not: "signal.dvrecord" gives
    // ".dvrecord" and then "dvrecord". A name without an extension passes an empty string.
    if (!extension.empty()) extension.erase(0, 1);
    block(join(path, name), extension);
  }
}

bool DVCRFileManager::createReportDirectories() {
  // The parents "v5" and "reports" come into being with the first of these, as intermediate
  // folders.
  return createDirectoryAtPath(activePath()) && createDirectoryAtPath(processingPath()) &&
         createDirectoryAtPath(preparedPath());
}

bool DVCRFileManager::createDirectoryAtPath(const std::string& path) {
  ns::Error error;
  ns::FileAttributeChanges attributes;
  // Reports hold the app's memory and paths: its owner's only, like every
  // other folder of the device (a folder an older build opened up is
  // closed again here).
  attributes.posixPermissions = 0700;
  if (files_.createDirectory(path, true, &error, attributes)) return true;
  DVCRLogErrorMessage("Unable to create directory %@", error);
  return false;
}

std::optional<std::string> DVCRFileManager::setupNewPathForExecutionIdentifier(const std::string& identifier) {
  // The identifier becomes the folder's name, and DVCRInternalReport::directoryName later reads
  // that name back from the path.
  std::string path = join(activePath(), identifier);
  if (!createDirectoryAtPath(path)) return std::nullopt;
  return path;
}

bool DVCRFileManager::removeItemAtPath(const std::string& path) {
  ns::Error error;
  // An empty path is refused before the file manager is asked, and is logged like any other
  // failure.
  if (!path.empty() && files_.removeItem(path, &error)) return true;
  DVCRLogErrorMessage("Failed to remove file %@: %@", path, error);
  return false;
}

bool DVCRFileManager::removeContentsOfDirectoryAtPath(const std::string& path) {
  bool all = true;
  // The removal stands left of && so that it runs even after an earlier failure. If the second of
  // three entries fails, the third is still removed and the result is false. Hidden entries are
  // not listed and therefore stay; with nothing listed the result is true.
  for (const auto& entry : contentsOfDirectory(path)) all = removeItemAtPath(entry) && all;
  return all;
}

bool DVCRFileManager::moveItemAtPath(const std::string& path, const std::string& directory) {
  if (path.empty() || directory.empty()) {
    DVCRLogErrorMessage("Failed to move file, inputs invalid");
    return false;
  }
  ns::Error error;
  // Moving ".../active/abc" into ".../processing" gives ".../processing/abc". The path must not
  // end in a slash, because its last component would then be empty and the name lost.
  if (files_.moveItem(path, join(directory, std::filesystem::path(path).filename().string()), &error)) return true;
  DVCRLogErrorMessage("Failed to move file: %@", error);
  return false;
}

bool DVCRFileManager::moveItemAtPathToPath(const std::string& path, const std::string& toPath, ns::Error* error) {
  // Nothing is logged here: the caller gets the reason and decides what to do with it.
  return files_.moveItem(path, toPath, error);
}

bool DVCRFileManager::fileExistsAtPath(const std::string& path) const { return files_.fileExists(path); }

bool DVCRFileManager::createFileAtPath(const std::string& path, const ns::Data& contents) {
  return files_.createFile(path, contents);
}

std::optional<ns::Data> DVCRFileManager::dataWithContentsOfFile(const std::string& path, uint64_t limit,
                                                                ns::Error* error) const {
  return files_.contentsAtPath(path, error, limit);
}

std::optional<uint64_t> DVCRFileManager::fileSizeAtPath(const std::string& path) const {
  ns::Error error;
  auto attributes = files_.attributesOfItem(path, &error);
  if (!attributes) {
    DVCRLogErrorMessage("Unable to read file size: %@", error);
    return std::nullopt;
  }
  return attributes->size;
}

bool DVCRFileManager::didCrashOnPreviousExecution() {
  // The first call fixes the answer, so it has to come before this run writes or removes the
  // marker. Concurrent callers wait in call_once until the lookup is done, which is why the flag
  // can be read afterwards without a lock.
  std::call_once(crashMarkerOnce_,
                 [this] { crashFileMarkerExists_ = fileExistsAtPath(join(rootPath_, "previously-crashed")); });
  return crashFileMarkerExists_;
}

bool DVCRFileManager::metricKitDiagnosticFileExists() const {
  auto names = files_.contentsOfDirectory(metricKitDiagnosticsPath());
  // A folder that cannot be listed counts as holding no diagnostics.
  return names && !names->empty();
}

bool DVCRFileManager::createEmptyMetricKitFile(const std::string& reportPath) {
  // An empty file is enough, because hasAnyEvents and isCrash test only for existence, and this
  // name is in both lists. The report then counts as a crash with an event.
  return createFileAtPath(join(reportPath, kDVCRMetricKitFatalFile), {});
}
