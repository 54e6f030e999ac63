/*
 * Reads the named functions out of an ELF file's symbol table and finds the one that covers a
 * given file address. fromFile copies what it needs while the file is open and sorts it by start,
 * the order on which the binary search in functionHolding relies.
 */
#include "Libraries/CrashReporter/Reports/DVCRSymbolTable.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

#include "Libraries/CrashReporter/Images/DVCRElf.h"

namespace {

void readFunctions(const DVCRElfImage& image, std::vector<DVCRSymbolTable::Function>* functions) {
  DVCRElfSection symbols, strings;
  // In ELF, a symbol table's link field is the index of the section that holds its names.
  if (!DVCRMachOSectionInfo(image, ".symtab", &symbols) || symbols.entrySize < sizeof(Elf64_Sym) ||
      !DVCRElfSectionAt(image, symbols.link, &strings))
    return;
  const auto* names = reinterpret_cast<const char*>(image.header + strings.offset);
  for (uint64_t at = 0; symbols.size - at >= sizeof(Elf64_Sym); at += symbols.entrySize) {
    Elf64_Sym symbol;
    // Copied out because an entry in the file need not be aligned for Elf64_Sym.
    memcpy(&symbol, image.header + symbols.offset + at, sizeof symbol);
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    // Undefined symbols live in another image, and a function of size 0 could not hold any
    // address.
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0 ||
        symbol.st_name >= strings.size)
      continue;
    const char* name = names + symbol.st_name;
    const size_t length = strnlen(name, strings.size - symbol.st_name);
    if (length == 0 || length == strings.size - symbol.st_name) continue;  // empty, or not terminated
    // The name is copied because the table outlives the file, which fromFile closes.
    functions->push_back({symbol.st_value, symbol.st_size, std::string(name, length)});
  }
}

}  // namespace

// Never returns null: a failure at any step leaves the table empty, and lookups in it find
// nothing.
std::shared_ptr<const DVCRSymbolTable> DVCRSymbolTable::fromFile(const std::string& path) {
  auto table = std::make_shared<DVCRSymbolTable>();
  DVCRMachOFile file;
  if (!path.empty() && DVCRMachOFileInitWithPath(&file, path.c_str())) {
    DVCRElfImage image;
    if (DVCRElfImageFromFile(&file, &image)) readFunctions(image, &table->functions_);
    DVCRMachOFileDestroy(&file);
  }
  std::stable_sort(table->functions_.begin(), table->functions_.end(),
                   [](const Function& a, const Function& b) { return a.start < b.start; });
  return table;
}

const DVCRSymbolTable::Function* DVCRSymbolTable::functionHolding(uint64_t address) const {
  // Functions do not nest: the one holding the address starts last at or
  // before it (aliases share that start).
  auto after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                [](uint64_t value, const Function& f) { return value < f.start; });
  // The address lies before the first function, or the table is empty.
  if (after == functions_.begin()) return nullptr;
  const uint64_t start = std::prev(after)->start;
  for (auto it = std::prev(after);; --it) {
    if (it->start != start) break;
    // Aliases may differ in size, so each is tried from the last back. For 0x120 with two entries
    // at 0x100, one of size 0x10 fails and one of size 0x40 matches.
    if (address - it->start < it->size) return &*it;
    if (it == functions_.begin()) break;
  }
  return nullptr;
}
