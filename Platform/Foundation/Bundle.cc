/*
 * Turns directory paths into shared Bundle objects and finds resource files and translated strings
 * in them. mainBundle picks a path and hands it to bundleWithPath, which keeps one instance per
 * key in a process-wide registry; the constructor reads Info.plist once. A string lookup goes from
 * localizedString through preferredLocalizations and localizations to table, which parses and
 * keeps each strings file. One mutex guards the registry and the main bundle's state, and another
 * in each bundle guards its tables and language list. Neither is recursive, so no method may call
 * another that takes the same one while holding it.
 */
#include "Platform/Foundation/Bundle.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/StringsTable.h"

namespace ns {
namespace {

// The bundles and the main bundle are never destroyed: a thread still
// writing a setting while exit() runs the static destructors names the
// settings' domain after the main bundle, and must find it whole.
std::mutex& registryMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, std::shared_ptr<Bundle>>& registry() {
  static auto* bundles = new std::map<std::string, std::shared_ptr<Bundle>>;
  return *bundles;
}
// Empty means no override; read and written under registryMutex.
std::string& mainBundleOverride() {
  static auto* path = new std::string;
  return *path;
}
std::shared_ptr<Bundle>& mainBundleInstance() {
  static auto* bundle = new std::shared_ptr<Bundle>;
  return *bundle;
}

// stat follows symbolic links, so a link to a directory counts; a failed stat counts as no
// directory.
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// "/a/b//" becomes "/a/b", while "/" stays as it is. Only trailing slashes go: "/a/./b" keeps its
// own spelling and so its own registry key.
std::string normalized(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A relative path is made absolute at once, so the key still names the same folder after the
// working directory changes.
std::string registryKey(const std::string& path) {
  return normalized(path[0] == '/' ? path : FileManager::defaultManager().currentDirectoryPath() + "/" + path);
}

std::string executablePath() {
  char buffer[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. A
  // failure gives an empty string, which sends defaultMainBundlePath to the current directory.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Counts the moves of the main bundle, so a bundle read for an old path is
// never installed after a move.
uint64_t& mainBundleGeneration() {
  // Guarded by registryMutex. A plain integer has no destructor, so unlike the objects above it
  // needs no heap allocation to outlast exit.
  static uint64_t generation = 0;
  return generation;
}

// For "/opt/q/Notes" this looks in "/opt/q" for a directory matching "Notes.app" in any case, and
// settles for "/opt/q" itself. It runs with registryMutex held, so it must not call anything that
// asks for a bundle.
std::string defaultMainBundlePath() {
  if (const char* env = std::getenv("QUILLBOX_BUNDLE"); env && *env) return env;
  std::string exe = executablePath();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return FileManager::defaultManager().currentDirectoryPath();
  std::string dir = slash == 0 ? "/" : exe.substr(0, slash);
  std::string wanted = exe.substr(slash + 1) + ".app";
  if (auto names = FileManager::defaultManager().contentsOfDirectory(dir)) {
    for (const auto& name : *names)
      if (::strcasecmp(name.c_str(), wanted.c_str()) == 0 && isDirectory(dir + "/" + name)) return dir + "/" + name;
  }
  return dir;
}

// Empty parts are skipped, so callers can pass an absent subdirectory or localization: {"/b", "",
// "x"} gives "/b/x".
std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    if (part.empty()) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

// "a" with "png" or ".png" gives "a.png". With an empty name the result is the bare suffix ".png",
// which the directory scans compare against.
std::string fileName(std::string_view name, std::string_view extension) {
  std::string file(name);
  if (!extension.empty()) {
    if (extension.front() != '.') file += '.';
    file += extension;
  }
  return file;
}

// The first file (by name) in `dir` with `extension`, or `name.extension` itself.
std::optional<std::string> findIn(const std::string& dir, std::string_view name, std::string_view extension) {
  if (!name.empty()) {
    std::string path = joinPath({dir, fileName(name, extension)});
    // F_OK asks only for existence, so a folder can be found as a resource too.
    if (::access(path.c_str(), F_OK) == 0) return path;
    return std::nullopt;
  }
  auto names = FileManager::defaultManager().contentsOfDirectory(dir);
  if (!names) return std::nullopt;
  // An empty extension gives an empty suffix, which matches the first entry of whatever kind. The
  // strict size test below passes over an entry that is nothing but the suffix, such as ".png".
  std::string suffix = fileName("", extension);
  for (const auto& entry : *names)
    if (entry.size() > suffix.size() && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0)
      return joinPath({dir, entry});
  return std::nullopt;
}

}  // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)) {
  info_ = readDictionaryFile(path_ + "/Info.plist").value_or(Dictionary{});
}

// Works in two locked steps with the disk read between them, because bundleWithPath takes the same
// mutex. The generation noted in the first step tells the second whether the path is still
// current.
std::shared_ptr<Bundle> Bundle::mainBundle() {
  for (;;) {
    std::string path;
    uint64_t generation;
    {
      std::lock_guard lock(registryMutex());
      if (mainBundleInstance()) return mainBundleInstance();
      path = mainBundleOverride().empty() ? defaultMainBundlePath() : mainBundleOverride();
      generation = mainBundleGeneration();
    }
    std::shared_ptr<Bundle> bundle = bundleWithPath(path);
    // This instance stays out of the registry, so bundleWithPath can still make a proper one if
    // the folder appears later.
    if (!bundle) bundle = std::shared_ptr<Bundle>(new Bundle(normalized(path)));  // a missing folder: no resources
    std::lock_guard lock(registryMutex());
    // Another thread may have finished first; returning its instance keeps one main bundle for all
    // callers.
    if (mainBundleInstance()) return mainBundleInstance();
    // The main bundle moved while this one was read (another thread set it):
    // the bundle read for the old path must not become the main one.
    if (generation != mainBundleGeneration()) continue;
    mainBundleInstance() = bundle;
    return bundle;
  }
}

// The override, the reset and the new generation change under one lock, so mainBundle sees all or
// none of them. Callers still holding the old bundle keep it alive through their shared pointer.
void Bundle::setMainBundlePath(const std::string& path) {
  std::lock_guard lock(registryMutex());
  mainBundleOverride() = path;
  mainBundleInstance().reset();
  ++mainBundleGeneration();
  // A test may rewrite the folder between uses: read it afresh.
  if (!path.empty()) registry().erase(registryKey(path));
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
  // Tested on each call, before the registry, so a folder that has since been removed gives null
  // even if its bundle is still registered.
  if (path.empty() || !isDirectory(path)) return nullptr;
  std::string key = registryKey(path);
  std::lock_guard lock(registryMutex());
  auto& slot = registry()[key];
  // Built under the lock, so two threads asking for the same path share one instance. The
  // constructor must therefore never ask for a bundle itself.
  if (!slot) slot = std::shared_ptr<Bundle>(new Bundle(key));
  return slot;
}

// Depends on the current device alone, not on this bundle, and does not check here that the file
// exists.
URL Bundle::appStoreReceiptURL() const {
  Device& device = Device::current();
  const char* name = device.facts().sandboxReceipt ? "sandboxReceipt" : "receipt";
  return URL::fileURLWithPath(device.appDirectory() + "/StoreKit/" + name, false);
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  const Value* v = info_.find(kIdentifierKey);
  // An identifier that is empty or not a string counts as missing.
  if (!v || !v->isString() || v->asString()->empty()) return std::nullopt;
  return *v->asString();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view extension,
                                                   std::string_view subdirectory) const {
  if (auto found = findIn(joinPath({path_, subdirectory}), name, extension)) return found;
  for (const auto& localization : preferredLocalizations())
    if (auto found = pathForResource(name, extension, subdirectory, localization)) return found;
  return std::nullopt;
}

std::optional<URL> Bundle::urlForResource(std::string_view name, std::string_view extension,
                                          std::string_view subdirectory) const {
  auto path = pathForResource(name, extension, subdirectory);
  if (!path) return std::nullopt;
  return URL::fileURLWithPath(*path);
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view extension,
                                                   std::string_view subdirectory,
                                                   std::string_view localization) const {
  // An empty localization would otherwise name a folder called just ".lproj".
  if (localization.empty()) return std::nullopt;
  std::string lproj = std::string(localization) + ".lproj";
  return findIn(joinPath({path_, lproj, subdirectory}), name, extension);
}

std::vector<std::string> Bundle::pathsForResourcesOfType(std::string_view extension,
                                                         std::string_view subdirectory) const {
  std::vector<std::string> out;
  std::string dir = joinPath({path_, subdirectory});
  auto names = FileManager::defaultManager().contentsOfDirectory(dir);
  if (!names) return out;
  std::string suffix = fileName("", extension);
  for (const auto& entry : *names)
    if (entry.size() > suffix.size() && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(joinPath({dir, entry}));
  return out;
}

std::vector<std::string> Bundle::localizations() const {
  std::lock_guard lock(tablesMutex_);
  // The folder's change time says whether a language was added or removed
  // since the last listing: one stat instead of a listing per string.
  struct stat folder {};
  // The time is taken before the listing: a language added in between leaves a newer time on the
  // folder, so the next call lists again. Taken afterwards, it could hide that change.
  const bool stated = ::stat(path_.c_str(), &folder) == 0;
  const auto changed = std::pair(folder.st_mtim.tv_sec, folder.st_mtim.tv_nsec);
  if (localizations_ && stated && changed == localizationsListedAt_) return *localizations_;
  std::vector<std::string> out;
  auto names = FileManager::defaultManager().contentsOfDirectory(path_);
  if (!names) return out;
  // "de.lproj" gives "de". A bare ".lproj" is passed over, since an empty name stands for the
  // unlocalized table in localizedString.
  for (const auto& entry : *names)
    if (entry.size() > 6 && entry.compare(entry.size() - 6, 6, ".lproj") == 0 && isDirectory(path_ + "/" + entry))
      out.push_back(entry.substr(0, entry.size() - 6));
  if (stated) {
    localizations_ = out;
    localizationsListedAt_ = changed;
  }
  return out;
}

std::string Bundle::developmentLocalization() const {
  const Value* v = info_.find(kDevelopmentRegionKey);
  return v && v->isString() && !v->asString()->empty() ? *v->asString() : std::string("en");
}

// For "pt_BR" the candidates are "pt_BR", "pt-BR", "pt", the development localization and "Base".
// They are compared exactly, case included. A plain "de" yields the same candidate three times,
// which the last loop reduces to one.
std::vector<std::string> Bundle::preferredLocalizations() const {
  std::string locale = Device::isBooted() ? Device::current().facts().localeIdentifier : std::string("en_US");
  std::vector<std::string> candidates;
  if (!locale.empty()) {
    candidates.push_back(locale);
    std::string dashed = locale;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    candidates.push_back(dashed);
    candidates.push_back(locale.substr(0, locale.find_first_of("_-")));
  }
  candidates.push_back(developmentLocalization());
  candidates.push_back("Base");
  std::vector<std::string> available = localizations(), out;
  for (const auto& c : candidates)
    if (std::find(available.begin(), available.end(), c) != available.end() &&
        std::find(out.begin(), out.end(), c) == out.end())
      out.push_back(c);
  return out;
}

namespace {

// "pt_BR" and "PT-br" compare the same.
std::string normalizedTag(std::string tag) {
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
  // which bytes above 127 can be where char is signed.
  for (char& c : tag) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tag;
}

// Expects a tag from normalizedTag, since it splits only at "-": "zh-hans" gives "zh".
std::string languageOfTag(const std::string& normalized) { return normalized.substr(0, normalized.find('-')); }

}  // namespace

// With "de-DE", "de" and "en" on offer and "de-AT" preferred, the exact pass finds nothing, the
// second takes "de" and the third adds "de-DE"; "en" is left out.
std::vector<std::string> Bundle::preferredLocalizationsFromArray(const std::vector<std::string>& localizations,
                                                                 const std::vector<std::string>& preferences) {
  std::vector<std::string> out;
  // The three passes overlap, so repeats are dropped here. Entries keep their original spelling,
  // which callers need to find the folder.
  auto take = [&](const std::string& localization) {
    if (std::find(out.begin(), out.end(), localization) == out.end()) out.push_back(localization);
  };
  for (const auto& preference : preferences) {
    std::string wanted = normalizedTag(preference);
    if (wanted.empty()) continue;
    for (const auto& localization : localizations)
      if (normalizedTag(localization) == wanted) take(localization);
    // "de-AT" settles for "de" before any other German, and "de" for "de-DE".
    std::string language = languageOfTag(wanted);
    for (const auto& localization : localizations)
      if (normalizedTag(localization) == language) take(localization);
    for (const auto& localization : localizations)
      if (languageOfTag(normalizedTag(localization)) == language) take(localization);
  }
  return out.empty() ? localizations : out;
}

std::vector<std::string> Bundle::preferredLocalizationsFromArray(const std::vector<std::string>& localizations) {
  return preferredLocalizationsFromArray(localizations, Locale::preferredLanguages());
}

// The pointer is used after the lock is released. That holds because map entries do not move and
// are never changed or erased once stored, so it is valid as long as the bundle lives.
const Dictionary* Bundle::table(const std::string& name, const std::string& localization) const {
  std::string key = localization + "/" + name;
  std::lock_guard lock(tablesMutex_);
  auto it = tables_.find(key);
  if (it == tables_.end()) {
    std::optional<Dictionary> parsed;
    std::string file = joinPath({path_, localization.empty() ? "" : localization + ".lproj", name + ".strings"});
    if (isFile(file))
      if (auto bytes = FileManager::defaultManager().contentsAtPath(file)) parsed = parseStringsTable(*bytes);
    // A missing or unreadable file is stored as nullopt, so the disk is not searched again for
    // each string.
    it = tables_.emplace(key, std::move(parsed)).first;
  }
  return it->second ? &*it->second : nullptr;
}

// The fallback works key by key: a key absent from the "de" table is still sought in "en". A value
// that is not a string is passed over, but an empty string counts as found.
std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
  std::string name = table.empty() ? "Localizable" : table;
  std::vector<std::string> places = preferredLocalizations();
  places.push_back("");  // an unlocalized table last
  for (const auto& localization : places) {
    if (const Dictionary* strings = this->table(name, localization))
      if (const Value* v = strings->find(key); v && v->isString()) return *v->asString();
  }
  return value.empty() ? key : value;
}

}  // namespace ns
