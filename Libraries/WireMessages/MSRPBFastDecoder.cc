// Decoding input of the shape this runtime and its peers write (every tag
// known, each value of its field's wire type and range, repeated numbers
// unpacked, a singular sub-message at most once) straight into the records,
// without nanopb's structs, callbacks and field iterators, which cost
// several times the reading itself.
//
// Anything else, and every fault, is left to nanopb's decode
// (MSRPBDecoder.cc), which reads it again from the start: it alone says why
// input fails, in its own words. So this reader must never accept what
// that one refuses, nor read a value differently. It charges the decode
// budget what that one keeps charged (records, arrays, heap strings and
// cells; not the sub-messages that one makes ahead and drops when the
// input lacks them), so what it accepts keeps within the same bound.
//
// Like that one it works per message in two walks: the first checks every
// key and value and counts the repeated elements, the arrays are made at
// their exact sizes, the second stores the values.
#include <cstdlib>
#include <cstring>
#include <new>

#include "Libraries/WireMessages/MSRPBCoderSteps.h"
#include "Libraries/WireMessages/MSRPBFieldRoutines.h"

namespace {

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kDelimited = 2, kFixed32 = 5 };

WireType wireTypeOf(int32_t kind) {
  switch (MSRPBKindType(kind)) {
    case MSRPBKindFloat: return kFixed32;
    case MSRPBKindDouble: return kFixed64;
    case MSRPBKindString:
    case MSRPBKindBytes:
    case MSRPBKindMessage: return kDelimited;
    default: return kVarint;
  }
}

struct Reader {
  const uint8_t* at;
  const uint8_t* end;

  bool varint(uint64_t* value) {
    uint64_t result = 0;
    for (int shift = 0; shift < 64 && at < end; shift += 7) {
      uint8_t byte = *at++;
      // The tenth byte holds the top bit only.
      if (shift == 63 && byte > 1) return false;
      result |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) {
        *value = result;
        return true;
      }
    }
    return false;
  }
  // The length and start of a delimited value, moved past.
  bool delimited(const uint8_t** start, size_t* length) {
    uint64_t size;
    if (!varint(&size) || size > static_cast<uint64_t>(end - at)) return false;
    *start = at;
    *length = static_cast<size_t>(size);
    at += size;
    return true;
  }
  bool fixed(size_t length, uint64_t* value) {
    if (static_cast<size_t>(end - at) < length) return false;
    uint64_t result = 0;
    for (size_t i = 0; i < length; ++i) result |= static_cast<uint64_t>(at[i]) << (8 * i);
    at += length;
    *value = result;
    return true;
  }
};

// A varint as nanopb stores it for the field's type; false for a value
// nanopb refuses or reads otherwise (left to it).
bool inRange(int32_t kind, uint64_t value) {
  switch (MSRPBKindType(kind)) {
    case MSRPBKindBool: return value <= 1;
    case MSRPBKindInt32: {
      auto number = static_cast<int64_t>(value);
      return number >= INT32_MIN && number <= INT32_MAX;
    }
    case MSRPBKindUInt32: return value <= UINT32_MAX;
    default: return true;  // enum (64 bits in the schema), int64, uint64
  }
}

// Reads a string value into the record made for it (a cell, or one of its
// own): in place when it fits, else into a heap buffer.
bool storeString(MSRPBStringField* string, const uint8_t* bytes, size_t length) {
  uint8_t* buffer = MSRPBInlineBytes(string);
  if (length >= string->inlineCapacity) {
    if (!MSRPBDecodeBudget::charge(length + 1)) return false;
    buffer = static_cast<uint8_t*>(std::malloc(length + 1));
    if (!buffer) return false;
  }
  if (length) std::memcpy(buffer, bytes, length);
  buffer[length] = 0;
  string->bytes = buffer;
  string->length = static_cast<uint32_t>(length);
  return true;
}

bool decodeRecord(const MSRPBMessageTable& table, const uint8_t* bytes, size_t length, MSRPBMessageInfo* info,
                  int32_t depth);

// The first walk: every key known and of its field's wire type, every
// value whole and in range, each repeated element counted.
bool countAndCheck(const MSRPBMessageTable& table, const MSRPBLayoutCache& layout, const uint8_t* bytes,
                   size_t length, MSRPBMessageInfo* info) {
  Reader in{bytes, bytes + length};
  uint64_t seen = 0;  // the singular sub-messages met, by index
  while (in.at < in.end) {
    uint64_t key;
    if (!in.varint(&key)) return false;
    uint64_t tag = key >> 3;
    if (tag == 0 || tag >= layout.indexOfTag.size()) return false;
    int32_t index = layout.indexOfTag[tag];
    if (index < 0) return false;
    int32_t kind = table.fields[index].kind;
    if ((key & 7) != wireTypeOf(kind)) return false;  // a packed run among them
    uint64_t value;
    const uint8_t* start;
    size_t size;
    switch (wireTypeOf(kind)) {
      case kVarint:
        if (!in.varint(&value) || !inRange(kind, value)) return false;
        break;
      case kFixed64:
        if (!in.fixed(8, &value)) return false;
        break;
      case kFixed32:
        if (!in.fixed(4, &value)) return false;
        break;
      case kDelimited:
        if (!in.delimited(&start, &size)) return false;
        if (MSRPBKindType(kind) != MSRPBKindMessage && size > MSRPBMaxStringLength) return false;
        break;
    }
    if (kind & MSRPBKindRepeated) {
      auto* array = static_cast<MSRPBRepeatedField*>(info->fields[index]);
      if (array->count == UINT32_MAX) return false;
      ++array->count;
    } else if (MSRPBKindType(kind) == MSRPBKindMessage) {
      // nanopb merges a second one into the first.
      if (index >= 64 || (seen & (uint64_t{1} << index))) return false;
      seen |= uint64_t{1} << index;
    }
  }
  return true;
}

bool makeArrays(const MSRPBMessageTable& table, MSRPBMessageInfo* info) {
  for (int32_t index = 0; index < table.fieldCount; ++index) {
    if (!(table.fields[index].kind & MSRPBKindRepeated)) continue;
    auto* array = static_cast<MSRPBRepeatedField*>(info->fields[index]);
    if (array->count == 0) continue;
    if (!MSRPBDecodeBudget::charge(static_cast<size_t>(array->count) * sizeof(void*))) return false;
    array->elements = static_cast<void**>(std::calloc(array->count, sizeof(void*)));
    if (!array->elements) return false;
  }
  return true;
}

// One element of a repeated field, at the fill position.
bool storeElement(const MSRPBFieldEntry& entry, MSRPBRepeatedField* array, uint64_t number, const uint8_t* start,
                  size_t size, int32_t depth) {
  if (array->fill >= array->count) return false;
  void*& element = array->elements[array->fill];
  switch (MSRPBKindType(entry.kind)) {
    case MSRPBKindMessage: {
      if (depth + 1 > MSRPBMaxNestingDepth) return false;
      if (!MSRPBDecodeBudget::charge(MSRPBRecordBytes(*entry.element))) return false;
      MSRPBMessageInfo* record = MSRPBNewRecord(*entry.element);
      if (!record) return false;
      element = record;  // freed with the array, whatever follows
      if (!decodeRecord(*entry.element, start, size, record, depth + 1)) return false;
      break;
    }
    case MSRPBKindString:
    case MSRPBKindBytes: {
      if (!MSRPBDecodeBudget::charge(sizeof(MSRPBStringField))) return false;
      auto* string = new (std::nothrow) MSRPBStringField;
      if (!string) return false;
      element = string;
      if (!storeString(string, start, size)) return false;
      break;
    }
    case MSRPBKindFloat:
      if (!MSRPBDecodeBudget::charge(sizeof(uint64_t))) return false;
      if (!MSRPBFieldSetFloat(&element, [&] {
            float value;
            uint32_t bits = static_cast<uint32_t>(number);
            std::memcpy(&value, &bits, sizeof(value));
            return value;
          }())) {
        return false;
      }
      break;
    default:  // varints and doubles: all 64 bits in the cell
      if (!MSRPBDecodeBudget::charge(sizeof(uint64_t))) return false;
      if (!MSRPBFieldSetUInt64(&element, number)) return false;
  }
  ++array->fill;
  return true;
}

// The second walk: every value into its slot, cell or element.
bool store(const MSRPBMessageTable& table, const MSRPBLayoutCache& layout, const uint8_t* bytes, size_t length,
           MSRPBMessageInfo* info, int32_t depth) {
  Reader in{bytes, bytes + length};
  while (in.at < in.end) {
    uint64_t key;
    if (!in.varint(&key)) return false;
    int32_t index = layout.indexOfTag[key >> 3];
    const MSRPBFieldEntry& entry = table.fields[index];
    uint64_t number = 0;
    const uint8_t* start = nullptr;
    size_t size = 0;
    bool read = false;
    switch (wireTypeOf(entry.kind)) {
      case kVarint: read = in.varint(&number); break;
      case kFixed64: read = in.fixed(8, &number); break;
      case kFixed32: read = in.fixed(4, &number); break;
      case kDelimited: read = in.delimited(&start, &size); break;
    }
    if (!read) return false;
    if (entry.kind & MSRPBKindRepeated) {
      auto* array = static_cast<MSRPBRepeatedField*>(info->fields[index]);
      if (!storeElement(entry, array, number, start, size, depth)) return false;
      continue;
    }
    switch (MSRPBKindType(entry.kind)) {
      case MSRPBKindMessage: {
        if (!MSRPBDecodeBudget::charge(MSRPBRecordBytes(*entry.element))) return false;
        MSRPBMessageInfo* record = MSRPBNewRecord(*entry.element);
        if (!record) return false;
        info->fields[index] = record;
        if (!decodeRecord(*entry.element, start, size, record, depth + 1)) return false;
        break;
      }
      case MSRPBKindString:
      case MSRPBKindBytes: {
        if (info->fields[index]) break;  // a string keeps its first value
        auto* string = static_cast<MSRPBStringField*>(*MSRPBValueSlot(table, info, index));
        if (!storeString(string, start, size)) {
          info->fields[index] = nullptr;  // the cell holds nothing to free
          return false;
        }
        break;
      }
      case MSRPBKindBool: MSRPBFieldSetBool(MSRPBValueSlot(table, info, index), number != 0); break;
      case MSRPBKindInt32:
      case MSRPBKindUInt32:
      case MSRPBKindEnum:
        MSRPBFieldSetUInt32(MSRPBValueSlot(table, info, index), static_cast<uint32_t>(number));
        break;
      case MSRPBKindFloat: {
        float value;
        uint32_t bits = static_cast<uint32_t>(number);
        std::memcpy(&value, &bits, sizeof(value));
        MSRPBFieldSetFloat(MSRPBValueSlot(table, info, index), value);
        break;
      }
      default:  // int64, uint64, double: the 64 bits
        MSRPBFieldSetUInt64(MSRPBValueSlot(table, info, index), number);
    }
  }
  return true;
}

bool decodeRecord(const MSRPBMessageTable& table, const uint8_t* bytes, size_t length, MSRPBMessageInfo* info,
                  int32_t depth) {
  const MSRPBLayoutCache& layout = MSRPBLayoutOf(table);
  return countAndCheck(table, layout, bytes, length, info) && makeArrays(table, info) &&
         store(table, layout, bytes, length, info, depth);
}

}  // namespace

int MSRPBFastDecodeRecord(const MSRPBMessageTable& table, const uint8_t* bytes, size_t length,
                          MSRPBMessageInfo* info) {
  if (!info || !info->fields) return 0;
  return decodeRecord(table, bytes, length, info, 0) ? 1 : 0;
}
