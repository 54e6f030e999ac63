// What every measurement wire message object is, whatever its message: the
// rest of the measurement code holds messages as
// std::shared_ptr<NANOMessageBase> and reads and writes their fields by
// index through the accessors (MSRPBMessageAccessors.h).
//
// Each message class (MSRPBMessage.h) also has the two ways to make one,
// as static functions: `initWithMessageInfo(record)` and
// `initWithBuffer(data)`.
#pragma once

#include <optional>
#include <utility>

#include "Libraries/WireMessages/MSRPBMessageInfo.h"
#include "Platform/Foundation/Value.h"

struct MSRPBMessageTable;

class NANOMessageBase {
 public:
  virtual ~NANOMessageBase() = default;

  // The encoded message; an empty message encodes to empty data. Absent
  // when encoding fails (the failure is printed).
  virtual std::optional<ns::Data> protoBuffer() const = 0;
  // The message name, e.g. "Event".
  virtual const char* messageID() const = 0;
  // The owned record, never null, held by this object alone so that it may
  // be written (a record shared with copies is copied first).
  virtual MSRPBMessageInfo* messageInfo() const = 0;
  // The record as it is, maybe shared with copies of this message: for
  // reading only, and for sharing with a new owner.
  virtual const MSRPBMessageInfo* sharedMessageInfo() const = 0;
  virtual MSRPBInitMessageInfoFn initMessageInfoFn() const = 0;
  virtual MSRPBDeallocMessageFieldFn deallocMessageFieldFn() const = 0;
  virtual MSRPBCopyMessageInfoFn copyMessageInfoFn() const = 0;
  // The message's table: what the accessors check kinds and element types
  // against.
  virtual const MSRPBMessageTable& messageTable() const = 0;

  // sharedMessageInfo() and messageTable() without a virtual call: the
  // accessors ask for them on every read and write.
  const MSRPBMessageInfo* recordForReading() const { return record_; }
  const MSRPBMessageTable& tableForAccess() const { return *table_; }

  // Whether this object alone holds its record: no other object or field
  // does, and it is no array element's borrowed record.
  bool holdsRecordAlone() const {
    return !borrowed_ && record_ && record_->owners.load(std::memory_order_acquire) == 1;
  }
  // Hands the record over to a field, the object being about to go; it is
  // left without one.
  MSRPBMessageInfo* handOverRecord() { return std::exchange(record_, nullptr); }

 protected:
  NANOMessageBase(const MSRPBMessageTable& table, MSRPBMessageInfo* record) : table_(&table), record_(record) {}

  const MSRPBMessageTable* table_;
  mutable MSRPBMessageInfo* record_;  // replaced by its copy when written while shared
  // An array element's object reads a record its array's block keeps
  // alive, taking no owner of it until it writes.
  mutable bool borrowed_ = false;
};
