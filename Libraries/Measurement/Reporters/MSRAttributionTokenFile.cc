/*
 * Reads a device's attribution token from disk and wraps the reader in a runtime class, so callers
 * ask for it as they would ask the framework. The class is offered while the file exists, and each
 * token request reads the file anew.
 */
#include "Libraries/Measurement/Reporters/MSRAttributionTokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "Libraries/Measurement/Reporters/MSRSearchAdReporter.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/RegularFile.h"

namespace {

constexpr const char* kTokenFileName = "attribution-token";
// Tokens are a few hundred bytes; more is no token.
constexpr size_t kMaxTokenBytes = 64 * 1024;
constexpr const char* kErrorDomain = "com.apple.AdServices.AAAttributionErrorCode";

std::string tokenPath() { return ns::Device::current().directory() + "/" + kTokenFileName; }

std::optional<std::string> readToken(ns::Error* error) {
  auto fail = [error](int code) -> std::optional<std::string> {
    if (error) *error = ns::Error(kErrorDomain, code);
    return std::nullopt;
  };
  int fd = ns::openRegularFile(tokenPath());
  if (fd < 0) return fail(errno);
  std::string text;
  char buffer[4096];
  // The size is checked after each read, so the text can pass the limit by up to one buffer:
  // sixteen full reads give 65536 bytes, still allowed, and a seventeenth goes over.
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxTokenBytes) text.append(buffer, n);
  const bool failed = n < 0;
  ::close(fd);
  if (failed) return fail(EIO);
  if (text.size() > kMaxTokenBytes) return fail(EFBIG);
  const char* space = " \t\r\n";
  size_t first = text.find_first_not_of(space);
  // A blank file gives an empty token and no error.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::shared_ptr<rt::Class> MSRDeviceAttributionClass() {
  struct stat status;
  if (::lstat(tokenPath().c_str(), &status) != 0) return nullptr;
  // Built once and shared, while the check above runs on each call, so the answer can become null
  // again.
  static const auto cls = [] {
    auto made = std::make_shared<rt::Class>(kMSRAdAttributionClassName);
    made->setMethod(kMSRAdAttributionTokenSelector,
                    rt::implementationWithBlock<std::optional<std::string>(const rt::Class&, ns::Error*)>(
                        [](const rt::Class&, ns::Error* error) { return readToken(error); }),
                    rt::MethodKind::Class);
    return made;
  }();
  return cls;
}
