// What a text costs the memory of the app that takes it in, counted in
// characters: its characters, and each change of formatting as
// kRunWeight more. A run's attributes, its place in the text and its part
// of the archive a note is stored in cost about as much as that many
// characters do (two bytes each as the text, one in its plain copy, two
// in the stored archive, and the copies made while it is read and saved),
// so two texts of one weight take about the same memory however they are
// formatted. A plain text weighs its length.
#pragma once

#include <cstddef>
#include <limits>

#include "Platform/Foundation/AttributedString.h"

namespace ui {

inline constexpr size_t kRunWeight = 8;

inline size_t textWeight(size_t length, size_t runs) {
  size_t changes = runs > 1 ? runs - 1 : 0;
  if (changes > (std::numeric_limits<size_t>::max() - length) / kRunWeight) return std::numeric_limits<size_t>::max();
  return length + changes * kRunWeight;
}

inline size_t textWeight(const ns::AttributedString& text) { return textWeight(text.length(), text.runCount()); }

}  // namespace ui
