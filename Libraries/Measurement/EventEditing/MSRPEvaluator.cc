#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"

#include "Libraries/Measurement/EventEditing/MSRPCommandRegistrar.h"
#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

MSRPValueRef MSRPEvaluator::evaluateStatement(const MSRPValueRef& value, const std::shared_ptr<MSRPScope>& scope,
                                              ns::Error& error) {
  return MSRPCommandRegistrar::sharedInstance().evaluateStatement(value, scope, error);
}

MSRPValueRef MSRPEvaluator::executeStatements(const MSRPValueList& statements, const std::shared_ptr<MSRPScope>& scope,
                                              ns::Error& error) {
  MSRPValueRef result = MSRPUndefinedValue::sharedInstance();
  for (const MSRPValueRef& statement : statements) {
    result = evaluateStatement(statement, scope, error);
    if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
    if (result->kind() == MSRPValueKind::Control) return result;
  }
  return result;
}

namespace {
// Lists given back by MSRPArgumentValues, empty with their capacity kept;
// as many as steps nest, at most.
thread_local std::vector<MSRPValueList> tSpareLists;
constexpr size_t kSpareListLimit = 64;

void evaluateInto(MSRPValueList& values, const MSRPValueList& arguments, const std::shared_ptr<MSRPScope>& scope,
                  ns::Error& error) {
  values.reserve(arguments.size());
  for (const MSRPValueRef& argument : arguments) {
    values.push_back(MSRPEvaluator::evaluateStatement(argument, scope, error));
    if (MSRPHasError(error)) break;
  }
}
}  // namespace

MSRPBorrowedList::MSRPBorrowedList() {
  if (!tSpareLists.empty()) {
    values_ = std::move(tSpareLists.back());
    tSpareLists.pop_back();
  }
}

MSRPBorrowedList::~MSRPBorrowedList() {
  MSRPReleaseValuesLater(values_);
  // Long lists are not kept: a spare list holds its capacity.
  if (tSpareLists.size() < kSpareListLimit && values_.capacity() <= 64) tSpareLists.push_back(std::move(values_));
}

MSRPArgumentValues::MSRPArgumentValues(const MSRPValueList& arguments, const std::shared_ptr<MSRPScope>& scope,
                                       ns::Error& error) {
  evaluateInto(values_.list(), arguments, scope, error);
}

MSRPValueList MSRPEvaluateArguments(const MSRPValueList& arguments, const std::shared_ptr<MSRPScope>& scope,
                                    ns::Error& error) {
  MSRPValueList values;
  evaluateInto(values, arguments, scope, error);
  return values;
}
