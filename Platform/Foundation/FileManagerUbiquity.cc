// The iCloud containers of a device here. What the device holds of a
// container lies in "iCloud/<identifier>"; what the account holds and the
// device has not downloaded yet lies in "iCloudOnly/<identifier>", each
// file where it belongs in the container. A download moves such a file
// into the container: whole at once, never over what is there.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"

namespace ns {

namespace {

Error unavailableError() {
  return Error::withDescription(kCocoaErrorDomain, kUbiquitousFileUnavailableError,
                                "iCloud is not available: no account is signed in.");
}

// The path below the device's iCloud containers ("<identifier>/<item>"),
// spelt plainly; empty for one that is no item of a container.
std::string itemInContainers(const std::string& path) {
  const std::string root = Device::current().directory() + "/iCloud/";
  const std::string plain = std::filesystem::path(path).lexically_normal().string();
  if (plain.rfind(root, 0) != 0) return {};
  std::string item = plain.substr(root.size());
  while (!item.empty() && item.back() == '/') item.pop_back();
  // The container itself is no item. (The normal form has no step that
  // climbs out, nor an empty one, and no slash is left at the end.)
  if (item.find('/') == std::string::npos) return {};
  return item;
}

bool isThere(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> cloudOnlyPathOf(const std::string& path) {
  const std::string item = itemInContainers(path);
  if (item.empty()) return std::nullopt;
  return Device::current().directory() + "/" + kCloudOnlyFolderName + "/" + item;
}

bool FileManager::setUbiquitous(bool ubiquitous, const URL& item, const URL& destination, Error* error) {
  (void)ubiquitous;
  if (!Device::current().facts().iCloudSignedIn) {
    setError(error, unavailableError());
    return false;
  }
  return moveItem(item, destination, error);
}

bool FileManager::startDownloadingUbiquitousItem(const URL& item, Error* error) {
  if (!Device::current().facts().iCloudSignedIn) {
    setError(error, unavailableError());
    return false;
  }
  const std::string path = item.path();
  auto cloud = cloudOnlyPathOf(path);
  if (!cloud) {
    setError(error, fileError(EINVAL, path, false));
    return false;
  }
  if (isThere(path)) return true;
  struct stat info {};
  if (::lstat(cloud->c_str(), &info) != 0) {
    setError(error, fileError(errno, path, false));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    setError(error, fileError(S_ISLNK(info.st_mode) ? ELOOP : EINVAL, *cloud, false));
    return false;
  }
  // Moved into its folder of the container as it is on the device: a
  // folder the person took out of iCloud is not brought back by a download.
  Error moveError;
  if (moveItem(*cloud, path, &moveError)) return true;
  // Downloaded meanwhile, or put there some other way: on the device now.
  if (isThere(path)) return true;
  setError(error, moveError);
  return false;
}

std::optional<std::string> FileManager::ubiquitousItemDownloadingStatus(const URL& item) const {
  const std::string path = item.path();
  if (!Device::current().facts().iCloudSignedIn) return std::nullopt;
  auto cloud = cloudOnlyPathOf(path);
  if (!cloud) return std::nullopt;
  if (isThere(path)) return std::string(kUbiquitousItemDownloadingStatusCurrent);
  if (isThere(*cloud)) return std::string(kUbiquitousItemDownloadingStatusNotDownloaded);
  return std::nullopt;
}

}  // namespace ns
