// How a message is defined: its field table and one MSRPB_DEFINE_MESSAGE
// line, in a .cc that includes nanopb's header of the message's .proto.
//
//   constexpr MSRPBFieldEntry kEventFields[] = {   // index order
//       MSRPBRepeatedEntry(1, MSRPBKindMessage, "params", &MSRPBEventParamTable),
//       MSRPBSingularEntry(2, MSRPBKindString),
//       ...
//   };
//   MSRPB_DEFINE_MESSAGE(Event, msrpb_Event, kEventFields)
//
// The header of the messages declares each with MSRPB_DECLARE_MESSAGE. The
// short type names of MSRPBTableTypes keep the tables readable.
#pragma once

#include <pb.h>

#include <array>
#include <cstddef>
#include <iterator>

#include "Libraries/WireMessages/MSRPBFieldLayout.h"
#include "Libraries/WireMessages/MSRPBMessage.h"

namespace MSRPBTableTypes {
// These are bare type bits: whether a field is singular or repeated is added by the entry
// functions below, so a table line passes exactly one of these. Each type has its own bit, which
// lets a getter test several at once, as the Int32 getter does with enum, int32 and uint32.
constexpr int32_t kBool = MSRPBKindBool;
constexpr int32_t kEnum = MSRPBKindEnum;
constexpr int32_t kInt32 = MSRPBKindInt32;
constexpr int32_t kUInt32 = MSRPBKindUInt32;
constexpr int32_t kInt64 = MSRPBKindInt64;
constexpr int32_t kUInt64 = MSRPBKindUInt64;
constexpr int32_t kFloat = MSRPBKindFloat;
constexpr int32_t kDouble = MSRPBKindDouble;
constexpr int32_t kString = MSRPBKindString;
constexpr int32_t kMessage = MSRPBKindMessage;
constexpr int32_t kBytes = MSRPBKindBytes;
}  // namespace MSRPBTableTypes

// A message field must pass its `element` table, because freeing and deep copying a sub-message
// dereference that pointer unchecked. Other types leave it null. The entry's name stays null here.
constexpr MSRPBFieldEntry MSRPBSingularEntry(uint32_t tag, int32_t type, const MSRPBMessageTable* element = nullptr) {
  return {MSRPBKindSingular | type, tag, element, nullptr};
}

// `element` describes one array element, not the array: each non-NULL element is freed or copied
// through it, so a repeated message field needs it as much as a singular one.
constexpr MSRPBFieldEntry MSRPBRepeatedEntry(uint32_t tag, int32_t type, const char* name,
                                             const MSRPBMessageTable* element = nullptr) {
  return {MSRPBKindRepeated | type, tag, element, name};
}

// Gathers the kinds into a dense array parallel to the fields, which the inline getters index
// without loading whole entries. With the two entries in the example above, element 0 is repeated
// message and element 1 singular string, whatever their tags.
template <size_t N>
constexpr std::array<int32_t, N> MSRPBKindsOf(const MSRPBFieldEntry (&fields)[N]) {
  std::array<int32_t, N> kinds{};
  // Position in the table is the index that accessors take, so inserting an entry shifts every
  // later field's index.
  for (size_t i = 0; i < N; ++i) kinds[i] = fields[i].kind;
  return kinds;
}

// A table's layout is never destroyed: a queue still encoding a message
// while exit() runs the static destructors finds it whole.
union MSRPBLayoutStorage {
  // Being constexpr, this gives a static layout its initial state before any dynamic initializer
  // runs, so static constructors elsewhere can already use the table.
  constexpr MSRPBLayoutStorage() : layout() {}
  // A union does not destroy its members, so the empty body leaves the layout's memory in place.
  // It has to be written out, since a member with a non-trivial destructor would otherwise delete
  // the union's own.
  ~MSRPBLayoutStorage() {}
  MSRPBLayoutCache layout;
};

// `Fields` must be a real array with static storage: its length is taken by `std::size`, and the
// table keeps its address. Kinds and layout come before the table, whose initializer points at
// them, and records keep the kinds pointer too. For `Event` with `msrpb_Event`, this yields
// `MSRPBEventTable`, using `msrpb_Event_msg` and `sizeof(msrpb_Event)`, the size zeroed for a
// codec frame. The functions named in the table must be declared beforehand. Use it once per
// message: array element casts compare table addresses, while sharing a record compares names.
#define MSRPB_DEFINE_MESSAGE(Name, Codec, Fields)                                                               \
  static constexpr auto k##Name##Kinds = MSRPBKindsOf(Fields);                                                  \
  static MSRPBLayoutStorage k##Name##Layout;                                                                    \
  const MSRPBMessageTable MSRPB##Name##Table = {                                                                \
      #Name,                                                                                                    \
      &Codec##_msg,                                                                                             \
      sizeof(Codec),                                                                                            \
      Fields,                                                                                                   \
      k##Name##Kinds.data(),                                                                                    \
      static_cast<int32_t>(std::size(Fields)),                                                                  \
      {&MSRPB##Name##InitMessageInfo, &MSRPB##Name##DeallocMessageField, &MSRPB##Name##DeallocMessageInfo,      \
       &MSRPB##Name##CopyMessageInfo},                                                                          \
      &k##Name##Layout.layout};                                                                                 \
  int MSRPB##Name##InitMessageInfo(MSRPBMessageInfo* info) {                                                    \
    return MSRPBTableInitMessageInfo(MSRPB##Name##Table, info);                                                 \
  }                                                                                                             \
  int MSRPB##Name##DeallocMessageField(MSRPBMessageInfo* info, int32_t index) {                                 \
    return MSRPBTableDeallocMessageField(MSRPB##Name##Table, info, index);                                      \
  }                                                                                                             \
  void MSRPB##Name##DeallocMessageInfo(MSRPBMessageInfo* info) {                                                \
    MSRPBTableDeallocMessageInfo(MSRPB##Name##Table, info);                                                     \
  }                                                                                                             \
  int MSRPB##Name##CopyMessageInfo(MSRPBMessageInfo** destination, const MSRPBMessageInfo* source) {            \
    return MSRPBTableCopyMessageInfo(MSRPB##Name##Table, destination, source);                                  \
  }                                                                                                             \
  int MSRPB##Name##Decode(const uint8_t* bytes, size_t length, MSRPBMessageInfo* info) {                        \
    return MSRPBTableDecode(MSRPB##Name##Table, bytes, length, info);                                           \
  }                                                                                                             \
  int64_t MSRPB##Name##Encode(const MSRPBMessageInfo* info, ns::Data* out) {                                    \
    return MSRPBTableEncode(MSRPB##Name##Table, info, out);                                                     \
  }
