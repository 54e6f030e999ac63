// nanopb's writers alone writing a message's bytes: every key, varint,
// fixed value and string, each nested message's length among them, lined
// up beforehand in wire order (from protoc's object of the message, by
// reflection, so none of our runtime takes part), then written front to
// back through nanopb's writers into a buffer of the exact size. What any
// encoder over nanopb's writers pays at least: the calls of nanopb's
// writers, each passing through nanopb's stream to its write callback,
// and a loop over the lined-up values, one step and one choice of writers
// per field value, in place of the encoder's own walk.
//
// So that the floor is as low as those calls allow, the lined-up values
// are compact and read in order, keys are nanopb's encoding of them made
// once (as an encoder keeps them), and the stream's callback only copies:
// nanopb checks the room left before it calls it. Code written out call by
// call for each value would save the loop but not the calls, and would
// not fit in the instruction cache for a batch of thousands of events.
//
// Included after protoc's generated header, which brings the reference
// library's message, descriptor and reflection types; they are named here
// through the generated classes.
#pragma once

#include <pb_encode.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Libraries/WireMessages/MSRPBCoderSteps.h"
#include "Platform/Foundation/Value.h"

namespace nanopb_floor {

// One field value: its key, as nanopb encodes it, and what follows it: a
// number (a varint or a fixed value), a string's length and bytes, or a
// nested message's length (its fields are the values after it).
struct Write {
  enum Kind : uint8_t { Varint, Fixed32, Fixed64, String, Nested } kind = Varint;
  uint8_t keySize = 0;
  uint8_t key[5] = {};
  uint32_t size = 0;  // of a string
  union {
    const uint8_t* bytes = nullptr;  // of a string
    uint64_t value;  // a number's bits or a nested message's length
  };
};
static_assert(sizeof(Write) == 24);

// The reference library's message base of a generated class.
template <typename Generated>
using ReferenceMessage = std::remove_cvref_t<decltype(std::declval<const Generated&>().GetReflection()->GetMessage(
    std::declval<const Generated&>(), nullptr))>;

template <typename Message>
class EncodeFloor {
 public:
  explicit EncodeFloor(const Message& message) : size_(message.ByteSizeLong()) { lineUp(message); }

  // The message's bytes, written by nanopb; empty when a writer fails.
  ns::Data write() const {
    ns::Data out(size_);
    pb_ostream_t stream{copyForward, out.data(), out.size(), 0, nullptr};
    for (const Write& write : writes_) {
      if (!pb_write(&stream, write.key, write.keySize)) return {};
      bool written = false;
      switch (write.kind) {
        case Write::Varint:
        case Write::Nested: written = pb_encode_varint(&stream, write.value); break;
        case Write::Fixed32: written = pb_encode_fixed32(&stream, &write.value); break;
        case Write::Fixed64: written = pb_encode_fixed64(&stream, &write.value); break;
        case Write::String:
          written = pb_encode_varint(&stream, write.size) && pb_write(&stream, write.bytes, write.size);
          break;
      }
      if (!written) return {};
    }
    return out;
  }

 private:
  using Reflection = std::remove_cvref_t<decltype(*std::declval<const Message&>().GetReflection())>;
  using Field = std::remove_cvref_t<decltype(*std::declval<const Message&>().GetDescriptor()->field(0))>;

  // The stream's callback: the bytes go after those written so far,
  // copied as our encoder's callback copies them.
  static bool copyForward(pb_ostream_t* stream, const pb_byte_t* bytes, size_t count) {
    auto* to = static_cast<uint8_t*>(stream->state);
    stream->state = to + count;
    if (count == 1) {
      *to = *bytes;
    } else {
      MSRPBCopyBytes(to, bytes, count);
    }
    return true;
  }

  // Fields in ascending number (ListFields' order), elements in order,
  // repeated numbers unpacked, as the schema's proto2 fields are written.
  void lineUp(const Message& message) {
    const Reflection* reflection = message.GetReflection();
    std::vector<const Field*> fields;
    reflection->ListFields(message, &fields);
    for (const Field* field : fields) {
      int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
      for (int i = 0; i < count; ++i) lineUpValue(message, *reflection, field, field->is_repeated() ? i : -1);
    }
  }

  // The value's write with its key encoded by nanopb.
  Write& add(Write::Kind kind, const Field* field, pb_wire_type_t wireType) {
    Write& write = writes_.emplace_back();
    write.kind = kind;
    pb_ostream_t key = pb_ostream_from_buffer(write.key, sizeof(write.key));
    pb_encode_tag(&key, wireType, static_cast<uint32_t>(field->number()));
    write.keySize = static_cast<uint8_t>(key.bytes_written);
    return write;
  }

  void lineUpValue(const Message& message, const Reflection& reflection, const Field* field, int i) {
    bool repeated = i >= 0;
    auto varint = [&](uint64_t value) { add(Write::Varint, field, PB_WT_VARINT).value = value; };
    switch (field->cpp_type()) {
      case Field::CPPTYPE_INT32:
        varint(static_cast<uint64_t>(static_cast<int64_t>(
            repeated ? reflection.GetRepeatedInt32(message, field, i) : reflection.GetInt32(message, field))));
        break;
      case Field::CPPTYPE_INT64:
        varint(static_cast<uint64_t>(repeated ? reflection.GetRepeatedInt64(message, field, i)
                                              : reflection.GetInt64(message, field)));
        break;
      case Field::CPPTYPE_UINT32:
        varint(repeated ? reflection.GetRepeatedUInt32(message, field, i) : reflection.GetUInt32(message, field));
        break;
      case Field::CPPTYPE_UINT64:
        varint(repeated ? reflection.GetRepeatedUInt64(message, field, i) : reflection.GetUInt64(message, field));
        break;
      case Field::CPPTYPE_BOOL:
        varint(repeated ? reflection.GetRepeatedBool(message, field, i) : reflection.GetBool(message, field));
        break;
      case Field::CPPTYPE_ENUM:
        varint(static_cast<uint64_t>(static_cast<int64_t>(
            repeated ? reflection.GetRepeatedEnumValue(message, field, i) : reflection.GetEnumValue(message, field))));
        break;
      case Field::CPPTYPE_FLOAT: {
        float value = repeated ? reflection.GetRepeatedFloat(message, field, i) : reflection.GetFloat(message, field);
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        add(Write::Fixed32, field, PB_WT_32BIT).value = bits;
        break;
      }
      case Field::CPPTYPE_DOUBLE: {
        double value =
            repeated ? reflection.GetRepeatedDouble(message, field, i) : reflection.GetDouble(message, field);
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        add(Write::Fixed64, field, PB_WT_64BIT).value = bits;
        break;
      }
      case Field::CPPTYPE_STRING: {
        std::string scratch;
        const std::string* value = &(repeated ? reflection.GetRepeatedStringReference(message, field, i, &scratch)
                                              : reflection.GetStringReference(message, field, &scratch));
        if (value == &scratch) value = &strings_.emplace_back(std::move(scratch));  // a copy: kept here
        Write& write = add(Write::String, field, PB_WT_STRING);
        write.size = static_cast<uint32_t>(value->size());
        write.bytes = reinterpret_cast<const uint8_t*>(value->data());
        break;
      }
      case Field::CPPTYPE_MESSAGE: {
        const Message& nested =
            repeated ? reflection.GetRepeatedMessage(message, field, i) : reflection.GetMessage(message, field);
        add(Write::Nested, field, PB_WT_STRING).value = nested.ByteSizeLong();
        lineUp(nested);
        break;
      }
    }
  }

  size_t size_;
  std::vector<Write> writes_;
  std::deque<std::string> strings_;  // values reflection handed out as copies
};

template <typename Generated>
EncodeFloor(const Generated&) -> EncodeFloor<ReferenceMessage<Generated>>;

}  // namespace nanopb_floor
