// The platform's conversions between UTF-8 and UTF-16 (StringUtf16.h) for
// what crosses between events and programs: names and texts of parameters.
// ASCII, which most of them are, converts unit for unit to the same units
// without the decoding.
#pragma once

#include <string>
#include <string_view>

std::u16string MSRPToUtf16(std::string_view text);
std::string MSRPToUtf8(std::u16string_view text);
