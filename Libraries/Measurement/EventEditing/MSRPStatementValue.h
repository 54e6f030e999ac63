// A statement: unevaluated code naming a command (a command code such as
// "22", or the name of a function) with its argument values, which are
// literals or further statements. Evaluating one is MSRPEvaluator's work;
// as a value it has no string, number or boolean (errors 5, 4, 3).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Libraries/Measurement/EventEditing/MSRPCommandEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

class MSRPStatementValue final : public MSRPRuntimeValue {
 public:
  MSRPStatementValue(std::u16string functionName, MSRPValueList arguments)
      : MSRPRuntimeValue(MSRPValueKind::Statement),
        functionName_(std::move(functionName)),
        arguments_(std::move(arguments)) {
    for (const MSRPValueRef& argument : arguments_) {
      if (argument->kind() == MSRPValueKind::Statement) allLiterals_ = false;
    }
    resolve();
  }
  ~MSRPStatementValue() override { MSRPReleaseValuesLater(arguments_); }

  const std::u16string& functionName() const { return functionName_; }
  const MSRPValueList& arguments() const { return arguments_; }
  // How the command is carried out (MSRPCommandRegistrar::resolve), found
  // when the statement is made and again only after a registration.
  const MSRPResolvedCommand* resolvedCommand() const {
    if (generation_ != registrations_.load(std::memory_order_relaxed)) resolve();
    return command_;
  }
  // The step that carries the statement out itself (MSRPFastSteps.h), or
  // None; resolved with the command.
  MSRPFastForm fastForm() const {
    resolvedCommand();
    return fastForm_;
  }
  // Whether no argument is a statement (arguments never change).
  bool hasLiteralsOnly() const { return allLiterals_; }
  // Whether the argument at `index` is there and a literal string.
  bool hasLiteralStringAt(size_t index) const {
    return index < arguments_.size() && arguments_[index]->kind() == MSRPValueKind::String;
  }

  // Where the name the statement reads or assigns was last found in the
  // scope it ran in (MSRPPropertyMap::slotOf), or 0. One word, so that a
  // program run on another thread later never reads half of one.
  uint64_t nameSlot() const { return nameSlot_.load(std::memory_order_relaxed); }
  void setNameSlot(uint64_t slot) const { nameSlot_.store(slot, std::memory_order_relaxed); }

  // Called by the registrar after each registration, so that statements
  // resolve again.
  static void noteRegistration() { registrations_.fetch_add(1, std::memory_order_relaxed); }

  // Another statement of the same name whose arguments are pairwise equal.
  bool isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const override;

 private:
  void resolve() const;

  std::u16string functionName_;
  MSRPValueList arguments_;
  mutable const MSRPResolvedCommand* command_ = nullptr;
  mutable uint64_t generation_ = 0;
  mutable MSRPFastForm fastForm_ = MSRPFastForm::None;
  mutable std::atomic<uint64_t> nameSlot_{0};
  bool allLiterals_ = true;
  static inline std::atomic<uint64_t> registrations_{0};
};
