/*
 * Presents a report folder through its record files: which kinds exist, and what the metadata says
 * about the launch. A report is made either from the metadata, which must then supply the
 * identifier, or from an identifier the caller already has, in which case the metadata is read on
 * first need. Metadata getters go through metadataSections(), which caches the parsed sections,
 * and then through valueIn and a type check, so absent or mistyped values come back as nothing.
 * Event and crash checks look at the disk on each call, using the name lists of DVCRFileManager.
 */
#include "Libraries/CrashReporter/Records/DVCRInternalReport.h"

#include <filesystem>

#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/Records/DVCRFileManager.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Foundation/FileManager.h"

namespace {

// Walks from line to section to key and gives null at the first step that is missing. The result
// points into `sections`, so it must not be used after that vector is gone.
const ns::Value* valueIn(const std::vector<ns::Value>& sections, size_t line, const char* section, const char* key) {
  if (line >= sections.size()) return nullptr;
  const ns::Value* object = sections[line].find(section);
  return object == nullptr ? nullptr : object->find(key);
}

std::optional<std::string> stringOf(const ns::Value* value) {
  if (value == nullptr || !value->isString()) return std::nullopt;
  return *value->asString();
}

std::optional<ns::Date> dateOf(const ns::Value* value) {
  // A boolean is refused even where it counts as a number, so a flag cannot turn into a date.
  if (value == nullptr || !value->isNumber() || value->isBool()) return std::nullopt;
  return ns::Date::fromUnixTime(value->doubleValue());
}

}  // namespace

DVCRInternalReport::DVCRInternalReport(std::string path, std::string identifier)
    : path_(std::move(path)), identifier_(std::move(identifier)) {}

std::optional<std::vector<ns::Value>> DVCRInternalReport::readDVCRFileAtPath(const std::string& path) {
  auto sections = DVCRFileReadSections(path.c_str(), false);
  // No sections at all is treated like an unreadable file, so a returned list has at least one
  // entry.
  if (!sections || sections->empty()) return std::nullopt;
  return sections;
}

std::shared_ptr<DVCRInternalReport> DVCRInternalReport::reportWithPath(const std::string& path) {
  auto sections = readDVCRFileAtPath(path + "/" + kDVCRMetadataFile);
  std::optional<std::string> identifier;
  if (sections) identifier = stringOf(valueIn(*sections, 0, "identity", "session_id"));
  if (!identifier || identifier->empty()) {
    DVCRLogErrorMessage("Unable to read identifier at path %@", path);
    return nullptr;
  }
  auto report = std::make_shared<DVCRInternalReport>(path, *identifier);
  // The sections already read are handed over, which spares the metadata getters a second read.
  // The identifier is a separate copy and does not depend on them.
  report->metadataSections_ = std::move(sections);
  return report;
}

std::shared_ptr<DVCRInternalReport> DVCRInternalReport::reportWithPath(const std::string& path,
                                                                       const std::string& executionIdentifier) {
  if (path.empty() || executionIdentifier.empty()) return nullptr;
  // The disk is not touched: neither the folder's existence nor a match with the identifier in its
  // metadata is checked.
  return std::make_shared<DVCRInternalReport>(path, executionIdentifier);
}

std::string DVCRInternalReport::directoryName() const { return std::filesystem::path(path_).filename().string(); }
std::string DVCRInternalReport::pathForContentFile(const std::string& name) const { return path_ + "/" + name; }
std::string DVCRInternalReport::metadataPath() const { return pathForContentFile(kDVCRMetadataFile); }
std::string DVCRInternalReport::binaryImagePath() const { return pathForContentFile(kDVCRBinaryImagesFile); }

bool DVCRInternalReport::hasAnyEvents() const {
  auto& files = ns::FileManager::defaultManager();
  for (const auto& name : DVCRFileManager::eventFileNames())
    if (files.fileExists(pathForContentFile(name))) return true;
  return false;
}

bool DVCRInternalReport::isCrash() const {
  auto& files = ns::FileManager::defaultManager();
  // Existence alone decides, so an empty record file also makes the report a crash.
  for (const auto& name : DVCRFileManager::crashFileNames())
    if (files.fileExists(pathForContentFile(name))) return true;
  return false;
}

void DVCRInternalReport::enumerateSymbolicatableFilesInContent(
    const std::function<void(const std::string& path)>& block) const {
  for (const auto& name : DVCRFileManager::crashFileNames()) block(pathForContentFile(name));
}

const std::vector<ns::Value>& DVCRInternalReport::metadataSections() const {
  // A failed read is cached as an empty list: it is not tried again, and the getters keep
  // returning nothing. Likewise, metadata written after the first read is not seen by this object.
  if (!metadataSections_) metadataSections_ = readDVCRFileAtPath(metadataPath()).value_or(std::vector<ns::Value>{});
  return *metadataSections_;
}

const ns::Value* DVCRInternalReport::metadataValue(size_t line, const char* section, const char* key) const {
  return valueIn(metadataSections(), line, section, key);
}

std::optional<std::string> DVCRInternalReport::orgID() const { return stringOf(metadataValue(0, "identity", "org_id")); }
std::optional<ns::Date> DVCRInternalReport::dateCreated() const {
  return dateOf(metadataValue(0, "identity", "started_at"));
}
std::optional<std::string> DVCRInternalReport::OSVersion() const {
  return stringOf(metadataValue(1, "host", "os_display_version"));
}
std::optional<std::string> DVCRInternalReport::OSBuildVersion() const {
  return stringOf(metadataValue(1, "host", "os_build_version"));
}
std::optional<std::string> DVCRInternalReport::bundleVersion() const {
  return stringOf(metadataValue(2, "application", "build_version"));
}
std::optional<std::string> DVCRInternalReport::bundleShortVersionString() const {
  return stringOf(metadataValue(2, "application", "display_version"));
}

std::optional<ns::Date> DVCRInternalReport::crashedOnDate() const {
  if (!isCrash()) return std::nullopt;
  if (auto sections = readDVCRFileAtPath(pathForContentFile(kDVCRMachExceptionFile))) {
    // Returns only when a usable time is found, so a Mach exception file without one still falls
    // through to the signal file. If that holds 1700000000, the result is 14 November 2023,
    // 22:13:20 UTC.
    if (auto date = dateOf(valueIn(*sections, 0, "mach_exception", "time"))) return date;
  }
  if (auto sections = readDVCRFileAtPath(pathForContentFile(kDVCRSignalFile)))
    return dateOf(valueIn(*sections, 0, "signal", "time"));
  // Reached for a crash known only from the other crash files, whose times are not consulted.
  // These record files are read anew on each call, unlike the metadata.
  return std::nullopt;
}
