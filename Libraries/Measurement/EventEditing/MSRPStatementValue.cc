/*
 * Keeps a statement's cached command current and compares statements. The constructor and
 * resolvedCommand call resolve, which refreshes the registration count, the command and its fast
 * form together. Comparison descends through both argument trees, and its NO may also mean a
 * failure left in `error`.
 */
#include "Libraries/Measurement/EventEditing/MSRPStatementValue.h"

#include "Libraries/Measurement/EventEditing/MSRPCommandRegistrar.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPFastSteps.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"

void MSRPStatementValue::resolve() const {
  // The count first: a registration that lands meanwhile resolves again.
  generation_ = registrations_.load(std::memory_order_relaxed);
  command_ = MSRPCommandRegistrar::sharedInstance().resolve(functionName_);
  fastForm_ = command_ != nullptr && MSRPFastStepApplies(command_->fastForm, *this) ? command_->fastForm
                                                                                    : MSRPFastForm::None;
}

bool MSRPStatementValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const {
  if (this == &other) return true;
  const auto* statement = dynamic_cast<const MSRPStatementValue*>(&other);
  if (statement == nullptr || statement->functionName_ != functionName_ ||
      statement->arguments_.size() != arguments_.size()) {
    return false;
  }
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return false;
  // Charged for the whole list before comparing: three arguments cost 3 * MSRPWorkPerPosition even
  // when the first pair differs. The sizes already match, so one index serves both lists.
  if (!MSRPChargeWork(arguments_.size() * MSRPWorkPerPosition, error)) return false;
  for (size_t i = 0; i < arguments_.size(); ++i) {
    bool equal = arguments_[i]->isEqualToRuntimeValue(*statement->arguments_[i], error);
    if (MSRPHasError(error) || !equal) return false;
  }
  return true;
}
