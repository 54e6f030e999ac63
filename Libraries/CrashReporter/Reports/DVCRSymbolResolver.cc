/*
 * Names a crashed launch's return addresses with the images loaded in the current process.
 * loadBinaryImagesFromFile must run first, since updateStackFrame looks each frame up in the list
 * it fills. A frame's address is matched to a recorded image, that image to a loaded one, and the
 * address is moved to the loaded base before symbolAt asks for a name. The symbol tables that
 * symbolAt falls back on are kept per image, so a file is read once however many frames lie in it.
 */
#include "Libraries/CrashReporter/Reports/DVCRSymbolResolver.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/Images/DVCRBinaryImage.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Loader/Loader.h"

namespace {

const ns::Value* presentValue(const ns::Dictionary& image, const char* key) {
  const ns::Value* value = image.find(key);
  return value == nullptr || value->isNull() ? nullptr : value;
}

std::optional<std::string> stringOf(const ns::Dictionary& image, const char* key) {
  const ns::Value* value = presentValue(image, key);
  if (value == nullptr || !value->isString()) return std::nullopt;
  return *value->asString();
}

// A value that is missing or not a number reads as 0, so an image whose "size" is not a number
// holds no address.
uint64_t numberOf(const ns::Dictionary& image, const char* key) {
  const ns::Value* value = presentValue(image, key);
  return value != nullptr && value->isNumber() ? value->unsignedValue() : 0;
}

}  // namespace

bool DVCRSymbolResolver::loadBinaryImagesFromFile(const std::string& path) {
  if (path.empty()) return false;
  auto sections = DVCRFileReadSections(path.c_str(), false);
  if (!sections || sections->empty()) {
    DVCRLogErrorMessage("Failed to read binary image file %@", path);
    return false;
  }
  // Cleared only after the file was read, so a failed load keeps the images of an earlier one.
  binaryImages_.clear();
  for (const auto& section : *sections) {
    const ns::Value* load = section.find("load");
    if (load == nullptr || !load->isDictionary()) continue;
    const ns::Dictionary& image = *load->asDictionary();
    if (presentValue(image, "base") == nullptr || presentValue(image, "size") == nullptr) continue;
    binaryImages_.push_back(image);
  }
  std::stable_sort(binaryImages_.begin(), binaryImages_.end(), [](const ns::Dictionary& a, const ns::Dictionary& b) {
    return numberOf(a, "base") < numberOf(b, "base");
  });
  // True even when no record had both a base and a size; every lookup then finds nothing.
  return true;
}

const ns::Dictionary* DVCRSymbolResolver::loadedBinaryImageForPC(uint64_t address) const {
  for (const auto& image : binaryImages_) {
    uint64_t base = numberOf(image, "base");
    // The end is exclusive, and subtracting avoids the overflow that base + size could have. With
    // base 0x1000 and size 0x200, 0x11ff is inside and 0x1200 is not.
    if (base <= address && address - base < numberOf(image, "size")) return &image;
  }
  return nullptr;
}

bool DVCRSymbolResolver::fillInImageDetails(DVCRBinaryImageDetails* details, const std::optional<std::string>& uuid) {
  if (details == nullptr || !uuid) return false;
  return DVCRBinaryImageFindImageForUUID(uuid->c_str(), details);
}

bool DVCRSymbolResolver::findLoadedImage(const ns::Dictionary& image, DVCRBinaryImageDetails* details) {
  std::optional<std::string> uuid = stringOf(image, "uuid");
  // A recorded UUID decides alone. When no loaded image has it, the path is not tried, because a
  // different build at the same path would give wrong names.
  if (uuid && !uuid->empty()) return fillInImageDetails(details, uuid);
  std::optional<std::string> path = stringOf(image, "path");
  return path && DVCRBinaryImageFindImageForPath(path->c_str(), details);
}

std::shared_ptr<const DVCRSymbolTable> DVCRSymbolResolver::ownSymbols(const DVCRBinaryImageDetails& details) const {
  const void* header = details.slice.startAddress;
  auto known = symbolTables_.find(header);
  if (known != symbolTables_.end()) return known->second;
  std::string path;
  for (const auto& image : loader::loadedImages()) {
    if (image.header == header) path = image.path;
  }
  // An unknown header leaves the path empty, which gives an empty table. That result is kept too,
  // so a file that cannot be read is not tried again for each frame.
  return symbolTables_[header] = DVCRSymbolTable::fromFile(path);
}

// True with no symbol set means that the address lies in a loaded image but nothing is known about
// its function. Callers must check both the result and the symbol.
bool DVCRSymbolResolver::symbolAt(uint64_t address, const DVCRBinaryImageDetails& details,
                                  std::optional<Symbol>* symbol) const {
  symbol->reset();
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return false;
  if (info.dli_sname != nullptr) {
    *symbol = Symbol{info.dli_sname, reinterpret_cast<uint64_t>(info.dli_saddr)};
    return true;
  }
  // Not exported: the image's own symbol table may name it.
  const uint64_t slide = static_cast<uint64_t>(details.vmaddrSlide);
  // The table holds file addresses, so the slide is taken off for the lookup and added back to the
  // start. With slide 0x10000, address 0x11040 is looked up as 0x1040, and a function at 0x1000 is
  // returned as starting at 0x11000.
  if (const DVCRSymbolTable::Function* own = ownSymbols(details)->functionHolding(address - slide)) {
    *symbol = Symbol{own->name, own->start + slide};
  } else if (info.dli_saddr != nullptr) {
    *symbol = Symbol{"", reinterpret_cast<uint64_t>(info.dli_saddr)};
  }
  return true;
}

bool DVCRSymbolResolver::updateStackFrame(ZOVStackFrame& frame) const {
  const ns::Dictionary* image = loadedBinaryImageForPC(frame.address);
  if (image == nullptr) return false;
  DVCRBinaryImageDetails details{};
  if (!findLoadedImage(*image, &details)) return false;

  // Keeps the distance from the image's base: 0x5040 recorded with base 0x5000 becomes 0x9040 when
  // the image is now at 0x9000.
  uint64_t address = frame.address - numberOf(*image, "base") + details.node.baseAddress;
  std::optional<Symbol> symbol;
  if (!symbolAt(address, details, &symbol)) return false;
  // A return address at a symbol's first byte belongs to the call before
  // it (a call that never returns, at the end of the previous function).
  if (symbol && symbol->start == address) {
    // The address itself moves, so the offset below counts from the moved one: for a previous
    // function at 0x100 and a return address of 0x140, it is 0x3e.
    address -= 2;
    if (!symbolAt(address, details, &symbol)) return false;
  } else if (!symbol || symbol->name.empty()) {
    // Past the end of a function whose last instruction is such a call
    // (an endless loop's, a throw at the end of a cold part), with no
    // symbol after it: the byte before the return address is the call's,
    // as unwinders look it up. The offset stays the return address's.
    std::optional<Symbol> before;
    // Taken only if it has a name; otherwise a nameless start found first is kept for the offset.
    // A function at 0x100 of size 0x40 is found for return address 0x140 through 0x13f, with
    // offset 0x40.
    if (symbolAt(address - 1, details, &before) && before && !before->name.empty()) symbol = before;
  }
  // The frame is first written here, after the last failing return, so a false answer leaves it
  // untouched.
  if (symbol && !symbol->name.empty()) {
    frame.symbol = symbol->name;
    frame.rawSymbol = symbol->name;
  }
  if (symbol && address > symbol->start) frame.offset = address - symbol->start;
  if (std::optional<std::string> path = stringOf(*image, "path"))
    frame.library = std::filesystem::path(*path).filename().string();
  return true;
}
