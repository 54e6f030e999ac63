// ASCII eight bytes at a time: what folding for matching does with the
// bulk of most text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace cd::detail {

inline constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Eight ASCII bytes with A-Z lowered. No byte is above 0x7F, so neither sum
// carries into the next byte: the first sets a byte's high bit from 'A'
// up, the second from past 'Z'; where only the first did, 0x20 is added.
inline uint64_t lowerAsciiWord(uint64_t word) {
  const uint64_t fromA = word + kEveryByte * (0x80 - 'A');
  const uint64_t pastZ = word + kEveryByte * (0x80 - 'Z' - 1);
  return word | ((fromA & ~pastZ & kHighBits) >> 2);
}

inline char lowerAscii(char c) {
  return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}

// Which byte of a word read from memory is the first whose high bit is set
// in `marked` (high bits only, one at least).
inline size_t firstMarkedByte(uint64_t marked) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(marked)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(marked)) / 8;
  }
}

}  // namespace cd::detail
