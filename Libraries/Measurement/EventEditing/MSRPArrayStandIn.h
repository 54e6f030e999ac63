// Arrays a step makes only to hand their elements on: a method call takes
// its arguments as an array literal (command "7"), and a conditional runs
// its branch from a quoted list of statements ("46"). Making such an
// array, copying its elements out and freeing it is much of what those
// steps cost, and nothing but the step ever sees the array, so the step
// takes the elements from a stand-in instead.
//
// The stand-in takes the array statement's step as the statement itself
// would: the step counted and nested (errors 18 and 19), its arguments
// evaluated, or taken as they are for a lazy command, and the array's
// making checked (MSRPAllowArray, error 20). While it lives it holds what
// the array would hold: its live bytes, and a place among the heap's
// objects, so that every bound falls where it would with the array made.
#pragma once

#include <cstddef>
#include <memory>

#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

class MSRPHeap;
class MSRPStatementValue;

// The handler of the commands that make an array of their arguments, "7"
// (eager: the values) and "46" (lazy: the statements as they are): a new
// array of them, or undefined with error 20 past the bounds.
MSRPValueRef MSRPArrayOfArguments(const MSRPValueList& arguments, const std::shared_ptr<MSRPScope>& scope,
                                  ns::Error& error);

class MSRPArrayStandIn {
 public:
  // The value as a statement whose command makes an array of its
  // arguments (MSRPArrayOfArguments), or null.
  static const MSRPStatementValue* statementFor(const MSRPRuntimeValue& value);

  // Takes the statement's step in the scope. After an error (set) there
  // are no elements and nothing is held.
  MSRPArrayStandIn(const MSRPStatementValue& statement, const std::shared_ptr<MSRPScope>& scope, ns::Error& error);
  ~MSRPArrayStandIn();
  MSRPArrayStandIn(const MSRPArrayStandIn&) = delete;
  MSRPArrayStandIn& operator=(const MSRPArrayStandIn&) = delete;

  // The elements the array would hold, in order.
  const MSRPValueList& elements() const { return *elements_; }

 private:
  // The evaluated arguments of an eager command.
  MSRPBorrowedList values_;
  const MSRPValueList* elements_;
  // Where the array's bytes and place are held, when they are.
  MSRPHeap* heap_ = nullptr;
  size_t bytes_ = 0;
};
