// A statement: unevaluated code naming a command (a command code such as
// "22", or the name of a function) with its argument values, which are
// literals or further statements. Evaluating one is MSRPEvaluator's work;
// as a value it has no string, number or boolean (errors 5, 4, 3).
#pragma once

#include <cstdint>
#include <string>

#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

struct MSRPResolvedCommand;

class MSRPStatementValue final : public MSRPRuntimeValue {
 public:
  MSRPStatementValue(std::u16string functionName, MSRPValueList arguments)
      : MSRPRuntimeValue(MSRPValueKind::Statement),
        functionName_(std::move(functionName)),
        arguments_(std::move(arguments)) {
    resolve();
  }
  ~MSRPStatementValue() override { MSRPReleaseValuesLater(arguments_); }

  const std::u16string& functionName() const { return functionName_; }
  const MSRPValueList& arguments() const { return arguments_; }
  // How the command is carried out (MSRPCommandRegistrar::resolve), found
  // when the statement is made and again only after a registration.
  const MSRPResolvedCommand* resolvedCommand() const;

  // Another statement of the same name whose arguments are pairwise equal.
  bool isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const override;

 private:
  void resolve() const;

  std::u16string functionName_;
  MSRPValueList arguments_;
  mutable const MSRPResolvedCommand* command_ = nullptr;
  mutable uint64_t generation_ = 0;
};
