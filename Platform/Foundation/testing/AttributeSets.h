// How many distinct attribute dictionaries a text's runs hold: a text with
// a few kinds of formatting should hold each kind once, not once a run.
#pragma once

#include <cstddef>
#include <set>

#include "Platform/Foundation/AttributedString.h"

namespace ns::testing {

inline size_t storedAttributeSets(const AttributedString& text) {
  std::set<const TextAttributes*> seen;
  text.enumerateAttributes(Range{0, text.length()}, 0,
                           [&](const TextAttributes& attributes, Range, bool*) { seen.insert(&attributes); });
  return seen.size();
}

}  // namespace ns::testing
