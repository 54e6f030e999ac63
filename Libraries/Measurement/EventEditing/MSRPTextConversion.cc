/*
 * Converts text between UTF-8 and UTF-16, copying ASCII directly and leaving the rest to the
 * platform.
 */
#include "Libraries/Measurement/EventEditing/MSRPTextConversion.h"

#include <algorithm>

#include "Platform/Foundation/StringUtf16.h"

std::u16string MSRPToUtf16(std::string_view text) {
  // Where char is signed, bytes from 0x80 up would be negative and pass the test without this
  // cast.
  if (std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
    return std::u16string(text.begin(), text.end());
  }
  return ns::toUtf16(text);
}

std::string MSRPToUtf8(std::u16string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; })) {
    return std::string(text.begin(), text.end());
  }
  return ns::toUtf8(text);
}
