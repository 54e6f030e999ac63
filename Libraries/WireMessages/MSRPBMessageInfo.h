// The records behind every measurement wire message.
//
// A message's values live in its message info record: one slot per field,
// in field-index order (the message's declaration order, which is not
// always tag order), a constant list of kind words saying what each slot
// holds, and the message name. A NULL slot of a singular field is an unset
// field; otherwise a slot holds
//   bool, enum, int32, uint32   an 8-byte heap cell, the 32-bit value
//                               zero-extended (readers take the low 32 bits,
//                               a bool its low byte)
//   int64, uint64, double       an 8-byte heap cell
//   float                       a 4-byte heap cell
//   string, bytes               an MSRPBStringField
//   message                     the sub-message's own MSRPBMessageInfo
//   any repeated field          an MSRPBRepeatedField whose elements are
//                               shaped like the slot of a singular field
//                               of the element type
// Every repeated field's record exists from initialisation on, empty
// (count 0, no element array); clearing it empties it. A record owns
// everything reachable from its slots. Records are made and freed by the
// coders (MSRPBMessageTable.h).
//
// The slots are followed in the same allocation by a cell for each field
// but singular sub-messages (MSRPBFieldLayout.h): the repeated records
// live there, and setting a scalar or string field points its slot at its
// cell, so a record and its values cost one allocation, not one per
// value. A slot may still point to a cell of its own on the heap (the field
// routines make one for an empty slot); freeing tells the two apart.
//
// A record may have several owners: message objects and the slots of other
// records that hold it as a sub-message or element. Handing a sub-message
// out, or storing a message into a field, adds an owner instead of copying
// everything below; a record is written only while it has one owner, and a
// message object about to write a shared record takes a copy of its top
// level first (MSRPBTableWritableRecord), so a change never reaches another
// owner's value.
#pragma once

#include <atomic>
#include <cstdint>

// Kind word = one label bit | one type bit.
enum : int32_t {
  MSRPBKindSingular = 0x2,  // optional, with presence
  MSRPBKindRepeated = 0x8,
  MSRPBKindBool = 0x20,
  MSRPBKindEnum = 0x40,
  MSRPBKindInt32 = 0x80,
  MSRPBKindUInt32 = 0x100,
  MSRPBKindInt64 = 0x200,
  MSRPBKindUInt64 = 0x400,
  MSRPBKindFloat = 0x800,
  MSRPBKindDouble = 0x1000,
  MSRPBKindString = 0x2000,
  MSRPBKindMessage = 0x4000,
  MSRPBKindBytes = 0x8000,
};
inline constexpr int32_t MSRPBKindLabelMask = MSRPBKindSingular | MSRPBKindRepeated;
inline constexpr int32_t MSRPBKindTypeMask = 0xffe0;
// The type bit of a kind word.
constexpr int32_t MSRPBKindType(int32_t kind) { return kind & MSRPBKindTypeMask; }

// How many message levels a decoded message may hold below itself (a
// singular sub-message or a repeated-message element is one level more
// than its parent). Messages such as EventParam nest themselves, so input
// could otherwise make decoding, copying, encoding and freeing recurse
// without bound. Readers of trees taken from these messages share it.
inline constexpr int32_t MSRPBMaxNestingDepth = 100;

// The longest singular string a decode accepts (exactly this is accepted).
inline constexpr uint32_t MSRPBMaxStringLength = 1048576;

struct MSRPBMessageInfo {
  void** fields = nullptr;          // one slot per field, owned
  const int32_t* kinds = nullptr;   // the message's kind words, shared
  const char* name = nullptr;       // the message name, e.g. "Event"
  // Message objects and slots holding the record; atomic, as copies handed
  // to other threads may share it.
  std::atomic<uint32_t> owners{1};
  // Made by the runtime with its slots and cells in one allocation, rather
  // than by a caller of InitMessageInfo.
  bool wholeBlock = false;
};

// A string or bytes value. `bytes` is never NULL for a value that was
// set, also an empty one, and holds `length` bytes and a terminating zero.
// A string record in a record's cell is followed by `inlineCapacity` bytes
// that hold a short value (its terminator included) in place of a heap
// buffer; a record made on its own has none.
struct MSRPBStringField {
  uint32_t length = 0;
  uint16_t inlineCapacity = 0;
  uint8_t* bytes = nullptr;
};
// The buffer after a string record in a cell.
inline uint8_t* MSRPBInlineBytes(MSRPBStringField* string) { return reinterpret_cast<uint8_t*>(string + 1); }
// Whether the value is in that buffer (and so not to be freed).
inline bool MSRPBHoldsInline(MSRPBStringField* string) {
  return string->inlineCapacity != 0 && string->bytes == MSRPBInlineBytes(string);
}

// A repeated field: `count` element slots. `fill` is how many slots the
// element array has room for while a decode appends to it.
struct MSRPBRepeatedField {
  uint32_t fill = 0;
  uint32_t count = 0;
  void** elements = nullptr;
};

// Each message's coder family, as its objects hand them out. Success is 1,
// failure 0.
using MSRPBInitMessageInfoFn = int (*)(MSRPBMessageInfo* info);
using MSRPBDeallocMessageFieldFn = int (*)(MSRPBMessageInfo* info, int32_t index);
using MSRPBDeallocMessageInfoFn = void (*)(MSRPBMessageInfo* info);
using MSRPBCopyMessageInfoFn = int (*)(MSRPBMessageInfo** destination, const MSRPBMessageInfo* source);
