// The one table from command code to command evaluator, and the central
// step of evaluation. Made once per process; the seven command evaluators
// register in its constructor (bitwise, comparison, control, logical,
// loop, math, variable), and nothing changes it after that but
// registerEvaluator, which is called before evaluations start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "Libraries/Measurement/EventEditing/MSRPCommandEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionEvaluator.h"

class MSRPRunBudget;
class MSRPStatementValue;

class MSRPCommandRegistrar {
 public:
  static MSRPCommandRegistrar& sharedInstance() {
    static MSRPCommandRegistrar registrar;
    return registrar;
  }

  // Maps each of the evaluator's codes to it; a code registered again goes
  // to the later evaluator.
  void registerEvaluator(const std::shared_ptr<MSRPCommandEvaluator>& evaluator);

  // How a statement of this name is carried out, or null for a name that
  // is no registered code (the function evaluator's). The answer stays
  // valid for the process; a later registration of the code updates it in
  // place, and every registration makes statements resolved before it
  // resolve again (MSRPStatementValue::noteRegistration).
  const MSRPResolvedCommand* resolve(const std::u16string& name) const;

  // Counts one instruction on the scope's run budget (error 18 at the
  // limit) and holds one nesting level (error 19 past the cap); an error
  // set by then, also one set before the call, gives undefined. A value
  // that is not a statement is its own result. A statement goes to the
  // evaluator of its name, or to the function evaluator when no code is
  // registered under it.
  MSRPValueRef evaluateStatement(const MSRPValueRef& value, const std::shared_ptr<MSRPScope>& scope, ns::Error& error);

  // Carries out a statement without a fast step (MSRPFastSteps.h) whose
  // step is counted, with its nesting level held and the heap of the
  // scope's chain current; `budget` is the scope's.
  MSRPValueRef carryOut(const MSRPStatementValue& statement, const std::shared_ptr<MSRPScope>& scope,
                        MSRPRunBudget& budget, ns::Error& error);

 private:
  MSRPCommandRegistrar();

  std::unordered_map<std::u16string, std::shared_ptr<MSRPCommandEvaluator>> commandEvaluators_;
  // One resolution per code, never moved once made.
  std::unordered_map<std::u16string, std::unique_ptr<MSRPResolvedCommand>> resolved_;
  std::shared_ptr<MSRPFunctionEvaluator> functionEvaluator_;
  static const bool runtimeClass_;  // its object members, registered with the runtime
};
