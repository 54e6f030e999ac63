// Owners of what libplist hands out: a node tree (plist_free) and memory
// from malloc (its XML text, its iterators, dictionary keys).
#pragma once

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace ns::libplist {

struct NodeFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeFree>;

struct MallocFree {
  void operator()(void* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, MallocFree>;

}  // namespace ns::libplist
