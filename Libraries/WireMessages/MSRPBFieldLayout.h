// Where each field of a message sits in nanopb's struct of the message,
// worked out once per table with nanopb's field iterator, and what the
// coder needs to know of the message as a whole. Internal to the runtime.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Libraries/WireMessages/MSRPBMessageTable.h"

struct MSRPBFieldLayout {
  uint32_t dataOffset = 0;      // the static value, or the pb_callback_t
  uint32_t presenceOffset = 0;  // the presence flag of a static field
  uint32_t dataSize = 0;        // bytes of a static value
  bool callback = false;
};

// How encoding writes one value of a field, worked out from its kind once
// so that a value costs one dispatch.
enum MSRPBValueWriter : uint8_t {
  MSRPBWriteBool,     // 0 or 1
  MSRPBWriteInt32,    // sign-extended: ten bytes for a negative value
  MSRPBWriteUInt32,   // uint32 and enum: the unsigned 32-bit value
  MSRPBWriteVarint64,  // int64 and uint64
  MSRPBWriteFixed32,
  MSRPBWriteFixed64,
  MSRPBWriteBytes,    // string and bytes: the bytes after their length
  MSRPBWriteMessage,  // the record after its length
};

// A field as encoding meets it, with what writing it needs: its key (tag
// and wire type) as nanopb encodes it, worked out once.
struct MSRPBEncodeField {
  int32_t index = 0;
  int32_t kind = 0;
  uint32_t tag = 0;
  MSRPBValueWriter writer = MSRPBWriteVarint64;
  bool repeated = false;
  uint8_t keyBytes = 0;
  uint8_t key[5] = {};  // a tag below 2^29 takes at most five bytes
  const MSRPBMessageTable* element = nullptr;
};

inline constexpr uint32_t kNoCell = UINT32_MAX;

struct pb_istream_s;
struct pb_field_iter_s;
using MSRPBDecodeFn = bool (*)(pb_istream_s* stream, const pb_field_iter_s* field, void** arg);

// A field as decoding meets it, with all that its setup before reading or
// its assignment after needs in one place.
struct MSRPBDecodeStep {
  int32_t index = 0;
  int32_t type = 0;              // the kind's type bit
  uint32_t dataOffset = 0;       // in nanopb's struct
  uint32_t presenceOffset = 0;   // of a static field
  uint32_t cellOffset = kNoCell;  // of the field's cell from the record's slots
  bool callback = false;
  MSRPBDecodeFn decode = nullptr;  // a callback field's decoder
  const MSRPBMessageTable* element = nullptr;
};

// A repeated field's record, where a new record points its slot.
struct MSRPBRepeatedCell {
  int32_t index = 0;
  uint32_t cellOffset = 0;  // from the record's slots
};

struct MSRPBLayoutCache {
  std::once_flag once;
  std::atomic<bool> built = false;  // read first: the once flag costs more
  std::vector<MSRPBFieldLayout> fields;  // by index
  std::vector<int32_t> tagOrder;          // the indexes by ascending tag: the wire order
  std::vector<MSRPBEncodeField> encodeOrder;  // the fields by ascending tag
  // Callback fields here and in singular sub-messages at any depth.
  uint32_t callbackCount = 0;
  // What a decode visits, in index order: before reading, the callback
  // fields and singular sub-messages; after, the static fields (singular
  // scalars and sub-messages).
  std::vector<MSRPBDecodeStep> decodeSetup;
  std::vector<MSRPBDecodeStep> decodeAssign;
  std::vector<MSRPBRepeatedCell> repeatedCells;
  // Where each field's cell lies from the record's slots (kNoCell for a
  // singular sub-message), and the bytes of slots and cells together.
  std::vector<uint32_t> cellOffsets;
  size_t fieldsBytes = 0;
  // The bytes the table's last encode wrote, on any thread: where the next
  // encode starts its buffer (MSRPBEncoder.cc).
  mutable std::atomic<size_t> lastEncodedBytes = 0;
};

// Where the cells start after `fieldCount` slots (every cell holds 8-byte
// words at most, as the slots do).
constexpr size_t MSRPBCellsStart(int32_t fieldCount) { return static_cast<size_t>(fieldCount) * sizeof(void*); }
// Room for a singular string's value in its cell: names, kinds and short
// values, most strings of a measurement message, need no heap buffer.
inline constexpr uint16_t kInlineStringBytes = 16;

// The string record in a string field's cell, made empty, with the cell's
// buffer for a short value.
inline MSRPBStringField* MSRPBEmptyStringCell(void* cell) {
  auto* string = static_cast<MSRPBStringField*>(cell);
  *string = MSRPBStringField{};
  string->inlineCapacity = kInlineStringBytes;
  return string;
}

// Works out the table's layout once; throws ns::Exception when the table
// does not match nanopb's description of its message
// (MSRPBCheckMessageTable's text).
const MSRPBLayoutCache& MSRPBBuildLayout(const MSRPBMessageTable& table);

// The table's layout, as MSRPBBuildLayout. Inline: the coder asks for it
// once per record it reads or writes.
inline const MSRPBLayoutCache& MSRPBLayoutOf(const MSRPBMessageTable& table) {
  if (table.layout->built.load(std::memory_order_acquire)) return *table.layout;
  return MSRPBBuildLayout(table);
}
