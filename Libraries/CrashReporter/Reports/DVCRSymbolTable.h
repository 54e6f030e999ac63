// The functions an image's file names in its own symbol table (".symtab"):
// static functions and those of a program linked without exported symbols
// too, which the dynamic linker cannot name. Read once from the file, for
// symbolication on a later launch; a stripped file names none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVCRSymbolTable {
 public:
  struct Function {
    uint64_t start = 0;  // the file's address
    uint64_t size = 0;
    std::string name;    // as stored (mangled)
  };

  // The table of the ELF file at `path`; empty when the file cannot be read
  // or has no symbol table.
  static std::shared_ptr<const DVCRSymbolTable> fromFile(const std::string& path);

  // The function whose bytes hold the file address `address`.
  const Function* functionHolding(uint64_t address) const;
  bool empty() const { return functions_.empty(); }

 private:
  std::vector<Function> functions_;  // by start
};
