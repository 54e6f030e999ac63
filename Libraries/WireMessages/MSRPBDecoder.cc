// Decoding: nanopb reads the static fields into its struct and hands every
// string and repeated value to the callbacks below, which write straight
// into the record, in one pass over the input.
//
// Each element is appended to its repeated record as it is met; the
// element array grows by doubling (its allocated length kept in `fill`
// while decoding), so reading the input once more only to count the
// elements first would cost more than the few reallocations it saves.
// Strings are stored when first met: a string field's later values are
// skipped, so the first value stays.
#include <pb_decode.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "Libraries/WireMessages/MSRPBCoderSteps.h"
#include "Libraries/WireMessages/MSRPBFieldRoutines.h"
#include "Libraries/WireMessages/MSRPBTextOutput.h"
#include "Platform/Foundation/Format.h"

namespace {

constexpr const char* kTooDeep = "nested deeper than the nesting limit";
constexpr const char* kTooMuchMemory = "decoded message outgrows its input's memory bound";

thread_local MSRPBDecodeBudget* runningBudget = nullptr;

// What a fresh record of the table takes: its slots and their cells (the
// most a field can hold besides heap strings and arrays, charged apart).
size_t recordBytes(const MSRPBMessageTable& table) {
  return sizeof(MSRPBMessageInfo) + MSRPBLayoutOf(table).fieldsBytes;
}

// What the singular sub-messages made ahead below a record of `table`
// took, at every depth.
size_t subRecordBytes(const MSRPBMessageTable& table) {
  size_t bytes = 0;
  for (int32_t index = 0; index < table.fieldCount; ++index) {
    const MSRPBFieldEntry& entry = table.fields[index];
    if ((entry.kind & MSRPBKindRepeated) || MSRPBKindType(entry.kind) != MSRPBKindMessage) continue;
    bytes += recordBytes(*entry.element) + subRecordBytes(*entry.element);
  }
  return bytes;
}

bool chargeOrFail(pb_istream_t* stream, size_t bytes) {
  if (MSRPBDecodeBudget::charge(bytes)) return true;
  if (stream) PB_SET_ERROR(stream, kTooMuchMemory);
  return false;
}

void printFailure(const char* name, const char* why) {
  MSRPBPrintCoderText(ns::format("<ERROR> %s decoder failed: %s\n", name, why));
}

template <class T>
T readAs(const unsigned char* value) {
  T number;
  std::memcpy(&number, value, sizeof(number));
  return number;
}

template <class T>
void setCell(void* cell, T value) {
  std::memcpy(cell, &value, sizeof(value));
}

MSRPBRepeatedField* repeatedOf(const MSRPBFieldArg* arg) {
  return static_cast<MSRPBRepeatedField*>(arg->info->fields[arg->index]);
}

// A new empty slot at the end of the array, its growth charged to the
// budget; null (the stream's error set) when it cannot be had. The slot
// counts at once, so whatever it comes to hold is freed with the array.
void** appendElement(pb_istream_t* stream, MSRPBRepeatedField* array) {
  if (array->count == array->fill) {
    if (array->fill == UINT32_MAX) {
      PB_SET_ERROR(stream, "too many elements");
      return nullptr;
    }
    // Eight at first: most arrays of a measurement message, such as an
    // event's parameters, are short.
    uint32_t capacity = array->fill < 8 ? 8 : (array->fill > UINT32_MAX / 2 ? UINT32_MAX : array->fill * 2);
    if (!chargeOrFail(stream, static_cast<size_t>(capacity - array->fill) * sizeof(void*))) return nullptr;
    auto* grown = static_cast<void**>(std::realloc(array->elements, capacity * sizeof(void*)));
    if (!grown) {
      PB_SET_ERROR(stream, "out of memory");
      return nullptr;
    }
    array->elements = grown;
    array->fill = capacity;
  }
  void** slot = &array->elements[array->count++];
  *slot = nullptr;
  return slot;
}

// Installs the callbacks of the message's callback fields, and of its
// singular sub-messages, whose fresh records the struct's callbacks write
// into (dropped again when the input has no such sub-message).
bool setDecodeCallbacks(const MSRPBMessageTable& table, MSRPBMessageInfo* info, unsigned char* codec,
                        MSRPBCodecFrame& frame, int32_t depth) {
  const MSRPBLayoutCache& layout = MSRPBLayoutOf(table);
  for (const MSRPBDecodeStep& step : layout.decodeSetup) {
    if (step.callback) {
      MSRPBFieldArg* arg = frame.nextArg();
      if (!arg) return false;
      *arg = {&table, info, step.index, depth, step.cellOffset};
      auto* callback = reinterpret_cast<pb_callback_t*>(codec + step.dataOffset);
      callback->funcs.decode = step.decode;
      callback->arg = arg;
    } else {  // a singular sub-message
      if (!chargeOrFail(nullptr, recordBytes(*step.element))) return false;
      MSRPBMessageInfo* nested = MSRPBNewRecord(*step.element);
      if (!nested) return false;
      info->fields[step.index] = nested;
      if (!setDecodeCallbacks(*step.element, nested, codec + step.dataOffset, frame, depth + 1)) return false;
    }
  }
  return true;
}

// Whether every repeated field has its record (printed when one lacks it).
bool hasRepeatedRecords(const MSRPBMessageTable& table, const MSRPBMessageInfo* info) {
  for (int32_t index = 0; index < table.fieldCount; ++index) {
    const MSRPBFieldEntry& entry = table.fields[index];
    if ((entry.kind & MSRPBKindRepeated) && !info->fields[index]) {
      MSRPBPrintCoderText(
          ns::format("<ERROR> Cannot allocate %s arrays. Missing params field (%s)\n", table.name, entry.name));
      return false;
    }
  }
  return true;
}

// Copies the present static values into cells; a singular sub-message the
// input did not hold loses its fresh record.
bool assignDecodedFields(const MSRPBMessageTable& table, MSRPBMessageInfo* info, const unsigned char* codec) {
  const MSRPBLayoutCache& layout = MSRPBLayoutOf(table);
  auto* slots = reinterpret_cast<char*>(info->fields);
  for (const MSRPBDecodeStep& step : layout.decodeAssign) {
    void*& slot = info->fields[step.index];
    bool present = *reinterpret_cast<const bool*>(codec + step.presenceOffset);
    const unsigned char* value = codec + step.dataOffset;
    if (step.type == MSRPBKindMessage) {
      auto* nested = static_cast<MSRPBMessageInfo*>(slot);
      if (!present) {
        // All of it goes, the sub-messages made ahead below it too: the
        // budget bounds what a decode keeps.
        MSRPBDecodeBudget::refund(recordBytes(*step.element) + subRecordBytes(*step.element));
        MSRPBTableDeallocMessageInfo(*step.element, nested);
        slot = nullptr;
      } else if (!assignDecodedFields(*step.element, nested, value)) {
        return false;
      }
      continue;
    }
    if (!present) continue;
    // A fresh record's slot is empty: the value goes to the field's cell.
    if (!slot) slot = slots + step.cellOffset;
    switch (step.type) {
      case MSRPBKindBool: setCell<uint64_t>(slot, *reinterpret_cast<const bool*>(value) ? 1 : 0); break;
      case MSRPBKindInt32:
      case MSRPBKindUInt32: setCell<uint64_t>(slot, readAs<uint32_t>(value)); break;
      // An enum is a uint64 on the wire: the low 32 bits are the value.
      case MSRPBKindEnum: setCell<uint64_t>(slot, static_cast<uint32_t>(readAs<uint64_t>(value))); break;
      case MSRPBKindFloat: setCell<float>(slot, readAs<float>(value)); break;
      case MSRPBKindDouble: setCell<double>(slot, readAs<double>(value)); break;
      default: setCell<uint64_t>(slot, readAs<uint64_t>(value));  // int64, uint64
    }
  }
  return true;
}

int assignOrFail(const MSRPBMessageTable& table, MSRPBMessageInfo* info, const unsigned char* codec) {
  if (assignDecodedFields(table, info, codec)) return 1;
  printFailure(table.name, "out of memory");
  return 0;
}

bool runPass(const MSRPBMessageTable& table, pb_istream_t* stream, unsigned char* codec) {
  if (pb_decode_ex(stream, table.descriptor, codec, PB_DECODE_NOINIT)) return true;
  printFailure(table.name, PB_GET_ERROR(stream));
  return false;
}

}  // namespace

MSRPBDecodeBudget::MSRPBDecodeBudget(size_t inputLength)
    : left_(MSRPBDecodeBaseBytes + inputLength * MSRPBDecodeBytesPerInputByte), outer_(runningBudget) {
  runningBudget = this;
}

MSRPBDecodeBudget::~MSRPBDecodeBudget() { runningBudget = outer_; }

bool MSRPBDecodeBudget::charge(size_t bytes) {
  MSRPBDecodeBudget* budget = runningBudget;
  if (!budget) return true;
  if (bytes > budget->left_) {
    budget->left_ = 0;
    return false;
  }
  budget->left_ -= bytes;
  return true;
}

void MSRPBDecodeBudget::refund(size_t bytes) {
  if (runningBudget) runningBudget->left_ += bytes;
}

int MSRPBDecodeRecord(const MSRPBMessageTable& table, pb_istream_t* stream, MSRPBMessageInfo* info, int32_t depth) {
  if (!info || !info->fields) {
    printFailure(table.name, "message_info is NULL");
    return 0;
  }
  // The records below it are fresh; a caller's record may lack a repeated
  // record, which the elements would be appended to.
  if (depth == 0 && !hasRepeatedRecords(table, info)) {
    printFailure(table.name, "Unable to allocate arrays");
    return 0;
  }
  const MSRPBLayoutCache& layout = MSRPBLayoutOf(table);
  MSRPBCodecFrame frame(table, layout);
  if (!frame.valid() || !setDecodeCallbacks(table, info, frame.codec(), frame, depth)) {
    printFailure(table.name, "Unable to set decoders");
    return 0;
  }
  if (!runPass(table, stream, frame.codec())) return 0;
  return assignOrFail(table, info, frame.codec());
}

namespace {

// Reads the rest of the stream into the empty string record: into its
// cell's buffer when it fits, else a heap buffer. False (the record left
// without bytes) when it cannot be read.
bool readStringInto(pb_istream_t* stream, MSRPBStringField* string) {
  size_t length = stream->bytes_left;
  if (length > UINT32_MAX) return false;
  uint8_t* bytes = MSRPBInlineBytes(string);
  if (length >= string->inlineCapacity) {
    if (!chargeOrFail(stream, length + 1)) return false;
    bytes = static_cast<uint8_t*>(std::malloc(length + 1));
    if (!bytes) return false;
  }
  if (!pb_read(stream, bytes, length)) {
    if (bytes != MSRPBInlineBytes(string)) std::free(bytes);
    return false;
  }
  bytes[length] = 0;
  string->bytes = bytes;
  string->length = static_cast<uint32_t>(length);
  return true;
}

// The rest of the stream as a new string record; null when it cannot be
// read.
MSRPBStringField* readString(pb_istream_t* stream) {
  if (!chargeOrFail(stream, sizeof(MSRPBStringField))) return nullptr;
  auto* string = new (std::nothrow) MSRPBStringField;
  if (string && !readStringInto(stream, string)) {
    delete string;
    return nullptr;
  }
  return string;
}

// One number of a repeated field, appended. The codec calls once per
// value, and with an empty stream for an empty packed run, which holds no
// value.
template <class T>
bool decodeNumberElement(pb_istream_t* stream, void** arg, bool (*read)(pb_istream_t*, T*),
                         int (*store)(void**, T)) {
  if (stream->bytes_left == 0) return true;
  MSRPBRepeatedField* array = repeatedOf(static_cast<MSRPBFieldArg*>(*arg));
  T value;
  if (!read(stream, &value)) return false;
  if (!chargeOrFail(stream, sizeof(uint64_t))) return false;
  void** element = appendElement(stream, array);
  return element && store(element, value);
}

bool readVarint(pb_istream_t* stream, uint64_t* value) { return pb_decode_varint(stream, value); }
bool readFloat(pb_istream_t* stream, float* value) { return pb_decode_fixed32(stream, value); }
bool readDouble(pb_istream_t* stream, double* value) { return pb_decode_fixed64(stream, value); }

}  // namespace

MSRPBDecodeFn MSRPBDecoderFor(int32_t kind) {
  if (!(kind & MSRPBKindRepeated)) return MSRPBDecodeString;
  switch (MSRPBKindType(kind)) {
    case MSRPBKindString:
    case MSRPBKindBytes: return MSRPBDecodeStringElement;
    case MSRPBKindMessage: return MSRPBDecodeMessageElement;
    case MSRPBKindFloat: return MSRPBDecodeFloatElement;
    case MSRPBKindDouble: return MSRPBDecodeDoubleElement;
    default: return MSRPBDecodeUInt64Element;
  }
}

bool MSRPBDecodeString(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* field = static_cast<MSRPBFieldArg*>(*arg);
  void*& slot = field->info->fields[field->index];
  if (auto* string = static_cast<MSRPBStringField*>(slot)) {
    if (string->bytes) return pb_read(stream, nullptr, stream->bytes_left);
    MSRPBLogText("<ERROR> String decoder failed: string data is NULL");
    return false;
  }
  if (stream->bytes_left > MSRPBMaxStringLength) {
    MSRPBLogText(ns::format("Unable to process proto stream. Buffer is too big. %zu > %d", stream->bytes_left,
                            static_cast<int>(MSRPBMaxStringLength)));
    return false;
  }
  // The slot is empty: the string record is the field's cell.
  slot = reinterpret_cast<char*>(field->info->fields) + field->cellOffset;
  MSRPBStringField* string = MSRPBEmptyStringCell(slot);
  if (readStringInto(stream, string)) return true;
  slot = nullptr;  // the cell holds nothing to free
  return false;
}

bool MSRPBDecodeStringElement(pb_istream_t* stream, const pb_field_t*, void** arg) {
  // The same bound as a singular string's.
  if (stream->bytes_left > MSRPBMaxStringLength) {
    MSRPBLogText(ns::format("Unable to process proto stream. Buffer is too big. %zu > %d", stream->bytes_left,
                            static_cast<int>(MSRPBMaxStringLength)));
    return false;
  }
  void** element = appendElement(stream, repeatedOf(static_cast<MSRPBFieldArg*>(*arg)));
  return element && (*element = readString(stream)) != nullptr;
}

bool MSRPBDecodeUInt64Element(pb_istream_t* stream, const pb_field_t*, void** arg) {
  return decodeNumberElement<uint64_t>(stream, arg, readVarint, MSRPBFieldSetUInt64);
}

bool MSRPBDecodeFloatElement(pb_istream_t* stream, const pb_field_t*, void** arg) {
  return decodeNumberElement<float>(stream, arg, readFloat, MSRPBFieldSetFloat);
}

bool MSRPBDecodeDoubleElement(pb_istream_t* stream, const pb_field_t*, void** arg) {
  return decodeNumberElement<double>(stream, arg, readDouble, MSRPBFieldSetDouble);
}

bool MSRPBDecodeMessageElement(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* field = static_cast<MSRPBFieldArg*>(*arg);
  if (!field) {
    printFailure("(null)", "Invalid arg parameter");
    return false;
  }
  const MSRPBMessageTable& element = *field->table->fields[field->index].element;
  int32_t depth = field->depth + 1;
  if (depth > MSRPBMaxNestingDepth) {
    PB_SET_ERROR(stream, kTooDeep);
    printFailure(element.name, kTooDeep);
    return false;
  }
  void** slot = appendElement(stream, repeatedOf(field));
  if (!slot) return false;
  if (!chargeOrFail(stream, recordBytes(element))) {
    printFailure(element.name, kTooMuchMemory);
    return false;
  }
  MSRPBMessageInfo* record = MSRPBNewRecord(element);
  if (!record) {
    printFailure(element.name, "Unable to initialize MessageInfo");
    return false;
  }
  *slot = record;  // freed with the array, whatever follows
  if (!MSRPBDecodeRecord(element, stream, record, depth)) {
    printFailure(element.name, ns::format("Unable to decode repeated %s", element.name).c_str());
    return false;
  }
  return true;
}
