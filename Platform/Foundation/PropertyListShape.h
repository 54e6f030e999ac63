// Checks of untrusted property-list bytes made before libplist sees them.
//
// libplist aborts the process on a string holding a NUL character, recurses
// without bound on deep nesting, and expands a binary object referenced
// from many places into as many copies (a small file can stand for an
// enormous tree), as every reader of a list into values must. These checks
// find such input cheaply so that it is refused as corrupt instead.
// Anything else that is malformed is left to libplist, which rejects it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ns::property_list_shape {

// Deepest nesting of arrays and dictionaries accepted.
inline constexpr int kMaxDepth = 512;

// What a list takes once read, counted before it is read: every object
// once for each place it is referred to from (a shared one is copied
// there), kNodeBytes each, and a string or data its bytes on top; an XML
// list its text and kNodeBytes an element. A list taking more than the
// reader's budget (kPropertyListMaxBytes unless the caller sets another)
// is refused as damaged, whatever its own size: 190 bytes referred to 20
// million times is 40 MB of list and 5 GB once read.
inline constexpr uint64_t kNodeBytes = 64;
// The budget of a keyed archive of a note's text, which only the store
// holds: what the writers make takes a few times its size (only leaves are
// shared, each reference a byte or more in the file, the shared strings
// short), and a note at its bound takes hundreds of megabytes.
inline constexpr uint64_t kExpansionFloor = uint64_t(8) << 20;
inline constexpr uint64_t kExpansionPerByte = 128;
inline uint64_t expansionLimit(size_t size) { return kExpansionFloor + kExpansionPerByte * uint64_t(size); }
// The bytes a string or data of `count` characters or bytes takes once
// read: a UTF-16 character up to three as UTF-8. `marker` is its first byte.
inline uint64_t leafBytes(uint8_t marker, uint64_t count) {
  return (marker >> 4) == 0x6 ? 3 * count : count;
}

// The unsigned number in `n` (at most 8) big-endian bytes, as binary
// property lists store counts, offsets and references.
inline uint64_t readBigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// What is wrong with a binary property list, or nullopt when nothing
// dangerous was found.
std::optional<std::string> binaryProblem(const uint8_t* bytes, size_t size, uint64_t maxBytes);

// The same for XML text: nesting depth, and what its elements take.
std::optional<std::string> xmlProblem(const uint8_t* bytes, size_t size, uint64_t maxBytes);

}  // namespace ns::property_list_shape
