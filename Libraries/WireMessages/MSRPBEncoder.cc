// Encoding: one walk over the records writes every set value with nanopb's
// writers (varint, string bytes, fixed32, fixed64) and each field's key as
// nanopb encoded it once (MSRPBFieldLayout.h), fields in ascending tag
// order in the output. Repeated numbers are written unpacked, one key per
// element.
//
// The walk writes from the end of the output to its start: last field
// first, and a value before its length and key. A nested message is then
// written before its length is needed, so its length is what the stream
// took for it, and nothing is sized beforehand; sizing first would visit
// every record twice, and the records are scattered over the heap.
//
// The message tables already say where each value is and how it is
// written, so the records are written straight from them: handing the
// values to nanopb's structs first would make nanopb read its packed
// field descriptors again for every field of every message, set or not,
// and size each nested message once more at every level above it.
#include <pb_encode.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Libraries/WireMessages/MSRPBCoderSteps.h"
#include "Libraries/WireMessages/MSRPBTextOutput.h"
#include "Platform/Foundation/Format.h"

namespace {

[[gnu::noinline, gnu::cold]] bool missingArray(const MSRPBMessageTable& table, const MSRPBEncodeField& field) {
  MSRPBPrintCoderText(ns::format("<ERROR> %s Encoder: '%s' should have been allocated\n", table.name,
                                 table.fields[field.index].name));
  return false;
}

bool writeRecord(pb_ostream_t* stream, const MSRPBMessageTable& table, const MSRPBMessageInfo* info);

// Asks for the first lines of the element written next while this one is
// written: elements lie apart on the heap, and the walk would otherwise
// wait for each record's slots in turn. (Asking further ahead was slower.)
inline void prefetchValue(const void* value) {
  if (!value) return;
  const auto* bytes = static_cast<const char*>(value);
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + 64);
  __builtin_prefetch(bytes + 128);
}

// Each writer below writes one value of a field backwards, key included:
// the value, then its length, then the key.

[[gnu::always_inline]] inline bool writeKey(pb_ostream_t* stream, const MSRPBEncodeField& field) {
  return pb_write(stream, field.key, field.keyBytes);
}

[[gnu::always_inline]] inline bool writeBytes(pb_ostream_t* stream, const MSRPBEncodeField& field, const void* value) {
  const auto* string = static_cast<const MSRPBStringField*>(value);
  return pb_write(stream, string->bytes, string->length) && pb_encode_varint(stream, string->length) &&
         writeKey(stream, field);
}

[[gnu::always_inline]] inline bool writeMessage(pb_ostream_t* stream, const MSRPBEncodeField& field,
                                                const void* value) {
  size_t end = stream->bytes_written;
  if (!writeRecord(stream, *field.element, static_cast<const MSRPBMessageInfo*>(value))) return false;
  size_t size = stream->bytes_written - end;
  if (size > UINT32_MAX) PB_RETURN_ERROR(stream, "submessage too large");
  return pb_encode_varint(stream, size) && writeKey(stream, field);
}

// A scalar's cell: the 32-bit kinds hold their value zero-extended in
// the low bytes, a bool in its low byte.
[[gnu::always_inline]] inline bool writeScalar(pb_ostream_t* stream, const MSRPBEncodeField& field,
                                               const void* value) {
  bool written;
  switch (field.writer) {
    case MSRPBWriteFixed32: written = pb_encode_fixed32(stream, value); break;
    case MSRPBWriteFixed64: written = pb_encode_fixed64(stream, value); break;
    case MSRPBWriteBool: written = pb_encode_varint(stream, *static_cast<const uint8_t*>(value) != 0); break;
    case MSRPBWriteInt32: {
      int32_t number;
      std::memcpy(&number, value, sizeof(number));
      written = pb_encode_varint(stream, static_cast<uint64_t>(static_cast<int64_t>(number)));
      break;
    }
    case MSRPBWriteUInt32: {
      uint32_t number;
      std::memcpy(&number, value, sizeof(number));
      written = pb_encode_varint(stream, number);
      break;
    }
    default: {
      uint64_t number;
      std::memcpy(&number, value, sizeof(number));
      written = pb_encode_varint(stream, number);
    }
  }
  return written && writeKey(stream, field);
}

[[gnu::always_inline]] inline bool writeSingular(pb_ostream_t* stream, const MSRPBEncodeField& field,
                                                 const void* value) {
  switch (field.writer) {
    case MSRPBWriteBytes: return writeBytes(stream, field, value);
    case MSRPBWriteMessage: return writeMessage(stream, field, value);
    default: return writeScalar(stream, field, value);
  }
}

// A repeated field's elements from the last, the writer chosen once for
// all of them.
bool writeElements(pb_ostream_t* stream, const MSRPBEncodeField& field, void* const* elements, uint32_t count) {
  switch (field.writer) {
    case MSRPBWriteMessage:
      for (uint32_t i = count; i > 0; --i) {
        if (i > 1) prefetchValue(elements[i - 2]);
        const void* element = elements[i - 1];
        if (!element || !writeMessage(stream, field, element)) return false;
      }
      return true;
    case MSRPBWriteBytes:
      for (uint32_t i = count; i > 0; --i) {
        const void* element = elements[i - 1];
        if (!element || !writeBytes(stream, field, element)) return false;
      }
      return true;
    default:
      for (uint32_t i = count; i > 0; --i) {
        const void* element = elements[i - 1];
        if (!element || !writeScalar(stream, field, element)) return false;
      }
      return true;
  }
}

// The record's fields from the highest tag down.
bool writeRecord(pb_ostream_t* stream, const MSRPBMessageTable& table, const MSRPBMessageInfo* info) {
  const std::vector<MSRPBEncodeField>& order = MSRPBLayoutOf(table).encodeOrder;
  void* const* slots = info->fields;
  for (const MSRPBEncodeField* field = order.data() + order.size(); field != order.data();) {
    --field;
    const void* slot = slots[field->index];
    if (!field->repeated) {
      if (slot && !writeSingular(stream, *field, slot)) return false;
      continue;
    }
    if (!slot) return missingArray(table, *field);
    const auto* array = static_cast<const MSRPBRepeatedField*>(slot);
    if (array->count == 0) continue;
    if (!array->elements || !writeElements(stream, *field, array->elements, array->count)) return false;
  }
  return true;
}

// The output while it is written backwards: the output vector itself,
// filled from its end. It starts at the size the table's last encode
// wrote, which a batch or event encoded again and again meets exactly, so
// the bytes are written once into the one allocation they end in; a
// larger vector is taken when it is full. Buffers of pieces kept apart and
// joined at the end made each large encode allocate and free twice its
// size, which the allocator gave back to the system and took again, page
// by page, every time.
class BackwardBuffer {
 public:
  BackwardBuffer(ns::Data* out, size_t expected) : out_(out) {
    out_->resize(expected < kLeast ? kLeast : expected);
    start_ = out_->data();
    end_ = start_ + out_->size();
    cursor_ = end_;
  }
  BackwardBuffer(const BackwardBuffer&) = delete;
  BackwardBuffer& operator=(const BackwardBuffer&) = delete;

  // nanopb's stream callback: `count` bytes go before those written so far.
  static bool write(pb_ostream_t* stream, const pb_byte_t* bytes, size_t count) {
    auto* buffer = static_cast<BackwardBuffer*>(stream->state);
    uint8_t* cursor = buffer->cursor_;
    if (count > static_cast<size_t>(cursor - buffer->start_)) [[unlikely]] return buffer->grow(bytes, count);
    cursor -= count;
    buffer->cursor_ = cursor;
    // A key, a short length or a small number: most writes are one byte.
    if (count == 1) [[likely]] {
      *cursor = *bytes;
      return true;
    }
    MSRPBCopyBytes(cursor, bytes, count);
    return true;
  }

  // Moves what was written to the vector's start and cuts it there. A
  // vector that came out much larger than its bytes is cut down too.
  void finish() {
    size_t written = static_cast<size_t>(end_ - cursor_);
    if (cursor_ != start_) std::memmove(start_, cursor_, written);
    out_->resize(written);
    if (out_->capacity() > 2 * written + kLeast) out_->shrink_to_fit();
  }

 private:
  static constexpr size_t kLeast = 256;

  // A vector twice as large (or large enough), what was written moved to
  // its end, then the bytes before it. Out of line: it is rare, and inlined
  // it would make every write save registers.
  [[gnu::noinline]] bool grow(const pb_byte_t* bytes, size_t count) {
    size_t written = static_cast<size_t>(end_ - cursor_);
    size_t size = out_->size() * 2;
    if (size < written + count) size = written + count;
    ns::Data larger;
    try {
      larger.resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::memcpy(larger.data() + size - written, cursor_, written);
    out_->swap(larger);
    start_ = out_->data();
    end_ = start_ + size;
    cursor_ = end_ - written - count;
    std::memcpy(cursor_, bytes, count);
    return true;
  }

  ns::Data* out_;
  uint8_t* start_;
  uint8_t* cursor_;
  uint8_t* end_;
};

}  // namespace

int64_t MSRPBEncodeRecord(const MSRPBMessageTable& table, const MSRPBMessageInfo* info, ns::Data* out) {
  std::atomic<size_t>& lastBytes = MSRPBLayoutOf(table).lastEncodedBytes;
  BackwardBuffer buffer(out, lastBytes.load(std::memory_order_relaxed));
  pb_ostream_t stream = pb_ostream_from_buffer(nullptr, SIZE_MAX);
  stream.callback = BackwardBuffer::write;
  stream.state = &buffer;
  if (!writeRecord(&stream, table, info)) {
    out->clear();
    return -1;
  }
  buffer.finish();
  lastBytes.store(stream.bytes_written, std::memory_order_relaxed);
  return static_cast<int64_t>(stream.bytes_written);
}
