/*
 * Decodes integers, LEB128 values, strings and encoded pointers from memory that may be malformed
 * or gone. Bytes under the cursor pass through take, which checks the range, reads and advances;
 * parse wraps it for fixed sizes, and the other decoders build on these. A failure stays with the
 * cursor, so a caller can decode several fields and test `failed` once. Only the indirect step of
 * a pointer reads outside the cursor's range.
 */
#include "Libraries/CrashReporter/Unwind/DVCRDwarfReaders.h"

#include <cstring>

#include "Libraries/CrashReporter/Unwind/DVCRUnwindSupport.h"

namespace {

bool fail(DVCRDwarfCursor* cursor) {
  cursor->failed = true;
  // Stops loops that test the position alone.
  cursor->position = cursor->end;
  return false;
}

// `length` bytes at the cursor into `destination`, or a failed cursor.
bool take(DVCRDwarfCursor* cursor, void* destination, size_t length) {
  // The position is compared with the end first, because the subtraction would wrap if it lay
  // beyond. Exactly the bytes left may be read: with 4 left, a length of 4 passes and 5 fails.
  if (cursor->failed || cursor->position > cursor->end || cursor->end - cursor->position < length ||
      !DVCRUnwindReadMemory(cursor->position, destination, length))
    return fail(cursor);
  cursor->position += length;
  return true;
}

template <class T>
T parse(DVCRDwarfCursor* cursor) {
  T value{};
  // Returns a fresh zero, whatever the failed read did to `value`.
  if (!take(cursor, &value, sizeof value)) return T{};
  return value;
}

constexpr int kLEB128MaximumBytes = 8;

// The 7-bit groups of a LEB128 value; `lastByte` is its final byte.
uint64_t parseLEB128(DVCRDwarfCursor* cursor, uint8_t* lastByte, int* shift) {
  // The lowest group comes first: bytes 0x90 0x01 give 0x10 + (1 << 7) = 144, with a shift of 14.
  uint64_t value = 0;
  uint8_t byte;
  int count = 0;
  do {
    byte = DVCRParseUint8AndAdvance(cursor);
    if (cursor->failed) {
      *lastByte = 0;
      *shift = 0;
      return 0;
    }
    // Later groups are read but not stored, which keeps the shift below 64 and still leaves the
    // cursor on the next field.
    if (count < kLEB128MaximumBytes) value |= static_cast<uint64_t>(byte & 0x7F) << (7 * count);
    ++count;
  } while (byte & 0x80);
  *lastByte = byte;
  *shift = 7 * (count < kLEB128MaximumBytes ? count : kLEB128MaximumBytes);
  return value;
}

// Strings are checked this many bytes at a time.
constexpr size_t kStringChunk = 64;
// Access is granted a page at a time.
constexpr uintptr_t kPage = 4096;

}  // namespace

DVCRDwarfCursor DVCRDwarfCursorMake(uintptr_t start, uint64_t length) {
  DVCRDwarfCursor cursor{start, start, false};
  // Tested by subtraction, since start + length itself could wrap.
  if (length > UINTPTR_MAX - start) {
    fail(&cursor);
    return cursor;
  }
  cursor.end = start + length;
  return cursor;
}

uint8_t DVCRParseUint8AndAdvance(DVCRDwarfCursor* cursor) { return parse<uint8_t>(cursor); }
uint16_t DVCRParseUint16AndAdvance(DVCRDwarfCursor* cursor) { return parse<uint16_t>(cursor); }
uint32_t DVCRParseUint32AndAdvance(DVCRDwarfCursor* cursor) { return parse<uint32_t>(cursor); }
uint64_t DVCRParseUint64AndAdvance(DVCRDwarfCursor* cursor) { return parse<uint64_t>(cursor); }

uint64_t DVCRParseULEB128AndAdvance(DVCRDwarfCursor* cursor) {
  uint8_t last;
  int shift;
  return parseLEB128(cursor, &last, &shift);
}

int64_t DVCRParseLEB128AndAdvance(DVCRDwarfCursor* cursor) {
  uint8_t last;
  int shift;
  uint64_t value = parseLEB128(cursor, &last, &shift);
  // The single byte 0x7F has bit 6 set and a shift of 7, so ones fill bits 7 and up and the result
  // is -1; 0x3F stays 63. After a failed read `last` is 0 and nothing is extended.
  if ((last & 0x40) && shift < 64) value |= ~uint64_t{0} << shift;
  return static_cast<int64_t>(value);
}

const char* DVCRParseStringAndAdvance(DVCRDwarfCursor* cursor) {
  const uintptr_t start = cursor->position;
  char chunk[kStringChunk];
  while (!cursor->failed && cursor->position < cursor->end) {
    const uint64_t left = cursor->end - cursor->position;
    size_t count = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
    const uintptr_t at = cursor->position;
    // Not across a page boundary: the NUL may come before a page that
    // cannot be read.
    const size_t toPageEnd = static_cast<size_t>(kPage - at % kPage);
    // At an address 16 bytes before a page boundary, only 16 bytes are read, even if 64 are left.
    if (count > toPageEnd) count = toPageEnd;
    if (!take(cursor, chunk, count)) return nullptr;
    if (const void* nul = memchr(chunk, '\0', count)) {
      // take has moved past the whole chunk; this goes back to just after the NUL, where the next
      // field begins.
      cursor->position = at + static_cast<size_t>(static_cast<const char*>(nul) - chunk) + 1;
      return reinterpret_cast<const char*>(start);
    }
  }
  fail(cursor);
  return nullptr;
}

uint64_t DVCRParseRecordLengthAndAdvance(DVCRDwarfCursor* cursor) {
  uint64_t length = DVCRParseUint32AndAdvance(cursor);
  // The long form therefore takes 12 bytes in all, the short one 4.
  if (length == 0xFFFFFFFF) length = DVCRParseUint64AndAdvance(cursor);
  return length;
}

uint64_t DVCRParseAddressWithEncodingAndAdvance(DVCRDwarfCursor* cursor, uint8_t encoding) {
  // Must come before the masks, which would see 0xFF as the unhandled format 0xF. The cursor does
  // not move.
  if (encoding == 0xFF) return 0;
  const uintptr_t start = cursor->position;
  uint64_t value;
  switch (encoding & 0x0F) {
    case 0x0:
    case 0x4:
    case 0xC: value = DVCRParseUint64AndAdvance(cursor); break;
    case 0x1: value = DVCRParseULEB128AndAdvance(cursor); break;
    case 0x2: value = DVCRParseUint16AndAdvance(cursor); break;
    case 0x3: value = DVCRParseUint32AndAdvance(cursor); break;
    case 0x9: value = static_cast<uint64_t>(DVCRParseLEB128AndAdvance(cursor)); break;
    // Widening through a signed type keeps a negative offset negative in 64 bits: 0xFFF0 becomes
    // -16.
    case 0xA: value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(DVCRParseUint16AndAdvance(cursor)))); break;
    case 0xB: value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(DVCRParseUint32AndAdvance(cursor)))); break;
    default:
      DVCRSDKLogWarn("Unhandled: encoding 0x%02x\n", static_cast<unsigned>(encoding));
      return kDVCRInvalidAddress;
  }
  // A failed reader gave 0, which would otherwise pass for a null pointer or, when relative, for
  // the field's own address.
  if (cursor->failed) return kDVCRInvalidAddress;
  switch (encoding & 0x70) {
    case 0x00: break;
    // Negative offsets rely on unsigned wrapping: -16 read at 0x2000 gives 0x1FF0.
    case 0x10: value += start; break;
    default:
      DVCRSDKLogWarn("Unhandled: relative encoding 0x%02x\n", static_cast<unsigned>(encoding));
      return kDVCRInvalidAddress;
  }
  if (encoding & 0x80) {
    // The pointer lives elsewhere, in memory that may be unmapped.
    uint64_t target;
    // For encoding 0x9B, `value` is a signed 32-bit offset already added to its own position, and
    // the 8 bytes found there are the pointer.
    if (value == 0 || !DVCRUnwindReadMemory(value, &target, sizeof target)) return kDVCRInvalidAddress;
    value = target;
  }
  return value;
}
