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

#include <cstring>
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
  // Messages reading each of `count` records (a NULL one or one of another
  // message is skipped), handed to `emit` in order: the objects of the
  // elements of an array of record `parent` (of `parentTable`). They are
  // made in one allocation that holds the parent, and with it every
  // element record unchanged, until the last of them goes; so an element
  // object takes no owner of its record unless it writes it.
  template <class Emit>
  static void shareMessageInfos(const MSRPBMessageTable& parentTable, const MSRPBMessageInfo* parent,
                                void* const* records, size_t count, Emit&& emit) {
    if (count == 0) return;
    auto block = std::make_shared<ElementBlock>(parentTable, parent, count);
    for (size_t i = 0; i < count; ++i) {
      const auto* record = static_cast<const MSRPBMessageInfo*>(records[i]);
      if (!isOfThisMessage(record)) continue;
      block->elements[i].emplace(Borrowed{}, const_cast<MSRPBMessageInfo*>(record));
      emit(std::shared_ptr<NANOMessageBase>(block, &*block->elements[i]));
    }
  }
  // Reads each of `count` records of the array of record `parent` (of
  // `parentTable`) in place, in order, as a message handed to
  // `visit(const MSRPBMessage&)` for the call only (a NULL record or one of
  // another message is skipped). The parent gains one owner for the walk,
  // not one per element, so the records stay as they are even if the
  // parent is written meanwhile.
  template <class Visit>
  static void visitMessageInfos(const MSRPBMessageTable& parentTable, const MSRPBMessageInfo* parent,
                                void* const* records, size_t count, Visit&& visit) {
    if (count == 0) return;
    ParentHold hold(parentTable, parent);
    for (size_t i = 0; i < count; ++i) {
      const auto* record = static_cast<const MSRPBMessageInfo*>(records[i]);
      if (!isOfThisMessage(record)) continue;
      const MSRPBMessage element(Borrowed{}, const_cast<MSRPBMessageInfo*>(record));
      visit(element);
    }
  }
  static const MSRPBMessageTable& table() { return Table; }

  ~MSRPBMessage() override {
    if (!borrowed_) MSRPBTableDeallocMessageInfo(Table, record_);
  }
  MSRPBMessage(const MSRPBMessage&) = delete;
  MSRPBMessage& operator=(const MSRPBMessage&) = delete;

  const char* messageID() const override { return Table.name; }
  std::optional<ns::Data> protoBuffer() const override {
    ns::Data bytes;
    if (MSRPBTableEncode(Table, record_, &bytes) < 0) return std::nullopt;
    return bytes;
  }
  MSRPBMessageInfo* messageInfo() const override {
    // A borrowed record becomes one this object owns before it may be
    // written; writing a shared record would change the other owners'
    // values.
    if (borrowed_) {
      MSRPBRetainRecord(record_);
      borrowed_ = false;
    }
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
  // The same for an element object reading a record its array's block
  // keeps alive.
  struct Borrowed {};

 public:
  MSRPBMessage(Adopted, MSRPBMessageInfo* info) : NANOMessageBase(Table, info) {}
  MSRPBMessage(Borrowed, MSRPBMessageInfo* info) : NANOMessageBase(Table, info) { borrowed_ = true; }

 private:
  // An owner of the parent record of an array, let go with the block.
  struct ParentHold {
    ParentHold(const MSRPBMessageTable& table, const MSRPBMessageInfo* record)
        : table(table), record(const_cast<MSRPBMessageInfo*>(record)) {
      MSRPBRetainRecord(record);
    }
    ~ParentHold() { MSRPBTableDeallocMessageInfo(table, record); }
    ParentHold(const ParentHold&) = delete;
    ParentHold& operator=(const ParentHold&) = delete;
    const MSRPBMessageTable& table;
    MSRPBMessageInfo* record;
  };
  // The objects of a short array (most of them) live in the block itself.
  static constexpr size_t kElementsInBlock = 16;
  // The element objects of one array and the parent record that keeps
  // their records: members go in reverse order, so the objects go first
  // and the parent's owner after them.
  struct ElementBlock {
    ElementBlock(const MSRPBMessageTable& parentTable, const MSRPBMessageInfo* parent, size_t count)
        : hold(parentTable, parent),
          more(count > kElementsInBlock ? new std::optional<MSRPBMessage>[count] : nullptr),
          elements(more ? more.get() : inBlock) {}
    ParentHold hold;
    std::optional<MSRPBMessage> inBlock[kElementsInBlock];
    std::unique_ptr<std::optional<MSRPBMessage>[]> more;
    std::optional<MSRPBMessage>* elements;
  };

  // Whether an element record is one of this message (not NULL, nor
  // another message's): the name pointer is the table's own in all but
  // records made elsewhere.
  static bool isOfThisMessage(const MSRPBMessageInfo* record) {
    return record && (record->name == Table.name || (record->name && std::strcmp(record->name, Table.name) == 0));
  }

  static std::shared_ptr<MSRPBMessage> adopt(MSRPBMessageInfo* info) {
    return info ? std::make_shared<MSRPBMessage>(Adopted{}, info) : nullptr;
  }
};
