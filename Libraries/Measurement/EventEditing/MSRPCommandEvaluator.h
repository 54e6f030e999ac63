// Command evaluators: each owns a set of command codes and carries out the
// statements that name them (MSRPCommandRegistrar.h dispatches). The base
// owns no codes and answers undefined.
//
// Most evaluators are a table from code to handler, a plain function of
// the argument list, the scope and the error; MSRPTableCommandEvaluator is
// that, in one of two styles:
//   eager: the arguments are evaluated left to right (stopping at the
//          first error, which gives undefined) and the handler gets values;
//   lazy:  the handler gets the argument statements and evaluates what it
//          needs when it needs it.
// A code missing from the table gives undefined.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

class MSRPCommandEvaluator;

using MSRPCommandHandler = MSRPValueRef (*)(const MSRPValueList& arguments, const std::shared_ptr<MSRPScope>& scope,
                                            ns::Error& error);

// The few commands that fill most of a program's steps (reading and
// assigning a variable, arithmetic, comparing), which a step carries out
// itself for their common case: the arguments it needs are evaluated into
// the step's own locals instead of a list, and two numbers are added or
// compared in place (MSRPFastSteps.h). Anything else about them goes to
// their handler as before.
enum class MSRPFastForm : uint8_t {
  None,
  ReadName,
  Assign,
  Add,
  Subtract,
  Multiply,
  Less,
  LessOrEqual,
  Greater,
  GreaterOrEqual,
};

// What carrying out one command code takes, found once for a statement
// when it is made (MSRPCommandRegistrar::resolve) so that each step is a
// direct call: with a handler, the arguments (after an exact count, when
// one is required, error 9) go to it, evaluated unless lazy; without one,
// to the evaluator's evaluateCommand.
struct MSRPResolvedCommand {
  MSRPCommandEvaluator* evaluator = nullptr;
  MSRPCommandHandler handler = nullptr;
  bool lazy = false;
  int requiredArgumentCount = -1;
  MSRPFastForm fastForm = MSRPFastForm::None;
};

class MSRPCommandEvaluator {
 public:
  virtual ~MSRPCommandEvaluator() = default;

  virtual MSRPValueRef evaluateCommand(const std::u16string& command, const MSRPValueList& arguments,
                                       const std::shared_ptr<MSRPScope>& scope, ns::Error& error);
  virtual std::vector<std::u16string> allSupportedCommands() const;
  // How a step carries out the code; the base: through evaluateCommand.
  virtual MSRPResolvedCommand resolveCommand(const std::u16string& command);
};

class MSRPTableCommandEvaluator : public MSRPCommandEvaluator {
 public:
  enum class Style { Eager, Lazy };

  MSRPValueRef evaluateCommand(const std::u16string& command, const MSRPValueList& arguments,
                               const std::shared_ptr<MSRPScope>& scope, ns::Error& error) override;
  std::vector<std::u16string> allSupportedCommands() const override;
  // The code's handler and the table's style (a code not in the table
  // goes through evaluateCommand, which gives undefined).
  MSRPResolvedCommand resolveCommand(const std::u16string& command) override;

 protected:
  MSRPTableCommandEvaluator(Style style, std::unordered_map<std::u16string, MSRPCommandHandler> handlers)
      : style_(style), handlers_(std::move(handlers)) {}
  // The handler of the code, or null.
  MSRPCommandHandler handlerForCommand(const std::u16string& command) const;
  Style style() const { return style_; }
  // Lets steps carry out the code's common case themselves; its handler
  // must do the same for it.
  void setFastForm(const std::u16string& command, MSRPFastForm form) { fastForms_[command] = form; }

 private:
  Style style_;
  std::unordered_map<std::u16string, MSRPCommandHandler> handlers_;
  std::unordered_map<std::u16string, MSRPFastForm> fastForms_;
};
