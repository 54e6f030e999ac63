// Evaluating statements and statement lists; the entry every command
// handler uses.
//
// A statement list runs in the given scope (no new one): after an error it
// stops and gives undefined; a control value (break, continue, return)
// stops it and is its result; otherwise the last statement's value, or
// undefined for an empty list. The list must stay alive during the call:
// to run the elements of a value a program can change, pass a copy.
#pragma once

#include <memory>
#include <span>

#include "Libraries/Measurement/EventEditing/MSRPCommandRegistrar.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

class MSRPEvaluator {
 public:
  // MSRPCommandRegistrar::evaluateStatement of the shared registrar.
  static MSRPValueRef evaluateStatement(const MSRPValueRef& value, const std::shared_ptr<MSRPScope>& scope,
                                        ns::Error& error) {
    return MSRPCommandRegistrar::sharedInstance().evaluateStatement(value, scope, error);
  }
  static MSRPValueRef executeStatements(const MSRPValueList& statements, const std::shared_ptr<MSRPScope>& scope,
                                        ns::Error& error);
};

// Evaluates each argument in order into a new list, stopping after the
// first error (whose undefined result is still appended).
MSRPValueList MSRPEvaluateArguments(const MSRPValueList& arguments, const std::shared_ptr<MSRPScope>& scope,
                                    ns::Error& error);
// The same, appended to `values`.
void MSRPEvaluateArgumentsInto(MSRPValueList& values, std::span<const MSRPValueRef> arguments,
                               const std::shared_ptr<MSRPScope>& scope, ns::Error& error);

// A list borrowed from the thread's spare lists for as long as this lives,
// empty at first: a step of an eager command needs one for its argument
// values, a loop one for each turn's copy of its body, and allocating them
// anew would be much of a step's cost. Borrowers live on the stack, so
// they give their lists back in the order opposite to taking them.
class MSRPBorrowedList {
 public:
  MSRPBorrowedList();
  ~MSRPBorrowedList();
  MSRPBorrowedList(const MSRPBorrowedList&) = delete;
  MSRPBorrowedList& operator=(const MSRPBorrowedList&) = delete;

  MSRPValueList& list() { return *values_; }

 private:
  MSRPValueList* values_;
  // Past the deepest spare list, a list of its own.
  MSRPValueList own_;
};

// MSRPEvaluateArguments into a borrowed list.
class MSRPArgumentValues {
 public:
  MSRPArgumentValues(std::span<const MSRPValueRef> arguments, const std::shared_ptr<MSRPScope>& scope,
                     ns::Error& error);

  const MSRPValueList& list() { return values_.list(); }

 private:
  MSRPBorrowedList values_;
};
