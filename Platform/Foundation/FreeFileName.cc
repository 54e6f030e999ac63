#include "Platform/Foundation/FreeFileName.h"

#include <sys/stat.h>

#include <cerrno>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/URL.h"

namespace ns {

namespace {
bool namesSomething(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

std::string freeNameIn(const std::string& directory, const std::string& name) {
  if (!namesSomething(directory + "/" + name)) return name;
  std::string ext = URL::fileURLWithPath(name).pathExtension();
  std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
  for (int n = 1;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + (ext.empty() ? "" : "." + ext);
    if (!namesSomething(directory + "/" + candidate)) return candidate;
  }
}

std::optional<std::string> makeFileUnderFreeName(const std::string& directory, const std::string& name,
                                                 const std::function<bool(const std::string&, Error*)>& make,
                                                 Error* error) {
  // Each try that loses a race finds the name taken the next time round,
  // so only names taken again and again between the look and the write end it.
  for (int tries = 0; tries < 100; ++tries) {
    std::string path = directory + "/" + freeNameIn(directory, name);
    Error failure;
    if (make(path, &failure)) return path;
    if (failure.code() != kFileWriteFileExistsError) {
      setError(error, failure);
      return std::nullopt;
    }
  }
  setError(error, Error::posix(EEXIST, directory + "/" + name));
  return std::nullopt;
}

}  // namespace ns
