// The coder's steps: decoding between the message records and nanopb's
// structs with the stream callbacks nanopb calls for callback fields, and
// encoding the records with nanopb's writers. Internal to the runtime: the
// rest of the code uses MSRPBMessageTable.h.
//
// Every stream the coder reads is a memory buffer (nanopb's substreams of
// one are too); a message is read in one pass, its repeated fields' element
// arrays growing as elements are met.
#pragma once

#include <pb.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Libraries/WireMessages/MSRPBFieldLayout.h"
#include "Libraries/WireMessages/MSRPBMessageTable.h"

// What a decode callback's argument points to: field `index` of `info`, a
// record of `table` lying `depth` levels below the outermost message.
struct MSRPBFieldArg {
  const MSRPBMessageTable* table;
  MSRPBMessageInfo* info;
  int32_t index;
  int32_t depth;
  uint32_t cellOffset;  // of the field's cell from the record's slots
};

// A zeroed nanopb struct of one message and the arguments of its callback
// fields (its own and its singular sub-messages'): on the stack when small.
class MSRPBCodecFrame {
 public:
  MSRPBCodecFrame(const MSRPBMessageTable& table, const MSRPBLayoutCache& layout);
  ~MSRPBCodecFrame();
  MSRPBCodecFrame(const MSRPBCodecFrame&) = delete;
  MSRPBCodecFrame& operator=(const MSRPBCodecFrame&) = delete;

  bool valid() const { return codec_ != nullptr; }
  unsigned char* codec() const { return codec_; }
  MSRPBFieldArg* nextArg() { return next_ < end_ ? next_++ : nullptr; }

 private:
  alignas(std::max_align_t) unsigned char local_[512];
  std::unique_ptr<unsigned char[]> heap_;
  bool spare_ = false;  // the storage is the thread's spare frame
  unsigned char* codec_ = nullptr;
  MSRPBFieldArg* next_ = nullptr;
  MSRPBFieldArg* end_ = nullptr;
};

// Copies `count` bytes between the coder's buffers: the few bytes of a key,
// a fixed value or a short string, most of what the streams move, without
// a library call.
inline void MSRPBCopyBytes(uint8_t* to, const uint8_t* from, size_t count) {
  if (count > 32) {
    std::memcpy(to, from, count);
  } else if (count > 16) {  // two 16-byte blocks, overlapping when fewer than 32 bytes
    unsigned char head[16], tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + count - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + count - 16, tail, 16);
  } else if (count >= 8) {  // two words, overlapping when fewer than 16 bytes
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

// Frees one value of a slot or of an element (kind: the field's kind word).
void MSRPBFreeValue(int32_t kind, const MSRPBMessageTable* element, void* value);

// A new empty record of the table with its slots and cells in one
// allocation; NULL when memory runs out.
MSRPBMessageInfo* MSRPBNewRecord(const MSRPBMessageTable& table);
// The slot of singular scalar or string field `index`, pointed at the
// field's cell when empty, for a field routine to store the value into.
void** MSRPBValueSlot(const MSRPBMessageTable& table, MSRPBMessageInfo* info, int32_t index);

// The memory one decode may take for its records, strings and arrays: a
// small multiple of its input. Without it, input made of empty elements
// turns each 2 bytes into a record of every field slot, hundreds of times
// the input. A decode that would pass it fails.
inline constexpr size_t MSRPBDecodeBytesPerInputByte = 32;
inline constexpr size_t MSRPBDecodeBaseBytes = 256 * 1024;

// The budget of the decode running on this thread, from its outermost
// message's input length; decodes made while one runs have their own.
class MSRPBDecodeBudget {
 public:
  explicit MSRPBDecodeBudget(size_t inputLength);
  ~MSRPBDecodeBudget();
  MSRPBDecodeBudget(const MSRPBDecodeBudget&) = delete;
  MSRPBDecodeBudget& operator=(const MSRPBDecodeBudget&) = delete;

  // Takes the bytes from the running decode's budget; false once it is
  // spent (true when no decode runs).
  static bool charge(size_t bytes);
  // Gives back what a dropped value took.
  static void refund(size_t bytes);

 private:
  size_t left_;
  MSRPBDecodeBudget* outer_;
};

// Decodes the stream into the record, fresh from MSRPBTableInitMessageInfo,
// as a message `depth` levels below the outermost one. Failures are
// printed.
int MSRPBDecodeRecord(const MSRPBMessageTable& table, pb_istream_t* stream, MSRPBMessageInfo* info, int32_t depth);

// Encodes the record into *out: the byte count, or -1 with *out empty when
// a repeated record is missing (printed), an element is missing, a nested
// message outgrows 4 GiB or memory runs out.
int64_t MSRPBEncodeRecord(const MSRPBMessageTable& table, const MSRPBMessageInfo* info, ns::Data* out);

// The decode callback of a callback field of this kind.
MSRPBDecodeFn MSRPBDecoderFor(int32_t kind);

// Decode callbacks.
bool MSRPBDecodeString(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool MSRPBDecodeStringElement(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool MSRPBDecodeUInt64Element(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool MSRPBDecodeFloatElement(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool MSRPBDecodeDoubleElement(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool MSRPBDecodeMessageElement(pb_istream_t* stream, const pb_field_t* field, void** arg);

