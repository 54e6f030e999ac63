// Records: making, freeing and copying them, and the entry points of
// decoding and encoding (the steps are in MSRPBDecoder.cc and
// MSRPBEncoder.cc).
#include <pb_decode.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "Libraries/WireMessages/MSRPBCoderSteps.h"
#include "Libraries/WireMessages/MSRPBFieldRoutines.h"
#include "Libraries/WireMessages/MSRPBRecordBlocks.h"
#include "Libraries/WireMessages/MSRPBTextOutput.h"
#include "Platform/Foundation/Format.h"

namespace {

// Whether `value` is one of the record's cells rather than a heap value.
bool inCells(const MSRPBMessageTable& table, const MSRPBMessageInfo* info, const void* value) {
  auto* start = reinterpret_cast<const char*>(info->fields) + MSRPBCellsStart(table.fieldCount);
  auto* end = reinterpret_cast<const char*>(info->fields) + MSRPBLayoutOf(table).fieldsBytes;
  auto* at = static_cast<const char*>(value);
  return at >= start && at < end;
}

// Empties one field: a singular slot becomes NULL, a repeated record empty.
void freeField(const MSRPBMessageTable& table, MSRPBMessageInfo* info, int32_t index) {
  const MSRPBFieldEntry& entry = table.fields[index];
  void*& slot = info->fields[index];
  if (!slot) return;
  if (!(entry.kind & MSRPBKindRepeated) && MSRPBKindType(entry.kind) != MSRPBKindMessage &&
      inCells(table, info, slot)) {
    if (MSRPBKindType(entry.kind) == MSRPBKindString || MSRPBKindType(entry.kind) == MSRPBKindBytes) {
      MSRPBFieldDeallocString(static_cast<MSRPBStringField*>(slot));
    }
    slot = nullptr;
    return;
  }
  if (entry.kind & MSRPBKindRepeated) {
    auto* array = static_cast<MSRPBRepeatedField*>(slot);
    for (uint32_t i = 0; i < array->count && array->elements; ++i) {
      if (array->elements[i]) MSRPBFreeValue(entry.kind, entry.element, array->elements[i]);
    }
    MSRPBFieldResetArray(array);
  } else if (slot) {
    MSRPBFreeValue(entry.kind, entry.element, slot);
    slot = nullptr;
  }
}

// How a copy treats sub-messages and message elements: copied all the way
// down, or shared with the source (an owner more).
enum class Depth { Deep, TopLevel };

// A new value equal to `value`; NULL when memory runs out.
void* copyValue(int32_t kind, const MSRPBMessageTable* element, const void* value, Depth depth) {
  if (MSRPBKindType(kind) == MSRPBKindMessage && depth == Depth::TopLevel) {
    MSRPBRetainRecord(static_cast<const MSRPBMessageInfo*>(value));
    return const_cast<void*>(value);
  }
  switch (MSRPBKindType(kind)) {
    case MSRPBKindString:
    case MSRPBKindBytes: {
      const auto* string = static_cast<const MSRPBStringField*>(value);
      void* copy = nullptr;
      if (!MSRPBFieldSetString(&copy, string->bytes, string->length)) return nullptr;
      return copy;
    }
    case MSRPBKindMessage: {
      MSRPBMessageInfo* copy = nullptr;
      if (MSRPBTableCopyMessageInfo(*element, &copy, static_cast<const MSRPBMessageInfo*>(value))) return copy;
      MSRPBTableDeallocMessageInfo(*element, copy);
      return nullptr;
    }
    case MSRPBKindFloat: {
      void* cell = std::malloc(sizeof(float));
      if (cell) std::memcpy(cell, value, sizeof(float));
      return cell;
    }
    default: {
      void* cell = std::malloc(sizeof(uint64_t));
      if (cell) std::memcpy(cell, value, sizeof(uint64_t));
      return cell;
    }
  }
}

// Copies one set field of `source` into the empty field of `destination`.
bool copyField(const MSRPBMessageTable& table, MSRPBMessageInfo* destination, const MSRPBMessageInfo* source,
               int32_t index, Depth depth) {
  const MSRPBFieldEntry& entry = table.fields[index];
  const void* value = source->fields[index];
  if (!(entry.kind & MSRPBKindRepeated)) {
    if (!value) return true;
    switch (MSRPBKindType(entry.kind)) {
      case MSRPBKindMessage:
        destination->fields[index] = copyValue(entry.kind, entry.element, value, depth);
        return destination->fields[index] != nullptr;
      case MSRPBKindString:
      case MSRPBKindBytes: {
        const auto* string = static_cast<const MSRPBStringField*>(value);
        return MSRPBFieldSetString(MSRPBValueSlot(table, destination, index), string->bytes, string->length);
      }
      default:
        std::memcpy(*MSRPBValueSlot(table, destination, index), value,
                    MSRPBKindType(entry.kind) == MSRPBKindFloat ? sizeof(float) : sizeof(uint64_t));
        return true;
    }
  }
  const auto* from = static_cast<const MSRPBRepeatedField*>(source->fields[index]);
  auto* to = static_cast<MSRPBRepeatedField*>(destination->fields[index]);
  if (!from || !from->elements || from->count == 0) return true;
  to->elements = static_cast<void**>(std::calloc(from->count, sizeof(void*)));
  if (!to->elements) return false;
  to->count = from->count;
  for (uint32_t i = 0; i < from->count; ++i) {
    if (!from->elements[i]) continue;
    to->elements[i] = copyValue(entry.kind, entry.element, from->elements[i], depth);
    if (!to->elements[i]) return false;
  }
  return true;
}

}  // namespace

void MSRPBFreeValue(int32_t kind, const MSRPBMessageTable* element, void* value) {
  switch (MSRPBKindType(kind)) {
    case MSRPBKindString:
    case MSRPBKindBytes: {
      auto* string = static_cast<MSRPBStringField*>(value);
      MSRPBFieldDeallocString(string);
      delete string;
      break;
    }
    case MSRPBKindMessage:
      MSRPBTableDeallocMessageInfo(*element, static_cast<MSRPBMessageInfo*>(value));
      break;
    default:
      std::free(value);
  }
}

namespace {

// A frame too big for the stack (a bundle's), kept for the thread's next
// one: allocating that much anew makes the allocator first sort every
// small block freed since, such as the last message's strings, and slows
// each allocation after it. Trivially destructible, so a decode while the
// thread ends (after the closer below has run) still finds it.
struct SpareFrame {
  unsigned char* bytes;
  size_t size;
  bool inUse;
  bool closed;  // the thread is ending: frames go to the heap
};
thread_local SpareFrame spareFrame;

struct SpareFrameCloser {
  ~SpareFrameCloser() {
    delete[] spareFrame.bytes;
    spareFrame = {nullptr, 0, false, true};
  }
};
thread_local SpareFrameCloser spareFrameCloser;

// The spare frame when it is free and can hold `bytes`; null otherwise.
unsigned char* takeSpareFrame(size_t bytes) {
  if (spareFrame.inUse || spareFrame.closed) return nullptr;
  if (spareFrame.size < bytes) {
    static_cast<void>(&spareFrameCloser);  // registers the closer
    delete[] spareFrame.bytes;
    spareFrame.bytes = new (std::nothrow) unsigned char[bytes];
    spareFrame.size = spareFrame.bytes ? bytes : 0;
    if (!spareFrame.bytes) return nullptr;
  }
  spareFrame.inUse = true;
  return spareFrame.bytes;
}

}  // namespace

MSRPBCodecFrame::MSRPBCodecFrame(const MSRPBMessageTable& table, const MSRPBLayoutCache& layout) {
  constexpr size_t align = alignof(std::max_align_t);
  size_t structBytes = (table.codecSize + align - 1) / align * align;
  size_t bytes = structBytes + layout.callbackCount * sizeof(MSRPBFieldArg);
  unsigned char* storage = local_;
  if (bytes > sizeof(local_)) {
    // A frame nested in the spare one has its own.
    storage = takeSpareFrame(bytes);
    spare_ = storage != nullptr;
    if (!storage) {
      heap_.reset(new (std::nothrow) unsigned char[bytes]);
      storage = heap_.get();
    }
    if (!storage) return;
  }
  // The arguments are written whole as their callbacks are installed.
  std::memset(storage, 0, table.codecSize);
  codec_ = storage;
  next_ = reinterpret_cast<MSRPBFieldArg*>(storage + structBytes);
  end_ = next_ + layout.callbackCount;
}

MSRPBCodecFrame::~MSRPBCodecFrame() {
  if (spare_) spareFrame.inUse = false;
}

namespace {

// Points the repeated fields' slots at their (zeroed) cells.
void initFields(const MSRPBMessageTable& table, const MSRPBLayoutCache& layout, MSRPBMessageInfo* info) {
  info->name = table.name;
  info->kinds = table.kinds;
  auto* slots = reinterpret_cast<char*>(info->fields);
  for (const MSRPBRepeatedCell& repeated : layout.repeatedCells) info->fields[repeated.index] = slots + repeated.cellOffset;
}

// The record's part before its slots, rounded to the slots' alignment.
constexpr size_t kRecordHead = (sizeof(MSRPBMessageInfo) + alignof(void*) - 1) / alignof(void*) * alignof(void*);

}  // namespace

int MSRPBTableInitMessageInfo(const MSRPBMessageTable& table, MSRPBMessageInfo* info) {
  if (!info) return 0;
  const MSRPBLayoutCache& layout = MSRPBLayoutOf(table);  // a table that does not match its schema stops here
  info->fields = static_cast<void**>(std::calloc(1, layout.fieldsBytes));
  if (!info->fields) return 0;
  initFields(table, layout, info);
  return 1;
}

MSRPBMessageInfo* MSRPBNewRecord(const MSRPBMessageTable& table) {
  const MSRPBLayoutCache& layout = MSRPBLayoutOf(table);
  void* block = MSRPBTakeRecordBlock(kRecordHead + layout.fieldsBytes);
  if (!block) return nullptr;
  auto* info = new (block) MSRPBMessageInfo;
  info->wholeBlock = true;
  info->fields = reinterpret_cast<void**>(static_cast<char*>(block) + kRecordHead);
  initFields(table, layout, info);
  return info;
}

void** MSRPBValueSlot(const MSRPBMessageTable& table, MSRPBMessageInfo* info, int32_t index) {
  void*& slot = info->fields[index];
  if (slot) return &slot;
  const MSRPBLayoutCache& layout = MSRPBLayoutOf(table);
  slot = reinterpret_cast<char*>(info->fields) + layout.cellOffsets[index];
  int32_t type = MSRPBKindType(table.kinds[index]);
  if (type == MSRPBKindString || type == MSRPBKindBytes) MSRPBEmptyStringCell(slot);
  return &slot;
}

int MSRPBTableDeallocMessageField(const MSRPBMessageTable& table, MSRPBMessageInfo* info, int32_t index) {
  if (!info || !info->fields) return 0;
  if (index < 0 || index >= table.fieldCount) {
    MSRPBPrintCoderText(ns::format("<ERROR> %s: Cannot deallocate field %d: Unknown field\n", table.name, index));
    return 0;
  }
  freeField(table, info, index);
  return 1;
}

void MSRPBTableDeallocMessageInfo(const MSRPBMessageTable& table, MSRPBMessageInfo* info) {
  if (!info) return;
  // The owner that lets go last frees; the others' changes made it theirs.
  if (info->owners.load(std::memory_order_acquire) != 1 && info->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  if (info->fields) {
    // What the values hold outside the record; the cells and slots go
    // with it, unemptied.
    const MSRPBLayoutCache& layout = MSRPBLayoutOf(table);
    auto* cells = reinterpret_cast<const char*>(info->fields) + MSRPBCellsStart(table.fieldCount);
    auto* cellsEnd = reinterpret_cast<const char*>(info->fields) + layout.fieldsBytes;
    for (int32_t index = 0; index < table.fieldCount; ++index) {
      void* slot = info->fields[index];
      if (!slot) continue;
      const MSRPBFieldEntry& entry = table.fields[index];
      int32_t type = MSRPBKindType(entry.kind);
      if (entry.kind & MSRPBKindRepeated) {
        auto* array = static_cast<MSRPBRepeatedField*>(slot);
        for (uint32_t i = 0; i < array->count && array->elements; ++i) {
          if (array->elements[i]) MSRPBFreeValue(entry.kind, entry.element, array->elements[i]);
        }
        std::free(array->elements);
      } else if (type != MSRPBKindMessage && slot >= cells && slot < cellsEnd) {
        // The cell goes with the record: only a string's heap buffer is freed.
        if (type == MSRPBKindString || type == MSRPBKindBytes) {
          auto* string = static_cast<MSRPBStringField*>(slot);
          if (!MSRPBHoldsInline(string)) std::free(string->bytes);
        }
      } else {
        MSRPBFreeValue(entry.kind, entry.element, slot);
      }
    }
  }
  if (info->wholeBlock) {
    info->~MSRPBMessageInfo();
    MSRPBReturnRecordBlock(info, kRecordHead + MSRPBLayoutOf(table).fieldsBytes);
    return;
  }
  std::free(info->fields);
  delete info;
}

int MSRPBTableCopyMessageInfo(const MSRPBMessageTable& table, MSRPBMessageInfo** destination,
                              const MSRPBMessageInfo* source) {
  if (!destination || !source || !source->fields) return 0;
  MSRPBTableDeallocMessageInfo(table, *destination);
  *destination = MSRPBNewRecord(table);
  if (!*destination) return 0;
  for (int32_t index = 0; index < table.fieldCount; ++index) {
    if (!copyField(table, *destination, source, index, Depth::Deep)) return 0;
  }
  return 1;
}

void MSRPBRetainRecord(const MSRPBMessageInfo* record) {
  const_cast<MSRPBMessageInfo*>(record)->owners.fetch_add(1, std::memory_order_relaxed);
}

MSRPBMessageInfo* MSRPBTableShareRecord(const MSRPBMessageTable& table, const MSRPBMessageInfo* source) {
  if (!source) return MSRPBTableCopyOfRecord(table, nullptr);
  // A record made from the table holds the table's own name.
  if (source->name != table.name && (!source->name || std::strcmp(source->name, table.name) != 0)) return nullptr;
  MSRPBRetainRecord(source);
  return const_cast<MSRPBMessageInfo*>(source);
}

MSRPBMessageInfo* MSRPBTableWritableRecord(const MSRPBMessageTable& table, MSRPBMessageInfo*& record) {
  if (!record || record->owners.load(std::memory_order_acquire) == 1) return record;
  MSRPBMessageInfo* copy = MSRPBNewRecord(table);
  bool made = copy != nullptr;
  for (int32_t index = 0; made && index < table.fieldCount; ++index) {
    made = copyField(table, copy, record, index, Depth::TopLevel);
  }
  if (!made) {
    MSRPBTableDeallocMessageInfo(table, copy);
    return nullptr;
  }
  MSRPBTableDeallocMessageInfo(table, record);
  record = copy;
  return record;
}

namespace {

// The input stream's callback: nanopb's readers ask it for each byte of a
// key or varint, one at a time, and for fixed values and strings, copied
// here without a library call when short. nanopb has checked the bytes
// left before.
bool copyFromBuffer(pb_istream_t* stream, pb_byte_t* buffer, size_t count) {
  const auto* at = static_cast<const pb_byte_t*>(stream->state);
  stream->state = const_cast<pb_byte_t*>(at + count);
  if (buffer) MSRPBCopyBytes(buffer, at, count);
  return true;
}

}  // namespace

int MSRPBTableDecode(const MSRPBMessageTable& table, const uint8_t* bytes, size_t length, MSRPBMessageInfo* info) {
  if (info && info->fields) {
    for (int32_t index = 0; index < table.fieldCount; ++index) freeField(table, info, index);
  }
  pb_istream_t stream = pb_istream_from_buffer(bytes, length);
  stream.callback = copyFromBuffer;
  MSRPBDecodeBudget budget(length);
  return MSRPBDecodeRecord(table, &stream, info, 0);
}

int64_t MSRPBTableEncode(const MSRPBMessageTable& table, const MSRPBMessageInfo* info, ns::Data* out) {
  out->clear();
  if (!info || !info->fields) return -1;
  return MSRPBEncodeRecord(table, info, out);
}

MSRPBMessageInfo* MSRPBTableCopyOfRecord(const MSRPBMessageTable& table, const MSRPBMessageInfo* source) {
  if (!source) return MSRPBNewRecord(table);
  MSRPBMessageInfo* record = nullptr;
  if (!source->name || std::strcmp(source->name, table.name) != 0) return nullptr;
  if (!MSRPBTableCopyMessageInfo(table, &record, source)) {
    MSRPBTableDeallocMessageInfo(table, record);
    return nullptr;
  }
  return record;
}

MSRPBMessageInfo* MSRPBTableRecordFromBytes(const MSRPBMessageTable& table, const uint8_t* bytes, size_t length) {
  MSRPBMessageInfo* record = MSRPBTableCopyOfRecord(table, nullptr);
  if (!record || length == 0) return record;
  if (!MSRPBTableDecode(table, bytes, length, record)) {
    MSRPBTableDeallocMessageInfo(table, record);
    return nullptr;
  }
  return record;
}
