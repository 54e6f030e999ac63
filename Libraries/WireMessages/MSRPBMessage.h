// The class of one measurement wire message, made from its table: the
// alias `MSRPB<Name>` of MSRPB_DECLARE_MESSAGE is MSRPBMessage<its table>.
//
//   auto event = MSRPBEvent::initWithBuffer(bytes);   // null: bytes are no Event
//   MSRPBMessageSetString(event.get(), 1, "_e");
//   std::optional<ns::Data> encoded = event->protoBuffer();
//
// An object owns its record and frees it when it goes. One thread at a
// time uses an object.
#pragma once

#include <memory>
#include <new>
#include <optional>

#include "Libraries/WireMessages/MSRPBMessageTable.h"
#include "Libraries/WireMessages/NANOMessageBase.h"

template <const MSRPBMessageTable& Table>
class MSRPBMessage final : public NANOMessageBase {
 public:
  // A null record gives a new empty message; a record of this message a
  // message holding a deep copy of it (never the record itself); a record
  // of another message null.
  static std::shared_ptr<MSRPBMessage> initWithMessageInfo(const MSRPBMessageInfo* info) {
    return adopt(MSRPBTableCopyOfRecord(Table, info));
  }
  // The message in the bytes; absent or empty data give an empty message.
  // Null when the bytes are not one (the failure is printed).
  static std::shared_ptr<MSRPBMessage> initWithBuffer(const ns::Data& data) {
    return adopt(MSRPBTableRecordFromBytes(Table, data.data(), data.size()));
  }
  static std::shared_ptr<MSRPBMessage> initWithBuffer(const std::optional<ns::Data>& data) {
    return data ? initWithBuffer(*data) : adopt(MSRPBTableRecordFromBytes(Table, nullptr, 0));
  }
  // A message sharing the record (see MSRPBMessageInfo.h): what the
  // accessors hand out, as cheap as a reference and as safe as a copy.
  static std::shared_ptr<MSRPBMessage> shareMessageInfo(const MSRPBMessageInfo* info) {
    return adopt(MSRPBTableShareRecord(Table, info));
  }
  // Messages sharing each of `count` records (a NULL one or one of another
  // message is skipped), handed to `emit` in order: the objects of an
  // array's elements, made in one allocation (and its count) that goes
  // with the last of them.
  template <class Emit>
  static void shareMessageInfos(void* const* records, size_t count, Emit&& emit) {
    if (count == 0) return;
    std::shared_ptr<std::optional<MSRPBMessage>[]> block(new std::optional<MSRPBMessage>[count]);
    for (size_t i = 0; i < count; ++i) {
      MSRPBMessageInfo* shared =
          records[i] ? MSRPBTableShareRecord(Table, static_cast<const MSRPBMessageInfo*>(records[i])) : nullptr;
      if (!shared) continue;
      block[i].emplace(Adopted{}, shared);
      emit(std::shared_ptr<NANOMessageBase>(block, &*block[i]));
    }
  }
  static const MSRPBMessageTable& table() { return Table; }

  ~MSRPBMessage() override { MSRPBTableDeallocMessageInfo(Table, record_); }
  MSRPBMessage(const MSRPBMessage&) = delete;
  MSRPBMessage& operator=(const MSRPBMessage&) = delete;

  const char* messageID() const override { return Table.name; }
  std::optional<ns::Data> protoBuffer() const override {
    ns::Data bytes;
    if (MSRPBTableEncode(Table, record_, &bytes) < 0) return std::nullopt;
    return bytes;
  }
  MSRPBMessageInfo* messageInfo() const override {
    // Writing the shared record would change the other owners' values.
    if (!MSRPBTableWritableRecord(Table, record_)) throw std::bad_alloc();
    return record_;
  }
  const MSRPBMessageInfo* sharedMessageInfo() const override { return record_; }
  MSRPBInitMessageInfoFn initMessageInfoFn() const override { return Table.family.initMessageInfo; }
  MSRPBDeallocMessageFieldFn deallocMessageFieldFn() const override { return Table.family.deallocMessageField; }
  MSRPBCopyMessageInfoFn copyMessageInfoFn() const override { return Table.family.copyMessageInfo; }
  const MSRPBMessageTable& messageTable() const override { return Table; }

 private:
  // Only this class can name it, so only it makes objects, while
  // make_shared can still reach the constructor (one allocation for the
  // object and its count).
  struct Adopted {};

 public:
  MSRPBMessage(Adopted, MSRPBMessageInfo* info) : NANOMessageBase(Table, info) {}

 private:
  static std::shared_ptr<MSRPBMessage> adopt(MSRPBMessageInfo* info) {
    return info ? std::make_shared<MSRPBMessage>(Adopted{}, info) : nullptr;
  }
};
