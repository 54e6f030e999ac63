// What the share extension's tests read back of what it handed over.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace jotshare::testing {

// The texts of the packages handed over under `folder`, each as its RTF.
inline std::vector<std::string> handedOver(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> packages;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == "TXT.rtf") packages.push_back(quillbox::testing::readWholeFile(it->path().string()));
  }
  return packages;
}

// How many times `part` stands in `text`, overlapping ones too.
inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace jotshare::testing
