// Steps that carry out the common case of the commands most steps are
// (MSRPFastForm, MSRPCommandEvaluator.h) without an argument list: the
// arguments are evaluated in order into locals, each counted and nested
// as any argument is, and two numbers are added or compared in place.
// Every other case (a value of another kind, a count error) goes to the
// command's handler with the values, so results and errors are the
// handler's own.
#pragma once

#include <memory>

#include "Libraries/Measurement/EventEditing/MSRPCommandEvaluator.h"

class MSRPRunBudget;
class MSRPStatementValue;

// Whether the statement has the shape the form's step handles (its
// argument count, a literal name); otherwise the handler takes it.
bool MSRPFastStepApplies(MSRPFastForm form, const MSRPStatementValue& statement);

// Carries out a statement with a fast form (MSRPStatementValue::fastForm),
// its own step counted, its nesting level held and its heap current
// (MSRPCommandRegistrar::carryOut).
MSRPValueRef MSRPTakeFastStep(const MSRPStatementValue& statement, const std::shared_ptr<MSRPScope>& scope,
                              MSRPRunBudget& budget, ns::Error& error);
