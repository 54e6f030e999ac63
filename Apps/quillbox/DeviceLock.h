// One program on a device at a time: two would each save over the other's
// notes without a word. The lock is an flock(2) on "quillbox.lock" in the
// device directory, held for the life of the process (the kernel lets it
// go however the process ends) and naming its holder's process id.
// Jotshare takes none: it only adds hand-over packages of its own, which
// the running app picks up.
#pragma once

#include <string>

namespace quillbox {

class DeviceLock {
 public:
  enum class Outcome { Taken, InUse, NotAFile, Failed };
  // Takes the lock of the device in `directory` for the rest of the
  // process. InUse with `message` saying who holds it; NotAFile when a
  // link, anything but a regular file, or a file with other names (a hard
  // link) lies where the lock file goes (never followed or written);
  // Failed with why.
  // A device that cannot be written (a read-only one) is not locked when
  // no lock file is there: nothing run on it can save over another.
  static Outcome take(const std::string& directory, std::string* message);
};

}  // namespace quillbox
