// Keeps one new file in a folder, in a process of its own: the tests start
// it with a shim preloaded that makes syncing a file there fail.
//   Foundation_new_file_child FOLDER NAME TEXT
// Prints the path kept, or why nothing was; exits 0 when kept, 1 when not.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "Platform/Foundation/FreeFileName.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  ns::Error error;
  std::optional<std::string> kept;
  auto file = ns::NewFile::startIn(argv[1], &error);
  if (file && file->write(reinterpret_cast<const uint8_t*>(argv[3]), std::strlen(argv[3]), &error))
    kept = file->keepUnderFreeName(argv[2], &error);
  std::cout << (kept ? *kept : error.localizedDescription()) << std::endl;
  return kept ? 0 : 1;
}
