/*
 * Matches backup files by extension whatever its case, and hands the search for a free name to
 * Foundation.
 */
#include "Notes/NTBackupFileNames.h"

#include <cctype>

#include "Platform/Foundation/FreeFileName.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/StringCase.h"

namespace NTBackupFileNames {

// "a.QUILLBOX" passes; a bare "quillbox" has no extension and does not.
bool isBackupFileName(const std::string& name) {
  return ns::lowercaseString(ns::URL::fileURLWithPath(name).pathExtension()) == "quillbox";
}

std::string freeNameIn(const std::string& directory, const std::string& name) { return ns::freeNameIn(directory, name); }

}  // namespace NTBackupFileNames
