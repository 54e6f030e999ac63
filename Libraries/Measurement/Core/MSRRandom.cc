#include "Libraries/Measurement/Core/MSRRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

#include "Libraries/Measurement/Core/testing/MSRRandomTesting.h"

namespace {

struct Source {
  std::mutex mutex;
  std::function<void(uint8_t*, size_t)> replaced;
};

Source& source() {
  static Source* instance = new Source();
  return *instance;
}

// The kernel's generator blocks only until it is first seeded, which is
// long past by the time an app runs; should the call be refused
// altogether, the standard library's device still gives bytes rather than
// none.
void systemBytes(uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = ::getrandom(bytes + done, count - done, 0);
    if (got > 0) done += static_cast<size_t>(got);
    else if (got < 0 && errno != EINTR) break;
  }
  if (done == count) return;
  std::random_device device;
  for (size_t i = done; i < count; ++i) bytes[i] = static_cast<uint8_t>(device());
}

}  // namespace

void MSRRandom::fill(uint8_t* bytes, size_t count) {
  {
    std::lock_guard lock(source().mutex);
    if (source().replaced) {
      source().replaced(bytes, count);
      return;
    }
  }
  systemBytes(bytes, count);
}

uint64_t MSRRandom::next() {
  uint8_t bytes[sizeof(uint64_t)];
  fill(bytes, sizeof bytes);
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

uint64_t MSRRandom::uniformBelow(uint64_t upperBound) {
  if (upperBound < 2) return 0;
  // 2^64 mod upperBound: the values below it are the surplus that a plain
  // "% upperBound" would fold onto the lowest numbers.
  const uint64_t surplus = (0 - upperBound) % upperBound;
  uint64_t value;
  do {
    value = next();
  } while (value < surplus);
  return value % upperBound;
}

void MSRRandomSetSourceForTesting(std::function<void(uint8_t* bytes, size_t count)> replaced) {
  std::lock_guard lock(source().mutex);
  source().replaced = std::move(replaced);
}
