// Encoding: one walk over the records sizes every nested message, a second
// writes every set value with nanopb's writers (tag, varint, string,
// fixed32, fixed64) into a buffer of the exact size, fields in ascending
// tag order. Repeated numbers are written unpacked, one tag per element.
//
// The message tables already say where each value is and how it is
// written, so the records are written straight from them: handing the
// values to nanopb's structs first would make nanopb read its packed
// field descriptors again for every field of every message, set or not,
// and size each nested message once more at every level above it.
#include <pb_encode.h>

#include <bit>
#include <cstring>
#include <optional>

#include "Libraries/WireMessages/MSRPBCoderSteps.h"
#include "Libraries/WireMessages/MSRPBTextOutput.h"
#include "Platform/Foundation/Format.h"

namespace {

// The varint of an integer cell as the field's type writes it: int32 sign-
// extended (ten bytes for a negative value), uint32 and enum as the
// unsigned 32-bit value, bool as 0 or 1.
uint64_t varintOf(int32_t kind, uint64_t cell) {
  switch (MSRPBKindType(kind)) {
    case MSRPBKindBool: return (cell & 0xff) != 0;
    case MSRPBKindInt32: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(cell)));
    case MSRPBKindUInt32:
    case MSRPBKindEnum: return static_cast<uint32_t>(cell);
    default: return cell;
  }
}

// Seven bits a byte.
size_t varintSize(uint64_t value) { return (std::bit_width(value | 1) + 6) / 7; }

uint64_t cellOf(const void* slot) {
  uint64_t cell;
  std::memcpy(&cell, slot, sizeof(cell));
  return cell;
}

void printMissingArray(const MSRPBMessageTable& table, const MSRPBEncodeField& field) {
  MSRPBPrintCoderText(ns::format("<ERROR> %s Encoder: '%s' should have been allocated\n", table.name,
                                 table.fields[field.index].name));
}

// What the sizing walk gives for a record it cannot size. A plain number,
// not an optional: the optional's flag, stored as a byte and read back as
// part of a word, stalled every return of the walk.
constexpr size_t kUnsized = SIZE_MAX;

size_t recordSize(const MSRPBMessageTable& table, const MSRPBMessageInfo* info, MSRPBEncodeSizes& sizes);

// One value of a field, key included; a nested message appends its size.
size_t valueSize(const MSRPBEncodeField& entry, const void* value, MSRPBEncodeSizes& sizes) {
  size_t key = entry.keyBytes;
  switch (MSRPBKindType(entry.kind)) {
    case MSRPBKindString:
    case MSRPBKindBytes: {
      uint32_t length = static_cast<const MSRPBStringField*>(value)->length;
      return key + varintSize(length) + length;
    }
    case MSRPBKindMessage: {
      // Kept in the place the writing walk meets it: before the sizes of
      // what the message holds.
      size_t position = sizes.sizes.size();
      sizes.sizes.push_back(0);
      size_t size = recordSize(*entry.element, static_cast<const MSRPBMessageInfo*>(value), sizes);
      if (size > UINT32_MAX) return kUnsized;
      sizes.sizes[position] = static_cast<uint32_t>(size);
      return key + varintSize(size) + size;
    }
    case MSRPBKindFloat: return key + 4;
    case MSRPBKindDouble: return key + 8;
    default: return key + varintSize(varintOf(entry.kind, cellOf(value)));
  }
}

size_t recordSize(const MSRPBMessageTable& table, const MSRPBMessageInfo* info, MSRPBEncodeSizes& sizes) {
  const MSRPBLayoutCache& layout = MSRPBLayoutOf(table);
  size_t total = 0;
  for (const MSRPBEncodeField& entry : layout.encodeOrder) {
    const void* slot = info->fields[entry.index];
    if (!(entry.kind & MSRPBKindRepeated)) {
      if (!slot) continue;
      size_t size = valueSize(entry, slot, sizes);
      if (size == kUnsized) return kUnsized;
      total += size;
      continue;
    }
    const auto* array = static_cast<const MSRPBRepeatedField*>(slot);
    if (!array) {
      printMissingArray(table, entry);
      return kUnsized;
    }
    if (array->count > 0 && !array->elements) return kUnsized;
    for (uint32_t i = 0; i < array->count; ++i) {
      if (!array->elements[i]) return kUnsized;
      size_t size = valueSize(entry, array->elements[i], sizes);
      if (size == kUnsized) return kUnsized;
      total += size;
    }
  }
  return total;
}

bool writeRecord(pb_ostream_t* stream, const MSRPBMessageTable& table, const MSRPBMessageInfo* info,
                 MSRPBEncodeSizes& sizes);

// One value of a field, key included.
bool writeValue(pb_ostream_t* stream, const MSRPBEncodeField& entry, const void* value, MSRPBEncodeSizes& sizes) {
  if (!pb_encode_tag(stream, static_cast<pb_wire_type_t>(entry.wireType), entry.tag)) return false;
  switch (MSRPBKindType(entry.kind)) {
    case MSRPBKindString:
    case MSRPBKindBytes: {
      const auto* string = static_cast<const MSRPBStringField*>(value);
      return pb_encode_string(stream, string->bytes, string->length);
    }
    case MSRPBKindMessage: {
      if (sizes.next >= sizes.sizes.size()) PB_RETURN_ERROR(stream, "message not sized");
      uint32_t size = sizes.sizes[sizes.next++];
      if (!pb_encode_varint(stream, size)) return false;
      size_t start = stream->bytes_written;
      if (!writeRecord(stream, *entry.element, static_cast<const MSRPBMessageInfo*>(value), sizes)) return false;
      if (stream->bytes_written - start != size) PB_RETURN_ERROR(stream, "submessage size changed");
      return true;
    }
    case MSRPBKindFloat: return pb_encode_fixed32(stream, value);
    case MSRPBKindDouble: return pb_encode_fixed64(stream, value);
    default: return pb_encode_varint(stream, varintOf(entry.kind, cellOf(value)));
  }
}

bool writeRecord(pb_ostream_t* stream, const MSRPBMessageTable& table, const MSRPBMessageInfo* info,
                 MSRPBEncodeSizes& sizes) {
  const MSRPBLayoutCache& layout = MSRPBLayoutOf(table);
  for (const MSRPBEncodeField& entry : layout.encodeOrder) {
    const void* slot = info->fields[entry.index];
    if (!(entry.kind & MSRPBKindRepeated)) {
      if (slot && !writeValue(stream, entry, slot, sizes)) return false;
      continue;
    }
    const auto* array = static_cast<const MSRPBRepeatedField*>(slot);
    for (uint32_t i = 0; array && i < array->count; ++i) {
      if (!writeValue(stream, entry, array->elements[i], sizes)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<size_t> MSRPBEncodedSize(const MSRPBMessageTable& table, const MSRPBMessageInfo* info,
                                       MSRPBEncodeSizes& sizes) {
  size_t size = recordSize(table, info, sizes);
  if (size == kUnsized) return std::nullopt;
  return size;
}

namespace {

// The output stream's callback: nanopb's writers hand it each key, length
// and value they encode, most of them a few bytes. nanopb has checked the
// room left (max_size) before.
bool copyToBuffer(pb_ostream_t* stream, const pb_byte_t* bytes, size_t count) {
  auto* at = static_cast<pb_byte_t*>(stream->state);
  stream->state = at + count;
  MSRPBCopyBytes(at, bytes, count);
  return true;
}

}  // namespace

int64_t MSRPBWriteRecord(const MSRPBMessageTable& table, const MSRPBMessageInfo* info, MSRPBEncodeSizes& sizes,
                         size_t size, ns::Data* out) {
  out->assign(size, 0);
  pb_ostream_t stream = pb_ostream_from_buffer(out->data(), size);
  stream.callback = copyToBuffer;
  if (!writeRecord(&stream, table, info, sizes) || stream.bytes_written != size) {
    out->clear();
    return -1;
  }
  return static_cast<int64_t>(size);
}
