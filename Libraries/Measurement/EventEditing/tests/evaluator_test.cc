// Dispatch of statements, statement lists and argument lists.
#include <gtest/gtest.h>

#include <functional>

#include "Libraries/Measurement/EventEditing/MSRPCommandRegistrar.h"
#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPMapValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/tests/EvaluatorTestSupport.h"

namespace {

using namespace msrptest;

// Runs small programs through the evaluator and checks four things: the result's description, the
// error code, the instructions counted, and how often the test function count ran. Each test gets
// a new runtime whose run scope holds the test functions. The rows of a test share that scope, so
// a name bound or assigned by one row keeps its value for later ones, and some expectations depend
// on that order. The budget and the evaluation count also carry on from row to row and are reset
// wherever exact numbers are compared.
class MSRPEvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installTestFunctions(scope);
    // The count is not a member of the fixture, so a new fixture alone would not bring it back to
    // zero.
    resetEvaluationCount();
  }
  MSRPRuntime runtime;
  // Initialised from runtime, so it has to stay declared after it.
  std::shared_ptr<MSRPScope> scope = runtime.getRunScope();
};

TEST_F(MSRPEvaluatorTest, StatementsGoToTheirEvaluatorOrToAFunctionOfTheirName) {
  scope->addValue(number(5), u"notAFunction");
  auto x = read(u"x");
  ns::Error definition;
  // Defines twice by running a declaration, as a program would. twice(4) then binds x to 4 and
  // evaluates 4 + 4, the 8 expected below.
  MSRPEvaluator::evaluateStatement(declare(u"twice", function(u"twice", {u"x"}, {statement(u"0", {x, x})})), scope,
                                   definition);
  // An ASSERT, since the row that calls twice means nothing if its definition failed.
  ASSERT_EQ(errorCode(definition), 0);
  struct Case {
    const char* what;
    MSRPValueRef statement;
    std::string result;
    int64_t error = 0;
    long evaluations = 0;  // of count() among the arguments
  } cases[] = {
      {"a literal is itself", number(3), "3"},
      {"a registered code", statement(u"0", {number(1), number(2)}), "3"},
      {"a name bound to a function calls it", statement(u"twice", {number(4)}), "8"},
      {"an unbound name gives undefined and never runs its arguments",
       statement(u"nobody", {statement(u"count"), failing(4)}), "undefined"},
      {"a name bound to another value likewise", statement(u"notAFunction", {statement(u"count")}),
       "undefined"},
      {"an unbound name that is a command code of no evaluator", statement(u"31", {statement(u"count")}),
       "undefined"},
      {"a failing eager argument stops the others",
       statement(u"0", {failing(4), statement(u"count")}), "undefined", 4},
      {"arguments evaluate left to right",
       statement(u"0", {statement(u"count"), statement(u"count")}), "3", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetEvaluationCount();
    ns::Error error;
    EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(c.statement, scope, error)), c.result);
    EXPECT_EQ(errorCode(error), c.error);
    // Shows what the result cannot: an unbound name gives undefined with its count argument never
    // run, and a failing first argument leaves the second one untouched.
    EXPECT_EQ(evaluationCount(), c.evaluations);
  }
}

TEST_F(MSRPEvaluatorTest, AnErrorAlreadySetStopsTheNextStatement) {
  ns::Error error;
  // The error is set before anything runs. Even a literal, which otherwise evaluates to itself,
  // must then give undefined, and the code first set must survive both calls.
  MSRPSetError(error, MSRPErrorArgumentKind);
  EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(statement(u"count"), scope, error)), "undefined");
  EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(number(1), scope, error)), "undefined");
  EXPECT_EQ(evaluationCount(), 0);
  EXPECT_EQ(errorCode(error), 10);
}

TEST_F(MSRPEvaluatorTest, EveryStepCountsOneInstructionALiteralArgumentToo) {
  scope->addValue(number(1), u"t");
  // Four steps: the addition, the read inside it, the read's literal name, and the literal 2.
  MSRPValueRef sum = statement(u"0", {statement(u"15", {string(u"t")}), number(2)});
  MSRPRunBudget& budget = scope->runBudget();
  budget.resetInstructionCount();
  ns::Error error;
  EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(sum, scope, error)), "3");
  EXPECT_EQ(budget.instructionCount(), 4);
  // Three steps left: the last literal is one too many.
  while (budget.instructionCount() < MSRPInstructionLimit - 3) budget.countInstruction(error);
  EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(sum, scope, error)), "undefined");
  EXPECT_EQ(errorCode(error), 18);
  // The refused step is not counted, so the count rests at the limit instead of passing it.
  EXPECT_EQ(budget.instructionCount(), MSRPInstructionLimit);
}

// The commands a step carries out itself (names, arithmetic, comparisons)
// count, nest and fail exactly as any other: one step per statement and
// per literal argument, left to right, and a literal at the nesting cap is
// one level too deep.
TEST_F(MSRPEvaluatorTest, CommonCommandsCountAndNestAsEveryStep) {
  // The assignment row raises t from 4 to 5, so rows after it that read t would see 5.
  scope->addValue(number(4), u"t");
  scope->addValue(string(u"5"), u"s");
  struct Case {
    const char* what;
    MSRPValueRef statement;
    std::string result;
    // Steps are counted up to the point of failure. Assigning t + 1 to t takes six: the
    // assignment, its name, the addition, the read, the read's name and the literal 1. An addition
    // with a single argument takes two, because that argument is evaluated before the handler
    // refuses the count.
    int32_t steps;
    int64_t error = 0;
  } cases[] = {
      {"a read", read(u"t"), "4", 2},
      {"a read of a name nowhere", read(u"nowhere"), "undefined", 2},
      {"an assignment", assign(u"t", statement(u"0", {read(u"t"), number(1)})), "5", 6},
      {"an assignment of a name nowhere", assign(u"nowhere", number(1)), "undefined", 3, 2},
      {"numbers added", statement(u"0", {number(1), number(2)}), "3", 3},
      {"a text added goes to the handler", statement(u"0", {read(u"s"), number(2)}), "'52'", 4},
      {"a text subtracted", statement(u"37", {read(u"s"), number(2)}), "3", 4},
      {"a value without a text added", failing(MSRPErrorNoStringConversion), "undefined", 3, 5},
      {"a name that is no text", failing(MSRPErrorArgumentKind), "undefined", 2, 10},
      {"texts compared as texts", statement(u"23", {string(u"10"), string(u"9")}), "true", 3},
      {"a NaN compares false", statement(u"24", {statement(u"26", {string(u"x"), number(1)}), number(1)}), "false", 5},
      {"an argument count the handler refuses", statement(u"0", {number(1)}), "undefined", 2, 9},
      {"an error in the first argument skips the second",
       statement(u"0", {failing(3), statement(u"count")}), "undefined", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MSRPRunBudget& budget = scope->runBudget();
    // All rows draw on the same budget; without the reset the second row would report 4 steps
    // instead of 2.
    budget.resetInstructionCount();
    resetEvaluationCount();
    ns::Error error;
    EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(c.statement, scope, error)), c.result);
    EXPECT_EQ(errorCode(error), c.error);
    EXPECT_EQ(budget.instructionCount(), c.steps);
    // No row may run count; the one that holds a call to it fails in the argument before.
    EXPECT_EQ(evaluationCount(), 0);
  }

  // `levels` statements that give their argument ("34"), the innermost a
  // common one: each level of its own arguments is one more, so it runs at
  // most `deepest` levels down and fails one level deeper.
  auto chain = [](int levels, const MSRPValueRef& innermost) {
    // The innermost statement is itself the first level, so the loop starts at 1: chain(3, s)
    // wraps s twice, and s runs at level 3.
    MSRPValueRef value = innermost;
    for (int i = 1; i < levels; ++i) value = statement(u"34", {value});
    return value;
  };
  struct Deepest {
    MSRPValueRef innermost;
    // Literals sit one level below their statement, so an addition of two literals needs one spare
    // level. An addition that reads t needs two, one for the read and one for the read's name.
    int deepest;
  } deepest[] = {
      {statement(u"0", {number(1), number(2)}), MSRPMaxNestingDepth - 1},
      {assign(u"t", number(3)), MSRPMaxNestingDepth - 1},
      {read(u"t"), MSRPMaxNestingDepth - 1},
      {statement(u"0", {read(u"t"), number(0)}), MSRPMaxNestingDepth - 2},
  };
  // The order of the table matters. The rows above left t at 5; the assignment entry sets it to 3,
  // and the two entries after it read that 3.
  for (const Deepest& d : deepest) {
    ns::Error error;
    EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(chain(d.deepest, d.innermost), scope, error)), "3");
    EXPECT_EQ(errorCode(error), 0);
    // A second error object, so that each depth starts without an error and fails or succeeds on
    // its own.
    ns::Error deeper;
    EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(chain(d.deepest + 1, d.innermost), scope, deeper)),
              "undefined");
    EXPECT_EQ(errorCode(deeper), MSRPErrorNestingTooDeep);
  }

  // The instruction limit fails at the same step however many are left.
  MSRPValueRef sum = statement(u"0", {read(u"t"), number(2)});
  // The sum takes four steps: itself, the read, the name and the literal. With 0 to 3 left it must
  // fail; with 4 it succeeds and gives 3 + 2, as t is still 3 from the chains above.
  for (int32_t left = 0; left <= 4; ++left) {
    SCOPED_TRACE(left);
    MSRPRunBudget& budget = scope->runBudget();
    budget.resetInstructionCount();
    ns::Error error;
    while (budget.instructionCount() < MSRPInstructionLimit - left) budget.countInstruction(error);
    EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(sum, scope, error)), left < 4 ? "undefined" : "5");
    EXPECT_EQ(errorCode(error), left < 4 ? int64_t{MSRPErrorInstructionLimit} : 0);
    // Holds on both outcomes: a failing run uses up what was left, and the successful one needs
    // exactly the last four steps.
    EXPECT_EQ(budget.instructionCount(), MSRPInstructionLimit);
  }
}

// A method call's arguments written as an array literal ("7") and a
// branch written as a list ("46") are taken without making their arrays
// (MSRPArrayStandIn.h). Whatever runs inside sees the steps, work, live
// bytes and heap objects it would see with the array made, as when a
// sequence ("13") hands the array on: one step fewer, all else the same
// (the sequence's statement is a value of its own, so the other program
// keeps one statement more beside it).
TEST_F(MSRPEvaluatorTest, ListsTakenWithoutTheirArraysHoldWhatTheArraysWould) {
  // One reading of the budget and the heap, taken both while a program runs and around it.
  struct Seen {
    int32_t steps = 0;
    uint64_t work = 0;
    size_t bytes = 0;
    size_t objects = 0;
  };
  MSRPHeap& heap = scope->heap();
  auto now = [&heap] {
    return Seen{heap.runBudget().instructionCount(), heap.runBudget().work(), heap.liveSize()->bytes(),
                heap.objectCount()};
  };
  Seen inside;
  // Runs in the middle of the program and records what is held at that moment. It captures locals
  // by reference but is bound in a scope that outlives them, so it must not be called once the
  // test body has ended. A second call would overwrite the first reading.
  auto look = nativeFunction(u"look", [&](const MSRPValueList&) {
    inside = now();
    return number(1);
  });
  auto object = MSRPMake<MSRPMapValue>();
  object->setValue(look, u"look");
  // The same function is reachable as a method of o, for the call programs, and by its plain name,
  // for the branch program.
  scope->addValue(object, u"o");
  scope->addValue(look, u"look");
  scope->addValue(string(u"t"), u"t");
  auto call = [](MSRPValueRef arguments) {
    return statement(u"2", {read(u"o"), string(u"look"), std::move(arguments)});
  };
  auto branch = [](MSRPValueRef list) { return statement(u"22", {boolean(true), std::move(list)}); };
  auto handedOn = [](MSRPValueRef list) { return statement(u"13", {std::move(list)}); };
  struct Case {
    const char* what;
    // Functions rather than finished values, so that each run builds a program of its own and no
    // two runs share statements.
    std::function<MSRPValueRef(MSRPValueRef)> around;
    std::function<MSRPValueRef()> list;
  } cases[] = {
      {"literal arguments", call, [] { return statement(u"7", {number(1), string(u"x")}); }},
      {"evaluated arguments", call,
       [] { return statement(u"7", {read(u"t"), statement(u"0", {number(1), number(2)})}); }},
      {"no arguments", call, [] { return statement(u"7"); }},
      {"a branch", branch, [] { return statement(u"46", {statement(u"look", {number(1)}), number(2)}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both forms run once first: what a kind of value makes once, on its
    // first use in the process, is not what either form holds.
    for (int handed = 0; handed < 2; ++handed) {
      ns::Error error;
      // The result and the error are dropped here; this pass exists only for what it leaves behind
      // in the process.
      MSRPEvaluator::evaluateStatement(c.around(handed ? handedOn(c.list()) : c.list()), scope, error);
    }
    Seen seen[2], after[2], before[2];
    for (int handed = 0; handed < 2; ++handed) {
      MSRPValueRef program = c.around(handed ? handedOn(c.list()) : c.list());
      // Nothing reads this value; its lifetime is what counts. It has to live until the last
      // reading of the pass, or the direct form would hold one statement fewer than the other.
      MSRPValueRef alongside = handed ? nullptr : statement(u"13");
      heap.runBudget().resetInstructionCount();
      // Read after the program and the value beside it are built, so both are part of the baseline
      // and only what the run itself leaves behind could change the object count.
      before[handed] = now();
      ns::Error error;
      EXPECT_NE(describe(MSRPEvaluator::evaluateStatement(program, scope, error)), "undefined");
      EXPECT_EQ(errorCode(error), 0);
      // Copied out at once, because the next pass records into the same variable.
      seen[handed] = inside;
      after[handed] = now();
    }
    EXPECT_EQ(seen[0].steps + 1, seen[1].steps);
    EXPECT_EQ(seen[0].work, seen[1].work);
    EXPECT_EQ(seen[0].bytes, seen[1].bytes);
    EXPECT_EQ(seen[0].objects, seen[1].objects);
    EXPECT_EQ(after[0].steps + 1, after[1].steps);
    EXPECT_EQ(after[0].work, after[1].work);
    EXPECT_EQ(after[0].bytes, after[1].bytes);
    EXPECT_EQ(after[0].objects, after[1].objects);
    // What a run held it gives back, no more.
    EXPECT_EQ(after[0].objects, before[0].objects);
    EXPECT_EQ(after[1].objects, before[1].objects);

    // The instruction limit fails at the step that passes it.
    int32_t steps = after[0].steps;
    // The two sides of the boundary: one step fewer than the direct form used has to fail, and
    // exactly that many has to pass.
    for (int32_t left : {steps - 1, steps}) {
      heap.runBudget().resetInstructionCount();
      ns::Error error;
      MSRPRunBudget& budget = heap.runBudget();
      while (budget.instructionCount() < MSRPInstructionLimit - left) budget.countInstruction(error);
      MSRPEvaluator::evaluateStatement(c.around(c.list()), scope, error);
      EXPECT_EQ(errorCode(error), left < steps ? int64_t{MSRPErrorInstructionLimit} : 0);
    }
  }
}

// The evaluation count shows where a list stopped. With count, continue, count only the first
// runs, so 1 is expected. Control values come back as they are: a return of 7 is handed to the
// caller still wrapped, as "return 7".
TEST_F(MSRPEvaluatorTest, ListsStopAtAnErrorOrAControlValue) {
  struct Case {
    const char* what;
    MSRPValueList statements;
    std::string result;
    int64_t error;
    long evaluations;
  } cases[] = {
      {"an empty list", {}, "undefined", 0, 0},
      {"the last value", {number(1), statement(u"count"), string(u"last")}, "'last'", 0, 1},
      {"an error stops the list",
       {statement(u"count"), failing(3), statement(u"count")}, "undefined", 3, 1},
      {"break stops it and is the result", {statement(u"4"), statement(u"count")}, "break", 0, 0},
      {"continue likewise", {statement(u"count"), statement(u"6"), statement(u"count")},
       "continue", 0, 1},
      {"return likewise", {statement(u"36", {number(7)}), statement(u"count")}, "return 7", 0, 0},
      {"the shared break value as a literal", {MSRPControlValue::breakValue(), statement(u"count")}, "break", 0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetEvaluationCount();
    ns::Error error;
    MSRPValueRef result = MSRPEvaluator::executeStatements(c.statements, scope, error);
    EXPECT_EQ(describe(result), c.result);
    EXPECT_EQ(errorCode(error), c.error);
    EXPECT_EQ(evaluationCount(), c.evaluations);
  }
  ns::Error error;
  // Compares the references rather than their descriptions: the list must hand on the very break
  // value it was given, not an equal one.
  EXPECT_EQ(MSRPEvaluator::executeStatements({MSRPControlValue::breakValue()}, scope, error),
            MSRPControlValue::breakValue());
}

// The list ends with the failing argument, which is present as undefined, and the third argument
// is never evaluated. Two values for three arguments is therefore no sign by itself, and callers
// have to look at the error.
TEST_F(MSRPEvaluatorTest, ArgumentListsKeepTheFailingArgumentsUndefined) {
  ns::Error error;
  MSRPValueList values = MSRPEvaluateArguments(
      {number(1), failing(4), statement(u"count")}, scope, error);
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(describe(values[0]), "1");
  EXPECT_EQ(describe(values[1]), "undefined");
  EXPECT_EQ(errorCode(error), 4);
  EXPECT_EQ(evaluationCount(), 0);
}

TEST_F(MSRPEvaluatorTest, ALaterRegistrationOfACodeReplacesTheEarlier) {
  class Answer final : public MSRPTableCommandEvaluator {
   public:
    // Both evaluators claim the same code and differ only in their handler, so the result tells
    // which of them was asked.
    explicit Answer(MSRPCommandHandler handler)
        : MSRPTableCommandEvaluator(Style::Lazy, {{u"test.replaced", handler}}) {}
  };
  auto one = [](const MSRPValueList&, const std::shared_ptr<MSRPScope>&, ns::Error&) { return number(1); };
  auto two = [](const MSRPValueList&, const std::shared_ptr<MSRPScope>&, ns::Error&) { return number(2); };
  // The registrar is shared by the whole process, so both registrations outlast this test; the
  // code is one that no other test here uses. The order of the two calls is what is tested: the
  // second must win and give 2.
  MSRPCommandRegistrar::sharedInstance().registerEvaluator(std::make_shared<Answer>(one));
  MSRPCommandRegistrar::sharedInstance().registerEvaluator(std::make_shared<Answer>(two));
  ns::Error error;
  EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(statement(u"test.replaced"), scope, error)), "2");
  // The base evaluator on its own supports no commands and answers a code it does not know with
  // undefined.
  EXPECT_EQ(MSRPCommandEvaluator().allSupportedCommands().size(), 0u);
  EXPECT_EQ(describe(MSRPCommandEvaluator().evaluateCommand(u"x", {}, scope, error)), "undefined");
}

}  // namespace
