// nanopb's writers alone writing a message's bytes: every key, varint,
// fixed value and string, each nested message's length among them, lined
// up beforehand in wire order (from protoc's object of the message, by
// reflection, so none of our runtime takes part), then written through
// nanopb's writers into nanopb's own buffer stream of the exact size. What
// any encoder over nanopb's writers pays at least, before it walks
// anything of its own.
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

#include "Platform/Foundation/Value.h"

namespace nanopb_floor {

struct Write {
  enum Kind : uint8_t { Key, Varint, Fixed32, Fixed64, String } kind;
  pb_wire_type_t wireType = PB_WT_VARINT;  // of a key
  uint64_t value = 0;  // a key's tag, a varint, a fixed value's bits
  const std::string* string = nullptr;
};

// The reference library's message base of a generated class.
template <typename Generated>
using ReferenceMessage = std::remove_cvref_t<decltype(std::declval<const Generated&>().GetReflection()->GetMessage(
    std::declval<const Generated&>(), nullptr))>;

template <typename Message>
class EncodeFloor {
 public:
  explicit EncodeFloor(const Message& message) : size_(message.ByteSizeLong()) {
    lineUp(message);
  }

  // The message's bytes, written by nanopb; empty when a writer fails.
  ns::Data write() const {
    ns::Data out(size_);
    pb_ostream_t stream = pb_ostream_from_buffer(out.data(), out.size());
    for (const Write& write : writes_) {
      bool written = false;
      switch (write.kind) {
        case Write::Key: written = pb_encode_tag(&stream, write.wireType, static_cast<uint32_t>(write.value)); break;
        case Write::Varint: written = pb_encode_varint(&stream, write.value); break;
        case Write::Fixed32: written = pb_encode_fixed32(&stream, &write.value); break;
        case Write::Fixed64: written = pb_encode_fixed64(&stream, &write.value); break;
        case Write::String:
          written = pb_encode_string(&stream, reinterpret_cast<const pb_byte_t*>(write.string->data()),
                                     write.string->size());
          break;
      }
      if (!written) return {};
    }
    return out;
  }

 private:
  using Reflection = std::remove_cvref_t<decltype(*std::declval<const Message&>().GetReflection())>;
  using Field = std::remove_cvref_t<decltype(*std::declval<const Message&>().GetDescriptor()->field(0))>;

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

  void lineUpValue(const Message& message, const Reflection& reflection,
                   const Field* field, int i) {
    bool repeated = i >= 0;
    auto key = [&](pb_wire_type_t wireType) { writes_.push_back({Write::Key, wireType, static_cast<uint64_t>(field->number())}); };
    auto varint = [&](uint64_t value) {
      key(PB_WT_VARINT);
      writes_.push_back({Write::Varint, PB_WT_VARINT, value});
    };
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
        Write write{Write::Fixed32};
        std::memcpy(&write.value, &value, sizeof(value));
        key(PB_WT_32BIT);
        writes_.push_back(write);
        break;
      }
      case Field::CPPTYPE_DOUBLE: {
        double value =
            repeated ? reflection.GetRepeatedDouble(message, field, i) : reflection.GetDouble(message, field);
        Write write{Write::Fixed64};
        std::memcpy(&write.value, &value, sizeof(value));
        key(PB_WT_64BIT);
        writes_.push_back(write);
        break;
      }
      case Field::CPPTYPE_STRING: {
        std::string scratch;
        const std::string* value = &(repeated ? reflection.GetRepeatedStringReference(message, field, i, &scratch)
                                              : reflection.GetStringReference(message, field, &scratch));
        if (value == &scratch) value = &strings_.emplace_back(std::move(scratch));  // a copy: kept here
        key(PB_WT_STRING);
        writes_.push_back({Write::String, PB_WT_STRING, 0, value});
        break;
      }
      case Field::CPPTYPE_MESSAGE: {
        const Message& nested =
            repeated ? reflection.GetRepeatedMessage(message, field, i) : reflection.GetMessage(message, field);
        key(PB_WT_STRING);
        writes_.push_back({Write::Varint, PB_WT_VARINT, nested.ByteSizeLong()});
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
