// libplist ends an ASCII string of a binary property list at its first NUL
// character, where a UTF-16 string is read whole. A title written with a NUL
// in it ("Shop\0ping", as other programs' writers make it) must read with
// every character by either reader, so libplist is handed such a list with
// those strings made UTF-16.
#pragma once

#include <optional>

#include "Platform/Foundation/Value.h"

namespace ns::binary_property_list {

// A copy of `bytes` in which each ASCII string holding a NUL is an equal
// UTF-16 string (placed after the other objects, its offset moved there), or
// nullopt when no ASCII string holds one or the table cannot be read (the
// list then goes to libplist as it is, which judges it).
std::optional<Data> withAsciiNulStringsWidened(const Data& bytes);

}  // namespace ns::binary_property_list
