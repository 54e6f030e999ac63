/*
 * Finds and creates the transport's state directory, moves archives and raw bytes to and from
 * files, and answers a few questions about device and network. Both writing functions make the
 * parent directory first and then write with the same atomic options; reading an archive goes
 * through the size-limited read before decoding. The state directory and device model are computed
 * on first use and kept in one mutex-guarded struct, which the testing reset clears.
 */
#include "Libraries/EventTransport/ZTCORPlatform.h"

#include <mutex>
#include <optional>

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/UIKit/DeviceInfo.h"

namespace {

// The once-per-process values, behind one lock so a test can forget them.
struct OnceValues {
  // Guards both optionals below; an empty one means not computed yet.
  std::mutex mutex;
  std::optional<ns::URL> stateDirectory;
  std::optional<std::string> deviceModel;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once.
OnceValues& onceValues() {
  static OnceValues values;
  return values;
}

// Cuts at the last slash: "/a/b.txt" gives "/a", and a bare "b.txt" gives ".", the current
// directory.
std::string parentPath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool createParentDirectory(const std::string& path, ns::Error* error) {
  // Errors are collected in a local first, so the debug line can show one even when the caller
  // passed null.
  ns::Error createError;
  std::string directory = parentPath(path);
  if (ZTCORCreateDirectory(directory, &createError)) return true;
  ZTCORLogDebug("Attempt to create directory failed: path:%@ error:%@", directory, createError);
  ns::setError(error, createError);
  return false;
}

// Telemetry survives the process ending; a power loss may cost the last
// events, as on the platform. See the header.
constexpr ns::WriteOptions kAtomicWrite{.atomic = true, .durable = false};

}  // namespace

ns::URL ZTCORStateDirectoryURL() {
  auto& values = onceValues();
  ns::URL url;
  {
    // The lock covers only computing and copying the URL. The copy is needed because a reset may
    // clear the stored value once the lock is gone.
    std::lock_guard lock(values.mutex);
    if (!values.stateDirectory) {
      std::string path = ns::format("%@/zorori-sdks-events", ns::Device::current().cachesDirectory());
      values.stateDirectory = ns::URL::fileURLWithPath(path, true);
      ZTCORLogDebug("VOV's state will be saved to: %@", values.stateDirectory->path());
    }
    url = *values.stateDirectory;
  }
  // Runs outside the lock, so slow file system work does not hold up other callers. Doing it on
  // every call brings the directory back if the caches were cleared while the process ran.
  ZTCORCreateDirectory(url.path());
  return url;
}

bool ZTCORCreateDirectory(const std::string& path, ns::Error* error) {
  auto& files = ns::FileManager::defaultManager();
  bool isDirectory = false;
  // A plain file at this path does not count as success; the call falls through, and
  // createDirectory decides the result and the error.
  if (files.fileExists(path, &isDirectory) && isDirectory) return true;
  return files.createDirectory(path, true, error);
}

std::optional<ns::Data> ZTCORArchiveObject(const std::shared_ptr<ns::Coding>& object, const std::string& path,
                                           ns::Error* error) {
  // An empty path asks for the bytes alone and touches no file. Otherwise the directory comes
  // first, so a failure there ends the call before any encoding is done.
  if (!path.empty() && !createParentDirectory(path, error)) return std::nullopt;
  ns::Error archiveError;
  auto data = ns::KeyedArchiver::archivedDataWithRootObject(object, true, &archiveError);
  // An archive of zero bytes counts as a failed encoding, so returned data is never empty.
  if (!data || data->empty()) {
    ZTCORLogDebug("Encoding an object failed: %@", archiveError);
    ns::setError(error, archiveError);
    return std::nullopt;
  }
  if (!path.empty()) {
    ns::Error writeError;
    if (ns::FileManager::defaultManager().writeData(*data, path, kAtomicWrite, &writeError)) {
      ZTCORLogDebug("Writing archive succeeded: %@", path);
    } else {
      ZTCORLogDebug("Attempt to write archive failed: path:%@ error:%@", path, writeError);
      // Does not return here: the encoding worked, so the bytes still go back. A caller that needs
      // the file on disk has to look at the error as well as the result.
      ns::setError(error, writeError);
    }
  }
  return data;
}

std::optional<ns::Data> ZTCORReadStoredFile(const std::string& path, ns::Error* error) {
  auto& files = ns::FileManager::defaultManager();
  ns::Error readError;
  auto data = files.contentsAtPath(path, &readError, kZTCORStoredFileLimit);
  // This code is taken as the sign that the file exceeds the limit passed above. Other failures,
  // such as a missing file, leave the disk alone.
  if (!data && readError.code() == ns::kFileReadCorruptFileError) {
    files.removeItem(path);
    ZTCORConsoleLog(1007, ZTCORLogLevelError, "Removed a stored file larger than the whole storage holds: %@",
                    readError.localizedDescription());
  }
  // Also reached after a removal, so the caller still learns why it got nothing.
  if (!data) ns::setError(error, readError);
  return data;
}

ns::KeyedArchiveObject ZTCORUnarchiveFile(const std::string& className, const std::string& path, ns::Error* error) {
  auto data = ZTCORReadStoredFile(path, error);
  if (!data) return {};
  return ZTCORUnarchiveData(className, *data, error);
}

ns::KeyedArchiveObject ZTCORUnarchiveData(const std::string& className, const ns::Data& data, ns::Error* error) {
  return ns::KeyedUnarchiver::unarchivedObjectOfClass(className, data, error);
}

bool ZTCORWriteFileData(const ns::Data& data, const std::string& path, ns::Error* error) {
  // The one failure that leaves the error untouched, so callers must go by the returned bool.
  if (path.empty()) return false;
  if (!createParentDirectory(path, error)) return false;
  ns::Error writeError;
  if (!ns::FileManager::defaultManager().writeData(data, path, kAtomicWrite, &writeError)) {
    ZTCORLogDebug("Attempt to write archive failed: path:%@ error:%@", path, writeError);
    ns::setError(error, writeError);
    return false;
  }
  ZTCORLogDebug("Writing archive succeeded: %@", path);
  return true;
}

std::string ZTCORDeviceModelString() {
  auto& values = onceValues();
  // Held through the whole computation, so a second caller waits and then reads the finished
  // value. The returned string is copied before the lock is released.
  std::lock_guard lock(values.mutex);
  if (!values.deviceModel) {
    // The device's model identifier stands in for the kernel's machine
    // name; without one, the device's model name ("iPhone", "iPad").
    std::string model = ns::Device::current().facts().modelIdentifier;
    if (model.empty()) model = ui::DeviceInfo::current().model();
    // The fallback is stored too, so a device that reports no model is not asked again.
    values.deviceModel = model.empty() ? std::string("Unknown") : model;
  }
  return *values.deviceModel;
}

// Looks at two bits, and other bits do not matter: 0x2 and 0x40002 pass, while 0x0 and 0x6 fail.
bool ZTCORReachabilityIsReachable(uint32_t flags) { return (flags & 0x6u) == 0x2u; }

bool ZTCORReachabilityIsCellular(uint32_t flags) { return (flags & 0x40000u) != 0; }

void ZTCORPlatformResetForTesting() {
  // Forgets the values only; a state directory already created stays on disk.
  auto& values = onceValues();
  std::lock_guard lock(values.mutex);
  values.stateDirectory.reset();
  values.deviceModel.reset();
}
