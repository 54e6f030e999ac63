// Resolves the return addresses a crashed launch recorded into symbols of
// the images loaded now. An image is matched by its UUID, so an address
// recorded at crash time is moved by the difference between the image's
// base then and now before the dynamic linker is asked. An image recorded
// without a build id (an empty UUID, which every such image shares) is
// matched by its path, to the image there that has no build id either;
// otherwise its frames keep their raw addresses.
//
// A function is named by the dynamic linker when it is exported, else by
// the image's own symbol table, read from its file (DVCRSymbolTable.h):
// functions of a program linked without exported symbols and internal
// functions too. Only a stripped file leaves them unnamed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Libraries/CrashReporter/Reports/DVCRSymbolTable.h"
#include "Libraries/CrashReporter/ZOVStackFrame.h"
#include "Platform/Foundation/Value.h"

struct DVCRBinaryImageDetails;

class DVCRSymbolResolver {
 public:
  // The "load" records of a report's binary-image file that have a "base"
  // and a "size" (null counts as missing), sorted by ascending base. False,
  // logged, for an empty path or a file without records.
  bool loadBinaryImagesFromFile(const std::string& path);
  // The first image (by base) holding the address, or null.
  const ns::Dictionary* loadedBinaryImageForPC(uint64_t address) const;
  // The image loaded now whose UUID is `uuid`. False when either input is
  // missing or empty, or no loaded image has it.
  static bool fillInImageDetails(DVCRBinaryImageDetails* details, const std::optional<std::string>& uuid);
  // Sets the frame's symbol and raw symbol, offset and library when its
  // image is loaded now and the address lies in it; otherwise leaves the
  // frame as it is and answers false.
  bool updateStackFrame(ZOVStackFrame& frame) const;
  // The image loaded now that a recorded image dictionary stands for (by
  // UUID, or by path without a build id); false when none does.
  static bool findLoadedImage(const ns::Dictionary& image, DVCRBinaryImageDetails* details);

  const std::vector<ns::Dictionary>& binaryImages() const { return binaryImages_; }

 private:
  struct Symbol {
    std::string name;  // empty when the start is all that is known
    uint64_t start = 0;
  };
  // The function holding `address` (an address of this process); false
  // when the address lies in no loaded image.
  bool symbolAt(uint64_t address, const DVCRBinaryImageDetails& details, std::optional<Symbol>* symbol) const;
  // The loaded image's own symbol table, read once.
  std::shared_ptr<const DVCRSymbolTable> ownSymbols(const DVCRBinaryImageDetails& details) const;

  std::vector<ns::Dictionary> binaryImages_;
  mutable std::map<const void*, std::shared_ptr<const DVCRSymbolTable>> symbolTables_;
};
