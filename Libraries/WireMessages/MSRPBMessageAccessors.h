// Reading and writing a message's fields by index (0..N-1 in the order of
// the message's table, which is not always tag order).
//
// Each accessor takes only fields of its kind: Bool a singular bool;
// Int32 a singular enum, int32 or uint32; Int64 a singular int64 or
// uint64; Double, String and Message their singular type; Array any
// repeated field. An unset singular field reads as NO, 0, 0.0 or absent; a
// set accessor makes the value when unset and overwrites it otherwise.
//
// Refusals are logged to the system log and change nothing:
//   "ProtocolBuffer message hasn't been initialized. GetBool can't be
//    performed" (with the accessor's word) for a null message;
//   "<Nano/Failure> Field type isn't a scalar BOOL. Message: Event, field
//    ID: 3" (INT32, INT64, DOUBLE, STRING, MESSAGE) for a field of another
//    kind or an index outside the message's fields;
//   "<Nano/Failure> Field type isn't REPEATED. ..." likewise for arrays.
// A message value must be of the field's message type, or it is refused
// ("<Nano/Failure> Field type isn't a scalar MESSAGE of type X. ...");
// array elements likewise ("<ERROR> Invalid object type. Message fields
// expect MSRPBEventParam. Type: MSRPBEvent"), which leaves the array empty.
//
// Getters of messages and arrays return new objects: changing them changes
// the parent only once they are set back. They share the parent's records
// until either side writes, as a stored message shares the value's (see
// MSRPBMessageInfo.h), so neither copies what it holds. An array's
// element objects keep the parent's record, as it was, while any of them
// lives: the parent written meanwhile copies its top level first.
// MSRPBMessageForEachElement and MSRPBMessageGetStringView read in place
// instead, for readers that keep nothing. One thread at a time uses a
// message.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Libraries/WireMessages/MSRPBMessageTable.h"
#include "Libraries/WireMessages/NANOMessageBase.h"
#include "Platform/Foundation/Value.h"

// One element of a repeated field: a message, or for every other type an
// ns::Value (numbers as Bool, Int, UInt, Float or Double as the field's
// type is; strings as strings; bytes as data).
using MSRPBArrayElement = std::variant<ns::Value, std::shared_ptr<NANOMessageBase>>;
using MSRPBArray = std::vector<MSRPBArrayElement>;

// What the message getters make elements with: a class's
// initWithMessageInfo (null for another message's record).
using MSRPBMessageMaker = std::shared_ptr<NANOMessageBase> (*)(const MSRPBMessageInfo* info);

// The getters below read a field the accessor allows inline, and leave
// every other case (a null message, another kind, an index outside the
// fields, bytes that may not be UTF-8) to the checked reads, which log:
// a walk over a decoded message makes a read per value.
namespace msrpb_read {
// The record's slots when field `index` is one of `types` (singular unless
// `repeated` is allowed); null when the checked read must decide.
inline void* const* slotsFor(const NANOMessageBase* message, int32_t index, int32_t types, bool repeated = false) {
  if (!message) return nullptr;
  const MSRPBMessageInfo* info = message->recordForReading();
  if (!info || !info->fields) return nullptr;
  const MSRPBMessageTable& table = message->tableForAccess();
  if (index < 0 || index >= table.fieldCount) return nullptr;
  int32_t kind = table.kinds[index];
  return (kind & types) && (repeated || !(kind & MSRPBKindRepeated)) ? info->fields : nullptr;
}
inline uint64_t cellOf(const void* slot) {
  uint64_t cell = 0;
  if (slot) std::memcpy(&cell, slot, sizeof(cell));
  return cell;
}
// Whether the bytes are ASCII (so UTF-8), a word at a time.
inline bool isAscii(const char* bytes, size_t size) {
  uint64_t high = 0;
  if (size >= sizeof(uint64_t)) {
    uint64_t word;
    for (size_t at = 0; at + sizeof(word) <= size; at += sizeof(word)) {
      std::memcpy(&word, bytes + at, sizeof(word));
      high |= word;
    }
    std::memcpy(&word, bytes + size - sizeof(word), sizeof(word));
    high |= word;
  } else {
    for (size_t at = 0; at < size; ++at) high |= static_cast<unsigned char>(bytes[at]);
  }
  return (high & 0x8080808080808080ull) == 0;
}
}  // namespace msrpb_read

// The checked reads behind the getters.
bool MSRPBMessageHasFieldChecked(const NANOMessageBase* message, int32_t index);
int32_t MSRPBMessageGetInt32Checked(const NANOMessageBase* message, int32_t index);
int64_t MSRPBMessageGetInt64Checked(const NANOMessageBase* message, int32_t index);
double MSRPBMessageGetDoubleChecked(const NANOMessageBase* message, int32_t index);
std::optional<std::string_view> MSRPBMessageGetStringViewChecked(const NANOMessageBase* message, int32_t index);

// YES for every repeated field; for a singular field, whether it is set.
// NO for a null message (logged) or an index outside the fields.
inline bool MSRPBMessageHasField(const NANOMessageBase* message, int32_t index) {
  constexpr int32_t kAnyType = MSRPBKindTypeMask;
  if (void* const* slots = msrpb_read::slotsFor(message, index, kAnyType, true)) {
    return (message->tableForAccess().kinds[index] & MSRPBKindRepeated) || slots[index] != nullptr;
  }
  return MSRPBMessageHasFieldChecked(message, index);
}
// Unsets a singular field, empties a repeated one. An index outside the
// fields prints "<ERROR> Event: Cannot deallocate field 9: Unknown field".
void MSRPBMessageClearField(NANOMessageBase* message, int32_t index);

bool MSRPBMessageGetBool(const NANOMessageBase* message, int32_t index);
void MSRPBMessageSetBool(NANOMessageBase* message, int32_t index, bool value);
// An enum or uint32 reads as the int32 of its bits, and is written so.
inline int32_t MSRPBMessageGetInt32(const NANOMessageBase* message, int32_t index) {
  constexpr int32_t kTypes = MSRPBKindEnum | MSRPBKindInt32 | MSRPBKindUInt32;
  if (void* const* slots = msrpb_read::slotsFor(message, index, kTypes)) {
    return static_cast<int32_t>(msrpb_read::cellOf(slots[index]));
  }
  return MSRPBMessageGetInt32Checked(message, index);
}
void MSRPBMessageSetInt32(NANOMessageBase* message, int32_t index, int32_t value);
inline int64_t MSRPBMessageGetInt64(const NANOMessageBase* message, int32_t index) {
  if (void* const* slots = msrpb_read::slotsFor(message, index, MSRPBKindInt64 | MSRPBKindUInt64)) {
    return static_cast<int64_t>(msrpb_read::cellOf(slots[index]));
  }
  return MSRPBMessageGetInt64Checked(message, index);
}
void MSRPBMessageSetInt64(NANOMessageBase* message, int32_t index, int64_t value);
inline double MSRPBMessageGetDouble(const NANOMessageBase* message, int32_t index) {
  if (void* const* slots = msrpb_read::slotsFor(message, index, MSRPBKindDouble)) {
    double value = 0.0;
    if (slots[index]) std::memcpy(&value, slots[index], sizeof(value));
    return value;
  }
  return MSRPBMessageGetDoubleChecked(message, index);
}
void MSRPBMessageSetDouble(NANOMessageBase* message, int32_t index, double value);
// Absent when unset, and when the bytes are not UTF-8 (as the platform's
// strings cannot hold them).
std::optional<std::string> MSRPBMessageGetString(const NANOMessageBase* message, int32_t index);
// The same read in place: the bytes the record holds, valid until the
// message is written or goes (as a string of a generated class is).
inline std::optional<std::string_view> MSRPBMessageGetStringView(const NANOMessageBase* message, int32_t index) {
  if (void* const* slots = msrpb_read::slotsFor(message, index, MSRPBKindString)) {
    const auto* string = static_cast<const MSRPBStringField*>(slots[index]);
    if (!string) return std::nullopt;
    const char* bytes = reinterpret_cast<const char*>(string->bytes);
    if (msrpb_read::isAscii(bytes, string->length)) return std::string_view(bytes, string->length);
  }
  return MSRPBMessageGetStringViewChecked(message, index);
}
// Absent clears the field; otherwise the field takes the bytes.
void MSRPBMessageSetString(NANOMessageBase* message, int32_t index, std::optional<std::string_view> value);

// The sub-message's record as the field holds it (null when unset or
// refused); MSRPBMessageGetMessage<T> is what callers use.
const MSRPBMessageInfo* MSRPBMessageGetMessageInfo(const NANOMessageBase* message, int32_t index);
// A copy of the sub-message as a T; null when unset, refused, or when T is
// another message's class.
template <class T>
std::shared_ptr<T> MSRPBMessageGetMessage(const NANOMessageBase* message, int32_t index) {
  const MSRPBMessageInfo* info = MSRPBMessageGetMessageInfo(message, index);
  return info ? T::shareMessageInfo(info) : nullptr;
}
// Clears the field and stores a deep copy of `value`, which must be of the
// field's message type.
void MSRPBMessageSetMessage(NANOMessageBase* message, int32_t index, const NANOMessageBase& value);

// The elements of a repeated field in order (empty when there are none);
// absent when refused. Message elements are made with `maker` and left out
// when it gives null; without one they are all left out ("<ERROR> Provided
// class doesn't implement initWithMessageInfo: method. Class: (null)").
// Strings that are not UTF-8 are left out.
std::optional<MSRPBArray> MSRPBMessageGetArray(const NANOMessageBase* message, int32_t index,
                                               MSRPBMessageMaker maker = nullptr);
// What a class makes all message elements of an array with at once: the
// objects reading the records among `count` elements of record `parent`,
// appended in order (none for a NULL element or a record of another
// message).
using MSRPBElementsMaker = void (*)(const MSRPBMessageTable& parentTable, const MSRPBMessageInfo* parent,
                                    void* const* elements, size_t count, MSRPBArray& out);
// MSRPBMessageGetArray with the message elements made by `makeAll`.
std::optional<MSRPBArray> MSRPBMessageGetArrayOf(const NANOMessageBase* message, int32_t index,
                                                 MSRPBElementsMaker makeAll);
// The same with message elements made as T, all of them in one
// allocation: they go when the last of them goes.
template <class T>
std::optional<MSRPBArray> MSRPBMessageGetArray(const NANOMessageBase* message, int32_t index) {
  return MSRPBMessageGetArrayOf(message, index,
                                [](const MSRPBMessageTable& parentTable, const MSRPBMessageInfo* parent,
                                   void* const* elements, size_t count, MSRPBArray& out) {
                                  T::shareMessageInfos(parentTable, parent, elements, count,
                                                       [&out](std::shared_ptr<NANOMessageBase> element) {
                                                         out.emplace_back(std::move(element));
                                                       });
                                });
}
// The record of a repeated message field, for reading its elements in
// place; null when refused (logged as MSRPBMessageGetArray logs, and
// "<Nano/Failure> Field type isn't REPEATED MESSAGE. ..." for a repeated
// field of values).
const MSRPBRepeatedField* MSRPBMessageGetMessageElements(const NANOMessageBase* message, int32_t index);
// Reads each message element of a repeated field in place as a T, in
// order: `visit(const T&)` gets an object valid for the call only. No
// array and no object per element are made, so this is the way to walk
// what was decoded. An element that is NULL or of another message is left
// out. False when refused.
template <class T, class Visit>
bool MSRPBMessageForEachElement(const NANOMessageBase* message, int32_t index, Visit&& visit) {
  // An empty array, most of them in a walk, has nothing to check or log.
  if (void* const* slots = msrpb_read::slotsFor(message, index, MSRPBKindMessage, true)) {
    const auto* array = static_cast<const MSRPBRepeatedField*>(slots[index]);
    if ((message->tableForAccess().kinds[index] & MSRPBKindRepeated) && array && !array->elements) return true;
  }
  const MSRPBRepeatedField* array = MSRPBMessageGetMessageElements(message, index);
  if (!array) return false;
  if (array->elements) {
    T::visitMessageInfos(message->tableForAccess(), message->recordForReading(), array->elements, array->count,
                         [&visit](const T& element) { visit(element); });
  }
  return true;
}
// Replaces the field's elements with copies of the array's. Numbers must
// be numbers (bool, integer or real values), strings strings, bytes data,
// messages messages of the field's type; one element that is not leaves
// the field empty (logged: "<ERROR> Invalid object type. Int32 fields
// expect NSNumber. Type: NSString", ...).
void MSRPBMessageSetArray(NANOMessageBase* message, int32_t index, const MSRPBArray& array);
// The same for an array that goes after the call: a message element whose
// object the array alone holds, and whose record that object alone holds,
// gives its record to the field rather than sharing it (two atomic counts
// less each) and is dropped from the array.
void MSRPBMessageSetArray(NANOMessageBase* message, int32_t index, MSRPBArray&& array);

// The element as a T, or null when it is a value or another message.
// Every message object is the class of its table, so the table tells the
// class without a dynamic cast.
template <class T>
std::shared_ptr<T> MSRPBArrayElementMessage(const MSRPBArrayElement& element) {
  const auto* message = std::get_if<std::shared_ptr<NANOMessageBase>>(&element);
  if constexpr (std::is_same_v<T, NANOMessageBase>) {
    return message ? *message : nullptr;
  } else {
    if (!message || !*message || &(*message)->tableForAccess() != &T::table()) return nullptr;
    return std::static_pointer_cast<T>(*message);
  }
}

// The same without taking a share of the element: valid while the element
// is, for reading an array's elements in place (a shared pointer made for
// each would cost two atomic counts). Null when it is a value or another
// message.
template <class T>
T* MSRPBArrayElementAs(const MSRPBArrayElement& element) {
  const auto* message = std::get_if<std::shared_ptr<NANOMessageBase>>(&element);
  if (!message || !*message) return nullptr;
  if constexpr (std::is_same_v<T, NANOMessageBase>) {
    return message->get();
  } else {
    if (&(*message)->tableForAccess() != &T::table()) return nullptr;
    return static_cast<T*>(message->get());
  }
}
