// Tables keyed by text. The standard equality of UTF-16 strings compares
// them unit by unit, each unit twice; their bytes compare at once, and a
// name is compared on every look-up of a method or a property.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

inline bool MSRPSameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

struct MSRPSameTextKey {
  bool operator()(const std::u16string& a, const std::u16string& b) const { return MSRPSameText(a, b); }
};

template <class T>
using MSRPTextMap = std::unordered_map<std::u16string, T, std::hash<std::u16string>, MSRPSameTextKey>;
