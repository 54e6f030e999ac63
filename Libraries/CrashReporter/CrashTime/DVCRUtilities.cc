/*
 * Small helpers shared by crash reporting code: copying strings into the crash allocator, opening
 * and removing files, error texts, masking identifiers, symbol lookup, delayed work and timing.
 * They are independent of each other, and only the string copy needs the global crash context to
 * be set up. Some are plain enough for a signal handler, while those taking std::function or
 * returning std::string are for normal running.
 */
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Libraries/CrashReporter/CrashTime/DVCRAllocator.h"
#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Uuid.h"

namespace {
constexpr size_t kUUIDLength = 36;
}  // namespace

// The size includes the NUL, so "abc" asks for 4 bytes. A null result means either a null input or
// a failed allocation.
const char* DVCRDupString(const char* string) {
  if (string == nullptr) return nullptr;
  const size_t length = strlen(string) + 1;
  auto* copy = static_cast<char*>(DVCRAllocatorSafeAllocate(dvcrContext.allocator.load(), length, kDVCRAllocatorReadOnly));
  if (copy != nullptr) memcpy(copy, string, length);
  return copy;
}

int DVCROpenRegularFileForWriting(const char* path, int flags) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symbolic link as
  // the last path component. The mode matters only when `flags` can create the file.
  const int fd = ::open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat info;
  // Checks the open descriptor, not the path, so the file examined is the one that will be
  // written.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // Set after the close, which could change errno itself.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool DVCRUnlinkIfExists(const char* path) { return ::unlink(path) == 0 || errno == ENOENT; }

const char* DVCRErrorText(int error) {
  // Gives a fixed, untranslated string, or null for an unknown number, without filling a shared
  // buffer as strerror may.
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "Unknown error";
}

// Masks in place the first parenthesised run of exactly 36 characters and keeps its dashes. With
// '(' at index 0 the ')' must be at 37, so 38 characters have to exist. The content is not checked
// for hex digits.
void DVCRRedactUUID(char* string) {
  if (string == nullptr) return;
  for (char* open = strchr(string, '('); open != nullptr; open = strchr(open + 1, '(')) {
    // Every character up to the closing one must exist (no NUL among them).
    if (strnlen(open, kUUIDLength + 2) < kUUIDLength + 2 || open[kUUIDLength + 1] != ')') continue;
    for (size_t i = 1; i <= kUUIDLength; ++i) {
      if (open[i] != '-') open[i] = '*';
    }
    return;
  }
}

std::string DVCRGenerateUUID() { return ns::Uuid::random().uuidString(); }

// For example 'b' gives 11 and 'F' gives 15; 255 lies outside the digit range and marks any other
// character.
uint8_t DVCRHexCharToValue(char character) {
  if (character >= '0' && character <= '9') return static_cast<uint8_t>(character - '0');
  if (character >= 'a' && character <= 'f') return static_cast<uint8_t>(character - 'a' + 10);
  if (character >= 'A' && character <= 'F') return static_cast<uint8_t>(character - 'A' + 10);
  return 255;
}

// Calls `block` once, before returning. Two nulls mean no loaded object holds the address;
// "unknown" means the object was found but that name was not.
void DVCRDladdrInfo(const void* address, const std::function<void(const char*, const char*)>& block) {
  Dl_info info;
  if (::dladdr(address, &info) == 0) {
    block(nullptr, nullptr);
    return;
  }
  block(info.dli_sname != nullptr ? info.dli_sname : "unknown", info.dli_fname != nullptr ? info.dli_fname : "unknown");
}

void DVCRDispatchAfter(double seconds, const std::shared_ptr<dispatch::Queue>& queue, std::function<void()> block) {
  queue->afterSeconds(seconds, std::move(block));
}

DVCRProfileMark DVCRProfileStart() { return ns::Clock::uptimeNanos(); }

// Nanoseconds to milliseconds: a difference of 2,500,000 gives 2.5. The mark must come from
// DVCRProfileStart in the same run.
double DVCRProfileEnd(DVCRProfileMark mark) {
  return static_cast<double>(ns::Clock::uptimeNanos() - mark) / 1000000.0;
}
