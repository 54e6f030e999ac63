/*
 * Runs statement lists and turns arguments into values, passing statements to the shared registrar
 * and counting most literals directly on the scope's run budget. Both walks go in order and end at
 * the first stored error. Argument values land either in a caller's list or in one borrowed from a
 * per-thread stack of spare lists, taken when the borrower is constructed and handed back empty
 * when it is destroyed.
 */
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"

#include "Libraries/Measurement/EventEditing/MSRPCommandRegistrar.h"
#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

MSRPValueRef MSRPEvaluator::executeStatements(const MSRPValueList& statements, const std::shared_ptr<MSRPScope>& scope,
                                              ns::Error& error) {
  MSRPValueRef result = MSRPUndefinedValue::sharedInstance();
  for (const MSRPValueRef& statement : statements) {
    // The error is looked at before the kind, so a failed step is not taken for a break, continue
    // or return.
    result = evaluateStatement(statement, scope, error);
    if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
    if (result->kind() == MSRPValueKind::Control) return result;
  }
  return result;
}

namespace {
// The spare lists, one per nesting level of borrowers, empty with their
// capacity kept between borrowings.
constexpr size_t kSpareListLimit = 64;
struct SpareLists {
  MSRPValueList lists[kSpareListLimit];
  size_t borrowed = 0;
};
thread_local SpareLists tSpareLists;

void evaluateInto(MSRPValueList& values, std::span<const MSRPValueRef> arguments,
                  const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  values.reserve(arguments.size());
  MSRPRunBudget* budget = nullptr;
  for (const MSRPValueRef& argument : arguments) {
    // At the depth cap even a literal goes through evaluateStatement below, which leaves the
    // nesting check to the registrar.
    if (argument->kind() != MSRPValueKind::Statement && MSRPNestingGuard::currentDepth() < MSRPMaxNestingDepth) {
      // A literal is its own value: the step's count without its dispatch.
      if (budget == nullptr) budget = &scope->runBudget();
      budget->countInstruction(error);
      if (MSRPHasError(error)) {
        values.push_back(MSRPUndefinedValue::sharedInstance());
        break;
      }
      values.push_back(argument);
      continue;
    }
    values.push_back(MSRPEvaluator::evaluateStatement(argument, scope, error));
    if (MSRPHasError(error)) break;
  }
}
}  // namespace

MSRPBorrowedList::MSRPBorrowedList() {
  SpareLists& spares = tSpareLists;
  // With 63 lists out, this takes the last spare and raises the count to 64; the next borrower
  // uses own_ and leaves the count alone, which is why the destructor compares pointers before
  // lowering it.
  values_ = spares.borrowed < kSpareListLimit ? &spares.lists[spares.borrowed++] : &own_;
}

MSRPBorrowedList::~MSRPBorrowedList() {
  // MSRPReleaseValuesLater in place: most of a step's values outlive it,
  // and only a last reference needs the releasing loop.
  for (MSRPValueRef& value : *values_) {
    if (value.use_count() > 1) {
      value.reset();
    } else {
      MSRPReleaseLastValueLater(std::move(value));
    }
  }
  values_->clear();
  if (values_ == &own_) return;
  // Long lists are not kept: a spare list holds its capacity.
  if (values_->capacity() > 64) MSRPValueList().swap(*values_);
  // Given back last, so a borrower created while the values above are being released gets a
  // different list.
  --tSpareLists.borrowed;
}

MSRPArgumentValues::MSRPArgumentValues(std::span<const MSRPValueRef> arguments, const std::shared_ptr<MSRPScope>& scope,
                                       ns::Error& error) {
  evaluateInto(values_.list(), arguments, scope, error);
}

MSRPValueList MSRPEvaluateArguments(const MSRPValueList& arguments, const std::shared_ptr<MSRPScope>& scope,
                                    ns::Error& error) {
  MSRPValueList values;
  evaluateInto(values, arguments, scope, error);
  return values;
}

void MSRPEvaluateArgumentsInto(MSRPValueList& values, std::span<const MSRPValueRef> arguments,
                               const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  evaluateInto(values, arguments, scope, error);
}
