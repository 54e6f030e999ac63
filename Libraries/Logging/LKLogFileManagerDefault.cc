/*
 * Creates, lists and prunes the log files of one directory, using the file name as the record of a
 * file's age: the stamp that newLogFileName writes through fileDateFormatter_ is the one
 * sortedLogFileInfos parses back. Listing goes in layers, from names to paths to infos to the
 * sorted order, and pruning walks that order. Creation picks an attempt number above those
 * present, writes the header, sets the attributes and then asks for pruning. A changed count or
 * quota reaches pruning through the same deleteOldFilesLater, which may run it on another queue.
 */
#include "Libraries/Logging/LKLogFileManagerDefault.h"

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Libraries/Logging/LKConsole.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/ExtendedAttributes.h"
#include "Platform/Foundation/FileManager.h"

namespace {

bool isProtectionLevel(const std::string& level) {
  return level == ns::kFileProtectionNone || level == ns::kFileProtectionComplete ||
         level == ns::kFileProtectionCompleteUnlessOpen ||
         level == ns::kFileProtectionCompleteUntilFirstUserAuthentication;
}

}  // namespace

bool LKLogFileManagerDefault::applicationDeclaresBackgroundModes() {
  const ns::Value* modes = ns::Bundle::mainBundle()->objectForInfoDictionaryKey("UIBackgroundModes");
  const ns::Array* list = modes ? modes->asArray() : nullptr;
  // A missing key and a value that is not an array both count as no background modes.
  if (!list) return false;
  for (const ns::Value& mode : *list) {
    if (mode.asString() && !mode.asString()->empty()) return true;
  }
  return false;
}

namespace {

std::string removingAll(std::string text, const std::string& piece) {
  // Each search starts again from the front, so a piece formed by an erasure goes too: ".l.logog"
  // becomes ".log" and then empty. `piece` must not be empty, since an empty one is found forever.
  for (size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
  return text;
}

// "<name> <n>.<ext>" for the attempt n (2 and up) at creating `name`.
std::string attemptName(const std::string& name, unsigned long attempt) {
  if (attempt == 1) return name;
  size_t dot = name.find_last_of('.');
  std::string suffix = ns::format(" %lu", attempt);
  // Without an extension, or with only a leading dot, the number goes at the very end; otherwise
  // it goes before the last dot, so "a.log" at attempt 2 becomes "a 2.log" and still ends in
  // ".log" for isLogFile.
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// n when `existing` is attempt n at creating `name` (see attemptName), else 0.
unsigned long attemptNumber(const std::string& existing, const std::string& name) {
  if (existing == name) return 1;
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  const std::string stem = name.substr(0, dot) + " ", extension = name.substr(dot);
  // Requiring more than stem and extension together leaves at least one character for the number
  // and keeps the subtractions below from wrapping. For the name "a.log", "a 3.log" has the stem
  // "a " and the extension ".log", which leaves "3".
  if (existing.size() <= stem.size() + extension.size() || existing.compare(0, stem.size(), stem) != 0 ||
      existing.compare(existing.size() - extension.size(), extension.size(), extension) != 0) {
    return 0;
  }
  const std::string digits = existing.substr(stem.size(), existing.size() - stem.size() - extension.size());
  // Nine digits fit an unsigned long of 32 bits, with room for the 1 that
  // createNewLogFileWithError adds.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return 0;
  return std::strtoul(digits.c_str(), nullptr, 10);
}

}  // namespace

LKLogFileManagerDefault::LKLogFileManagerDefault(const std::string& logsDirectory,
                                                 const std::optional<std::string>& defaultFileProtectionLevel) {
  // Fixed locale and time zone make the stamps independent of the user's settings, so a name
  // written under one setting still parses, and sorts correctly, under another.
  fileDateFormatter_.setLocale(ns::Locale::posix());
  fileDateFormatter_.setTimeZone(*ns::TimeZone::forSecondsFromGMT(0));
  fileDateFormatter_.setDateFormat("yyyy'-'MM'-'dd'--'HH'-'mm'-'ss'-'SSS'");
  logsDirectory_ = logsDirectory.empty() ? defaultLogsDirectory() : logsDirectory;
  // Any other level leaves the member absent, and logFileProtection then chooses one for each new
  // file.
  if (defaultFileProtectionLevel && isProtectionLevel(*defaultFileProtectionLevel)) {
    defaultFileProtectionLevel_ = defaultFileProtectionLevel;
  }
}

void LKLogFileManagerDefault::setMaximumNumberOfLogFiles(uint64_t count) {
  if (count == maximumNumberOfLogFiles_) return;
  // Stored before pruning is requested, so that the pruning it causes reads the new limit.
  maximumNumberOfLogFiles_ = count;
  deleteOldFilesLater();
}

void LKLogFileManagerDefault::setLogFilesDiskQuota(uint64_t bytes) {
  if (bytes == logFilesDiskQuota_) return;
  logFilesDiskQuota_ = bytes;
  deleteOldFilesLater();
}

void LKLogFileManagerDefault::deleteOldFilesLater() {
  // Expired when no shared_ptr owns this object, as for one on the stack; the pruning then runs
  // right here, on the caller's thread.
  std::weak_ptr<LKLogFileManagerDefault> weak = weak_from_this();
  if (weak.expired()) {
    deleteOldLogFiles();  // not shared: nobody could keep it alive for later
    return;
  }
  // The block holds only a weak reference: waiting in the queue does not prolong the manager's
  // life, and the lock keeps it alive just while it prunes.
  dispatch::Queue::global()->async([weak] {
    if (auto self = weak.lock()) self->deleteOldLogFiles();
  });
}

std::string LKLogFileManagerDefault::defaultLogsDirectory() {
  return ns::FileManager::defaultManager().cachesDirectory().path() + "/Logs";
}

std::string LKLogFileManagerDefault::logsDirectory() {
  ns::Error error;
  // A failure is only logged and the path is returned all the same; callers meet the problem when
  // they list or write there.
  if (!ns::FileManager::defaultManager().createDirectory(logsDirectory_, true, &error)) {
    LKConsoleLog("LKFileLogManagerDefault: Error creating logsDirectory: %@", error);
  }
  return logsDirectory_;
}

const std::string& LKLogFileManagerDefault::applicationName() {
  static const std::string name = [] {
    std::string identifier = ns::Bundle::mainBundle()->bundleIdentifier().value_or("");
    if (!identifier.empty()) return identifier;
    return std::string(program_invocation_short_name ? program_invocation_short_name : "");
  }();
  return name;
}

std::string LKLogFileManagerDefault::newLogFileName() {
  return ns::format("%@ %@.log", applicationName(), fileDateFormatter_.stringFromDate(ns::Clock::now()));
}

std::optional<std::string> LKLogFileManagerDefault::logFileHeaderData() {
  std::optional<std::string> header = logFileHeader();
  if (!header || header->empty()) return std::nullopt;
  // Ends the header's line, so that the first record starts on its own: "abc" becomes "abc\n",
  // while "abc\n" stays as it is.
  if (header->back() != '\n') header->push_back('\n');
  return header;
}

bool LKLogFileManagerDefault::isLogFile(const std::string& fileName) {
  const std::string prefix = applicationName() + " ";
  // The length check keeps the prefix and ".log" from overlapping and the subtraction below from
  // wrapping.
  return fileName.size() >= prefix.size() + 4 && fileName.compare(0, prefix.size(), prefix) == 0 &&
         fileName.compare(fileName.size() - 4, 4, ".log") == 0;
}

std::vector<std::string> LKLogFileManagerDefault::unsortedLogFileNames() {
  std::vector<std::string> names;
  auto entries = ns::FileManager::defaultManager().contentsOfDirectory(logsDirectory());
  // An unreadable directory looks the same as an empty one to callers.
  if (!entries) return names;
  for (auto& name : *entries) {
    if (isLogFile(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> LKLogFileManagerDefault::unsortedLogFilePaths() {
  std::vector<std::string> paths;
  std::string directory = logsDirectory();
  for (auto& name : unsortedLogFileNames()) paths.push_back(directory + "/" + name);
  return paths;
}

std::vector<std::shared_ptr<LKLogFileInfo>> LKLogFileManagerDefault::unsortedLogFileInfos() {
  std::vector<std::shared_ptr<LKLogFileInfo>> infos;
  // These paths contain at least a "/", so logFileWithPath never gets the empty path it answers
  // with null, and the sorting below can use each info unchecked.
  for (auto& path : unsortedLogFilePaths()) infos.push_back(LKLogFileInfo::logFileWithPath(path));
  return infos;
}

std::vector<std::shared_ptr<LKLogFileInfo>> LKLogFileManagerDefault::sortedLogFileInfos() {
  // The sort keys of one file, worked out once so that comparing needs no parsing and no file
  // system access.
  struct Dated {
    std::shared_ptr<LKLogFileInfo> info;
    ns::Date date;
    unsigned long attempt;
  };
  std::vector<Dated> dated;
  // Taken once, so files without any date tie with each other and keep their listed order. They
  // count as new and are therefore pruned late.
  const ns::Date now = ns::Clock::now();
  for (auto& info : unsortedLogFileInfos()) {
    std::string name = removingAll(info->fileName(), ".log");
    // Files made within the same millisecond share their stamp and differ
    // by the attempt after it ("<name> <stamp> <n>.log"): the higher the
    // attempt, the newer the file. Without that order, deleting old files
    // could take the newest one, the file being written.
    unsigned long attempt = 1;
    // In "app <stamp> 2" the last word is all digits, so it is the attempt and is cut off, leaving
    // "app <stamp>". In "app <stamp>" the last word holds dashes, so the attempt stays 1.
    size_t space = name.find_last_of(' ');
    if (space != std::string::npos && space + 1 < name.size() &&
        name.find_first_not_of("0123456789", space + 1) == std::string::npos) {
      attempt = std::strtoul(name.c_str() + space + 1, nullptr, 10);
      name.resize(space);
      space = name.find_last_of(' ');
    }
    std::string stamp = space == std::string::npos ? name : name.substr(space + 1);
    std::optional<ns::Date> date = fileDateFormatter_.dateFromString(stamp);
    // A name without a readable stamp falls back on the file's creation date.
    if (!date) date = info->creationDate();
    dated.push_back({info, date.value_or(now), attempt});
  }
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.attempt > b.attempt;
  });
  std::vector<std::shared_ptr<LKLogFileInfo>> infos;
  for (auto& d : dated) infos.push_back(d.info);
  return infos;
}

std::vector<std::string> LKLogFileManagerDefault::sortedLogFilePaths() {
  std::vector<std::string> paths;
  for (auto& info : sortedLogFileInfos()) paths.push_back(info->filePath());
  return paths;
}

std::vector<std::string> LKLogFileManagerDefault::sortedLogFileNames() {
  std::vector<std::string> names;
  for (auto& info : sortedLogFileInfos()) names.push_back(info->fileName());
  return names;
}

std::optional<std::string> LKLogFileManagerDefault::logFileProtection() const {
  // A level given to the constructor wins over both choices below.
  if (defaultFileProtectionLevel_) return defaultFileProtectionLevel_;
  // An application working in the background may have to reopen its log while the device is
  // locked, which the stricter level below does not allow.
  if (applicationDeclaresBackgroundModes()) return std::string(ns::kFileProtectionCompleteUntilFirstUserAuthentication);
  return std::string(ns::kFileProtectionCompleteUnlessOpen);
}

std::optional<std::string> LKLogFileManagerDefault::createNewLogFileWithError(ns::Error* error) {
  // Read once, so that all attempts below share one stamp and differ only in their number.
  const std::string name = newLogFileName();
  const std::string directory = logsDirectory();
  const std::optional<std::string> header = logFileHeaderData();
  ns::Data content;
  if (header) content.assign(header->begin(), header->end());
  if (error) *error = ns::Error();
  auto& files = ns::FileManager::defaultManager();

  // Files of the same millisecond are ordered by their attempt: a new one
  // comes after the highest there is, never into the lower name of one
  // deleted meanwhile, which would make it look the oldest.
  unsigned long attempt = 1;
  // Unrelated names give 0 and so leave attempt 1. With "a.log" and "a 4.log" present the next is
  // 5, even though 2 and 3 are free.
  for (const auto& existing : unsortedLogFileNames()) attempt = std::max(attempt, attemptNumber(existing, name) + 1);
  // Counts failures other than a taken name; those retry the same path at once, and the fifth
  // gives up.
  long criticalErrors = 0;
  ns::Error lastCritical;
  for (;;) {
    const std::string path = directory + "/" + attemptName(name, attempt);
    ns::Error failure;
    // Exclusive: a name already taken fails here instead of being replaced.
    bool ok = files.writeData(content, path, {.atomic = true, .withoutOverwriting = true}, &failure);
    if (ok) {
      ns::FileAttributeChanges changes;
      changes.protection = logFileProtection();
      // The creation date of the clock in use, so that age follows a virtual clock.
      changes.creationDate = ns::Clock::now();
      ns::Error attributeFailure;
      if (!files.setAttributes(changes, path, &attributeFailure)) {
        int err = 0;
        // A file system without user attributes has no protection classes either.
        bool supported = ns::ExtendedAttributes::set(path, "logkit.probe", "", &err) ||
                         (err != ENOTSUP && err != EOPNOTSUPP && err != EPERM);
        ns::ExtendedAttributes::remove(path, "logkit.probe");
        ns::ExtendedAttributes::removeSideRecord(path, "logkit.probe");
        // Any other failed probe still counts as supported, so the attribute error stands and the
        // attempt fails. Where attributes are unsupported, the file is kept without them.
        if (supported) {
          ok = false;
          failure = attributeFailure;
          files.removeItem(path);  // ours: the retry of the same name must find it free
        }
      }
    }
    if (ok) {
      deleteOldFilesLater();
      return path;
    }
    // Somebody took the name after the listing above; moving on is not counted as an error.
    if (failure.code() == ns::kFileWriteFileExistsError) {
      ++attempt;
      continue;
    }
    LKConsoleLog("LKLogFileManagerDefault: Critical error while creating log file: %@", failure);
    ++criticalErrors;
    lastCritical = failure;
    if (criticalErrors > 4) {
      LKConsoleLog("LKLogFileManagerDefault: Bailing file creation, encountered %ld errors.", criticalErrors);
      if (error) *error = lastCritical;
      return std::nullopt;
    }
  }
}

void LKLogFileManagerDefault::deleteOldLogFiles() {
  std::vector<std::shared_ptr<LKLogFileInfo>> infos = sortedLogFileInfos();
  std::optional<size_t> first;
  // Both limits are copied once, so a change made meanwhile by another thread cannot mix two
  // settings in one run.
  const uint64_t quota = logFilesDiskQuota_;
  const uint64_t maximum = maximumNumberOfLogFiles_;
  if (quota != 0) {
    uint64_t used = 0;
    for (size_t i = 0; i < infos.size(); ++i) {
      // Adds up from the newest. With a quota of 20 and sizes 8, 8 and 6 the sums are 8, 16 and
      // 22, so deletion starts at index 2 and takes everything older, however small. A sum equal
      // to the quota still fits.
      used += infos[i]->fileSize();
      if (used > quota) {
        first = i;
        break;
      }
    }
  }
  // A maximum of 5 keeps indexes 0 to 4; with both limits set, the one that deletes more decides.
  if (maximum != 0) first = first ? std::min<size_t>(*first, maximum) : static_cast<size_t>(maximum);
  if (!first) return;
  // The newest file, while unarchived, is the one being written.
  if (*first == 0 && !infos.empty() && !infos[0]->isArchived()) first = 1;
  auto& files = ns::FileManager::defaultManager();
  for (size_t i = *first; i < infos.size(); ++i) {
    ns::Error error;
    if (!files.removeItem(infos[i]->filePath(), &error)) {
      LKConsoleLog("LKLogFileManagerDefault: Error deleting file %@", error);
      // One failed deletion does not stop the rest, and the surviving file skips the step below.
      continue;
    }
    ns::ExtendedAttributes::removeSideRecord(infos[i]->filePath(), LKLogFileInfo::kArchivedAttributeName);
  }
}
