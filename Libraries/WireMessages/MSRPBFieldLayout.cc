/*
 * Derives, once per message table, where nanopb keeps each field of the message and what a coder
 * needs to read or write it. The descriptor is first walked into a map by tag, and the table is
 * checked against that map in both directions. Only a table that passes goes on to offsets, cells,
 * decode steps and encoded keys, which end up in the table's own cache. A singular sub-message has
 * its table's layout built on the way, so a build recurses down the static nesting.
 */
#include "Libraries/WireMessages/MSRPBFieldLayout.h"

#include <pb.h>
#include <pb_common.h>
#include <pb_encode.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>

#include "Libraries/WireMessages/MSRPBCoderSteps.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Format.h"

namespace {

struct SchemaField {
  pb_type_t type = 0;
  uint32_t dataOffset = 0;
  uint32_t presenceOffset = 0;
  uint32_t dataSize = 0;
  const pb_msgdesc_t* submessage = nullptr;
};

// nanopb's value type and static size for each type bit. Enums are uint64
// in the schema: five bytes for -1 out, a peer's ten bytes in.
struct ExpectedType {
  int32_t kind;
  pb_type_t ltype;
  uint32_t size;
};
// A size of 0 is not compared with the schema: strings and bytes must be callback fields, and a
// message is matched by its descriptor instead.
constexpr ExpectedType kExpectedTypes[] = {
    {MSRPBKindBool, PB_LTYPE_BOOL, 1},        {MSRPBKindEnum, PB_LTYPE_UVARINT, 8},
    {MSRPBKindInt32, PB_LTYPE_VARINT, 4},     {MSRPBKindUInt32, PB_LTYPE_UVARINT, 4},
    {MSRPBKindInt64, PB_LTYPE_VARINT, 8},     {MSRPBKindUInt64, PB_LTYPE_UVARINT, 8},
    {MSRPBKindFloat, PB_LTYPE_FIXED32, 4},    {MSRPBKindDouble, PB_LTYPE_FIXED64, 8},
    {MSRPBKindString, PB_LTYPE_STRING, 0},    {MSRPBKindBytes, PB_LTYPE_BYTES, 0},
    {MSRPBKindMessage, PB_LTYPE_SUBMESSAGE, 0},
};

const ExpectedType* expectedType(int32_t kind) {
  for (const auto& expected : kExpectedTypes) {
    // A kind whose type part equals no row ends in null, which checkField refuses.
    if (MSRPBKindType(kind) == expected.kind) return &expected;
  }
  return nullptr;
}

std::map<uint32_t, SchemaField> schemaFields(const MSRPBMessageTable& table, std::vector<uint64_t>& scratch) {
  std::map<uint32_t, SchemaField> fields;
  // The iterator yields addresses inside a struct, so it is given a zeroed buffer and the base is
  // subtracted to get offsets. Whole uint64_t words keep the buffer aligned, and the extra word
  // covers the remainder: a codecSize of 20 gives 20 / 8 + 1 = 3 words, 24 bytes.
  scratch.assign(table.codecSize / sizeof(uint64_t) + 1, 0);
  auto* base = reinterpret_cast<char*>(scratch.data());
  pb_field_iter_t iter;
  // False means the descriptor has no fields. The map stays empty, and an index in the table then
  // fails as having no such tag.
  if (!pb_field_iter_begin(&iter, table.descriptor, base)) return fields;
  do {
    SchemaField field;
    field.type = iter.type;
    field.dataOffset = static_cast<uint32_t>(static_cast<char*>(iter.pData) - base);
    // A null pSize means the struct keeps no presence flag for the field, which is recorded as 0.
    field.presenceOffset = iter.pSize ? static_cast<uint32_t>(static_cast<char*>(iter.pSize) - base) : 0;
    field.dataSize = iter.data_size;
    field.submessage = iter.submsg_desc;
    fields[iter.tag] = field;
  } while (pb_field_iter_next(&iter));
  return fields;
}

// Empty when index `index` matches its schema field; else why not.
std::string checkField(const MSRPBMessageTable& table, int32_t index, const SchemaField* schema) {
  const MSRPBFieldEntry& entry = table.fields[index];
  auto at = [&](const std::string& why) {
    return ns::format("%s index %d (tag %u): %s", table.name, index, entry.tag, why.c_str());
  };
  // Comes first because everything after it reads through the pointer; check passes null for a tag
  // the schema lacks.
  if (!schema) return at("no such tag in the schema");
  if (table.kinds[index] != entry.kind) return at("kind list differs from the field table");
  int32_t label = entry.kind & MSRPBKindLabelMask;
  const ExpectedType* type = expectedType(entry.kind);
  // The label bits must equal one of the two labels exactly, so a kind that combines both is
  // refused here.
  if ((label != MSRPBKindSingular && label != MSRPBKindRepeated) || !type) return at("not one label and one type");
  if (PB_LTYPE(schema->type) != type->ltype) return at("schema type differs");
  bool repeated = label == MSRPBKindRepeated;
  if (PB_HTYPE(schema->type) != (repeated ? PB_HTYPE_REPEATED : PB_HTYPE_OPTIONAL)) return at("schema label differs");
  // Values with no fixed size have to pass through callbacks. A repeated int32 or a singular
  // string must be a callback field, while a singular int32 must be static with a data size of 4.
  bool variable = repeated || type->kind == MSRPBKindString || type->kind == MSRPBKindBytes;
  if (PB_ATYPE(schema->type) != (variable ? PB_ATYPE_CALLBACK : PB_ATYPE_STATIC)) {
    return at(variable ? "must be a callback field" : "must be a static field");
  }
  if (!variable && type->kind != MSRPBKindMessage && schema->dataSize != type->size) return at("value size differs");
  if (type->kind == MSRPBKindMessage) {
    if (!entry.element) return at("message field without an element table");
    // Descriptors are compared by address, so the element table must point at the very descriptor
    // that nanopb's field refers to.
    if (entry.element->descriptor != schema->submessage) {
      return at(ns::format("element table %s is not the field's message", entry.element->name));
    }
  } else if (entry.element) {
    return at("element table on a field that holds no message");
  }
  if (repeated && !entry.name) return at("repeated field without a name");
  return {};
}

std::string check(const MSRPBMessageTable& table, std::map<uint32_t, SchemaField>* schemaOut) {
  std::vector<uint64_t> scratch;
  std::map<uint32_t, SchemaField> schema = schemaFields(table, scratch);
  std::map<uint32_t, int32_t> indexOfTag;
  for (int32_t index = 0; index < table.fieldCount; ++index) {
    auto found = schema.find(table.fields[index].tag);
    std::string why = checkField(table, index, found == schema.end() ? nullptr : &found->second);
    if (!why.empty()) return why;
    // Two indexes for one tag would both claim the same struct member and write the same key;
    // emplace reports the second one by failing to insert.
    if (!indexOfTag.emplace(table.fields[index].tag, index).second) {
      return ns::format("%s: tag %u has two indexes", table.name, table.fields[index].tag);
    }
  }
  // The other direction: a schema tag without an index passes if it is a callback field or a
  // static optional one. A static required field is refused, because nanopb fails a decode in
  // which it is missing.
  for (const auto& [tag, field] : schema) {
    if (indexOfTag.count(tag)) continue;
    bool readAndDropped = PB_ATYPE(field.type) == PB_ATYPE_CALLBACK ||
                          (PB_ATYPE(field.type) == PB_ATYPE_STATIC && PB_HTYPE(field.type) == PB_HTYPE_OPTIONAL);
    if (!readAndDropped) return ns::format("%s: schema tag %u has no index and cannot be dropped", table.name, tag);
  }
  if (schemaOut) *schemaOut = std::move(schema);
  return {};
}

// The label plays no part, so a repeated int32 gets the varint type of its single elements and not
// the length-delimited type of a packed run.
pb_wire_type_t wireTypeOf(int32_t kind) {
  switch (MSRPBKindType(kind)) {
    case MSRPBKindFloat: return PB_WT_32BIT;
    case MSRPBKindDouble: return PB_WT_64BIT;
    case MSRPBKindString:
    case MSRPBKindBytes:
    case MSRPBKindMessage: return PB_WT_STRING;
    default: return PB_WT_VARINT;
  }
}

MSRPBValueWriter valueWriterOf(int32_t kind) {
  switch (MSRPBKindType(kind)) {
    case MSRPBKindBool: return MSRPBWriteBool;
    case MSRPBKindInt32: return MSRPBWriteInt32;
    case MSRPBKindUInt32:
    case MSRPBKindEnum: return MSRPBWriteUInt32;
    case MSRPBKindFloat: return MSRPBWriteFixed32;
    case MSRPBKindDouble: return MSRPBWriteFixed64;
    case MSRPBKindString:
    case MSRPBKindBytes: return MSRPBWriteBytes;
    case MSRPBKindMessage: return MSRPBWriteMessage;
    // Reached by int64 and uint64, whose 64 bits go out as they are.
    default: return MSRPBWriteVarint64;
  }
}

// The field as encoding meets it; its key encoded by nanopb.
MSRPBEncodeField encodeField(const MSRPBMessageTable& table, int32_t index) {
  const MSRPBFieldEntry& entry = table.fields[index];
  MSRPBEncodeField field;
  field.index = index;
  field.kind = entry.kind;
  field.tag = entry.tag;
  field.writer = valueWriterOf(entry.kind);
  field.repeated = (entry.kind & MSRPBKindRepeated) != 0;
  field.element = entry.element;
  // The stream is bounded by the key array, so a key that needs more room fails instead of
  // overrunning it. Tag 16 on a string gives 16 * 8 + 2 = 130, written as the two bytes 0x82 0x01.
  pb_ostream_t key = pb_ostream_from_buffer(field.key, sizeof(field.key));
  if (!pb_encode_tag(&key, wireTypeOf(entry.kind), entry.tag)) {
    throw ns::Exception("MSRPBMessageTable", ns::format("%s: tag %u cannot be encoded", table.name, entry.tag));
  }
  field.keyBytes = static_cast<uint8_t>(key.bytes_written);
  return field;
}

void build(const MSRPBMessageTable& table, MSRPBLayoutCache* cache) {
  std::map<uint32_t, SchemaField> schema;
  std::string why = check(table, &schema);
  // An exception leaves the once flag unset, so the next request for this layout runs the build
  // again. It also guarantees that the lookups by tag below find their entry.
  if (!why.empty()) throw ns::Exception("MSRPBMessageTable", why);
  std::vector<MSRPBFieldLayout> fields(table.fieldCount);
  uint32_t callbackCount = 0;
  for (int32_t index = 0; index < table.fieldCount; ++index) {
    const MSRPBFieldEntry& entry = table.fields[index];
    const SchemaField& field = schema.at(entry.tag);
    MSRPBFieldLayout& layout = fields[index];
    layout.dataOffset = field.dataOffset;
    layout.presenceOffset = field.presenceOffset;
    layout.dataSize = field.dataSize;
    layout.callback = PB_ATYPE(field.type) == PB_ATYPE_CALLBACK;
    if (layout.callback) {
      ++callbackCount;
    } else if (entry.kind & MSRPBKindMessage) {
      // A static sub-message never contains itself, so this ends.
      const MSRPBLayoutCache& nested = MSRPBLayoutOf(*entry.element);
      // The nested count is already a total over its own depth, so it is added once: two callback
      // fields here and a sub-message with three make five.
      callbackCount += nested.callbackCount;
    }
  }
  std::vector<uint32_t> cellOffsets(table.fieldCount, kNoCell);
  size_t cellBytes = 0;
  for (int32_t index = 0; index < table.fieldCount; ++index) {
    int32_t kind = table.fields[index].kind;
    // Scalars take one 8-byte cell whatever their type, including bool and float.
    size_t size = sizeof(uint64_t);
    if (kind & MSRPBKindRepeated) {
      size = sizeof(MSRPBRepeatedField);
    } else if (MSRPBKindType(kind) == MSRPBKindMessage) {
      // A singular sub-message has no cell here and keeps kNoCell.
      continue;
    } else if (MSRPBKindType(kind) == MSRPBKindString || MSRPBKindType(kind) == MSRPBKindBytes) {
      size = sizeof(MSRPBStringField) + kInlineStringBytes;
    }
    cellOffsets[index] = static_cast<uint32_t>(MSRPBCellsStart(table.fieldCount) + cellBytes);
    // Rounds up to a multiple of 8 so that the next cell stays aligned: 20 bytes become 24. With
    // three scalar fields and 8-byte pointers the cells lie at 24, 32 and 40, and fieldsBytes is
    // 48.
    cellBytes += (size + alignof(uint64_t) - 1) / alignof(uint64_t) * alignof(uint64_t);
  }
  std::vector<MSRPBDecodeStep> decodeSetup, decodeAssign;
  std::vector<MSRPBRepeatedCell> repeatedCells;
  for (int32_t index = 0; index < table.fieldCount; ++index) {
    const MSRPBFieldEntry& entry = table.fields[index];
    uint32_t cellOffset = cellOffsets[index];
    MSRPBDecodeStep step;
    step.index = index;
    step.type = MSRPBKindType(entry.kind);
    step.dataOffset = fields[index].dataOffset;
    step.presenceOffset = fields[index].presenceOffset;
    step.cellOffset = cellOffset;
    step.callback = fields[index].callback;
    step.decode = step.callback ? MSRPBDecoderFor(entry.kind) : nullptr;
    step.element = entry.element;
    // A singular sub-message is static and so joins both lists, a callback field only the setup,
    // and a singular scalar only the assignment.
    if (step.callback || step.type == MSRPBKindMessage) decodeSetup.push_back(step);
    if (!step.callback) decodeAssign.push_back(step);
    if (entry.kind & MSRPBKindRepeated) repeatedCells.push_back({index, cellOffset});
  }
  std::vector<int32_t> tagOrder(table.fieldCount);
  for (int32_t index = 0; index < table.fieldCount; ++index) tagOrder[index] = index;
  // The check has ruled out duplicate tags, so the order is unambiguous: indexes 0, 1, 2 with tags
  // 5, 1, 3 sort to 1, 2, 0.
  std::sort(tagOrder.begin(), tagOrder.end(),
            [&](int32_t a, int32_t b) { return table.fields[a].tag < table.fields[b].tag; });
  cache->fields = std::move(fields);
  std::vector<MSRPBEncodeField> encodeOrder;
  for (int32_t index : tagOrder) encodeOrder.push_back(encodeField(table, index));
  cache->tagOrder = std::move(tagOrder);
  cache->encodeOrder = std::move(encodeOrder);
  cache->callbackCount = callbackCount;
  cache->decodeSetup = std::move(decodeSetup);
  cache->decodeAssign = std::move(decodeAssign);
  cache->repeatedCells = std::move(repeatedCells);
  cache->cellOffsets = std::move(cellOffsets);
  cache->fieldsBytes = MSRPBCellsStart(table.fieldCount) + cellBytes;
  // Must stay last. A thread whose acquire load in MSRPBLayoutOf sees true skips the once flag and
  // relies on this release store to make all the writes above visible.
  cache->built.store(true, std::memory_order_release);
}

}  // namespace

// Concurrent first callers wait in call_once until one build ends. Each table has its own flag, so
// building a nested table from inside build does not wait on the outer one.
const MSRPBLayoutCache& MSRPBBuildLayout(const MSRPBMessageTable& table) {
  std::call_once(table.layout->once, build, std::cref(table), table.layout);
  return *table.layout;
}

// Runs the same check as a build but neither throws nor touches the cache; an empty text means the
// table matches.
std::string MSRPBCheckMessageTable(const MSRPBMessageTable& table) { return check(table, nullptr); }
