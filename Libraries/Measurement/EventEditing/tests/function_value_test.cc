// Function values: calls and their arities, closures, what a body gives,
// and "require" with its modules.
#include <gtest/gtest.h>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionGetVersion.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"
#include "Libraries/Measurement/EventEditing/MSRPMapValue.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimePlatform.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/tests/EvaluatorTestSupport.h"

namespace {

using namespace msrptest;

// Builds statement trees by hand, evaluates them through one runtime and compares the result as
// text and the error as a code. Most tests go through `run`, which takes a fresh run scope per
// call, so a function has to be declared in the same statement list that calls it. What must last
// between runs sits in the runtime instead: values in the global scope, module creators and loaded
// modules. Tests that count evaluations reset the count first, because it is kept outside the
// fixture.
class MSRPFunctionValueTest : public ::testing::Test {
 protected:
  void SetUp() override { installTestFunctions(runtime.globalScope()); }
  // Runs the statements in a fresh run scope.
  std::string run(MSRPValueList statements, int64_t expectedError = 0) {
    // Each call starts with a new error, and `expectedError` defaults to 0, so a run that names no
    // code also asserts that nothing failed.
    ns::Error error;
    MSRPValueRef result = MSRPEvaluator::executeStatements(statements, runtime.getRunScope(), error);
    EXPECT_EQ(errorCode(error), expectedError);
    return describe(result);
  }
  MSRPRuntime runtime;
};

TEST_F(MSRPFunctionValueTest, ParametersTakeTheirArgumentsOrUndefined) {
  // The body gives both parameters as an array, so a missing argument shows up in its own position
  // instead of shortening the result.
  auto pair = declare(u"pair", function(u"pair", {u"a", u"b"}, {statement(u"7", {read(u"a"), read(u"b")})}));
  struct Case {
    const char* what;
    MSRPValueList arguments;
    std::string result;
  } cases[] = {
      {"two for two", {number(1), number(2)}, "[1,2]"},
      {"one for two", {number(1)}, "[1,undefined]"},
      {"none", {}, "[undefined,undefined]"},
      {"three for two", {number(1), number(2), statement(u"count")}, "[1,2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The count carries over from case to case without this. Only the last case has a "count"
    // argument, and it must be evaluated once although the result stays [1,2].
    resetEvaluationCount();
    EXPECT_EQ(run({pair, statement(u"pair", c.arguments)}), c.result);
    // An extra argument is still evaluated, then dropped.
    EXPECT_EQ(evaluationCount(), c.arguments.size() == 3 ? 1 : 0);
  }
}

TEST_F(MSRPFunctionValueTest, WhatABodyGives) {
  // Each body becomes a function without parameters that is called once. Where a 6 follows a
  // return or a break, getting 6 would mean the body ran on past the statement that should have
  // ended it.
  struct Case {
    const char* what;
    MSRPValueList body;
    std::string result;
    int64_t error = 0;
  } cases[] = {
      {"the last statement's value without return", {number(1), statement(u"0", {number(1), number(1)})}, "2"},
      {"a return's data", {statement(u"36", {number(5)}), number(6)}, "5"},
      {"a return without data", {statement(u"36")}, "undefined"},
      {"a break ending the body is returned as it is", {statement(u"4"), number(6)}, "break"},
      {"continue likewise", {statement(u"6")}, "continue"},
      {"an empty body", {}, "undefined"},
      {"an error inside", {failing(16), number(1)}, "undefined", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declaration and call share one run scope that no other case sees, so reusing the name "f"
    // cannot pick up the body of an earlier case.
    EXPECT_EQ(run({declare(u"f", function(u"f", {}, c.body)), statement(u"f")}, c.error), c.result);
  }
}

TEST_F(MSRPFunctionValueTest, AFailingArgumentStopsTheCallBeforeTheBody) {
  resetEvaluationCount();
  // The argument fails with code 4, and the body would raise the count if it were entered. A count
  // of 0 together with code 4 shows that arguments are evaluated first and that their error is
  // passed on unchanged.
  EXPECT_EQ(run({declare(u"f", function(u"f", {u"a"}, {statement(u"count")})),
                 statement(u"f", {failing(4)})},
                4),
            "undefined");
  EXPECT_EQ(evaluationCount(), 0);
}

TEST_F(MSRPFunctionValueTest, ClosuresKeepReadingAndAssigningTheirScope) {
  // function counter() { var n = 0; return function next() { n = n + 1; return n } }
  auto next = function(u"next", {}, {assign(u"n", statement(u"0", {read(u"n"), number(1)})),
                                      statement(u"36", {read(u"n")})});
  // Calling this gives the function `next`, whose `n` is the one declared in that particular call.
  // The variable has to outlive the call that made it.
  auto counter = function(u"counter", {}, {declare(u"n", number(0)), statement(u"36", {next})});
  // Each call of "counter" makes its own `n`. "a" runs twice before the array and once in it,
  // giving 3; "b" runs once before and once in it, giving 2. The last read is undefined because
  // `n` lives in the call scopes and not in the run scope.
  EXPECT_EQ(run({declare(u"counter", counter), declare(u"a", statement(u"counter")), declare(u"b", statement(u"counter")),
                 statement(u"a"), statement(u"a"), statement(u"b"),
                 statement(u"7", {statement(u"a"), statement(u"b"), read(u"n")})}),
            "[3,2,undefined]");
}

TEST_F(MSRPFunctionValueTest, EachCallStartsWithOnlyItsParametersAndARecursiveCallHasItsOwn) {
  // function f(d) { if (d) { var y = 5 } return y }
  auto f = function(u"f", {u"d"}, {statement(u"22", {read(u"d"), declare(u"y", number(5))}),
                                   statement(u"36", {read(u"y")})});
  // function r(n) { if (n) return [r(n - 1), n]; return 0 }
  auto r = function(u"r", {u"n"},
                    {statement(u"22", {read(u"n"), statement(u"36", {statement(u"7", {
                                                      statement(u"r", {statement(u"37", {read(u"n"), number(1)})}),
                                                      read(u"n")})})}),
                     statement(u"36", {number(0)})});
  // The second call of "f" skips the declaration and must not see the 5 left by the first. For
  // r(3), r(0) gives 0, r(1) gives [0,1], r(2) gives [[0,1],2] and r(3) wraps that with 3. Each
  // `n` is read after the inner call returns, so a scope shared between calls would show 0 in
  // place of 1, 2 and 3.
  EXPECT_EQ(run({declare(u"f", f), declare(u"r", r),
                 statement(u"7", {statement(u"f", {boolean(true)}), statement(u"f", {boolean(false)}),
                                  statement(u"f", {boolean(true)}), statement(u"r", {number(3)}),
                                  statement(u"r", {number(2)})})}),
            "[5,undefined,5,[[[0,1],2],3],[[0,1],2]]");
}

TEST_F(MSRPFunctionValueTest, CallsLeaveNeitherScopesNorChargedBytesBehind) {
  // function f(a) { var local = [a, a]; return local }
  auto f = function(u"f", {u"a"}, {declare(u"local", statement(u"7", {read(u"a"), read(u"a")})),
                                   statement(u"36", {read(u"local")})});
  // One scope is kept for the whole test, so "f" is declared once and later calls find it there.
  auto scope = runtime.getRunScope();
  ns::Error error;
  MSRPEvaluator::executeStatements({declare(u"f", f)}, scope, error);
  const MSRPLiveSize& live = *scope->heap().liveSize();
  // Taken after the declaration, so the bytes of "f" itself belong to the baseline and only what a
  // call leaves behind can change the figure.
  size_t bytes = live.heldBytes();
  // The returned array is discarded at the end of this statement, so by the next line nothing in
  // the test holds what the call made.
  MSRPEvaluator::executeStatements({statement(u"f", {number(1)})}, scope, error);
  EXPECT_EQ(live.heldBytes(), bytes);
  // Counted after a first call, so the loop measures growth per call and not anything made once.
  long scopes = MSRPScope::liveCount();
  for (int i = 0; i < 100; ++i) {
    MSRPEvaluator::executeStatements({statement(u"f", {number(i)})}, scope, error);
    ASSERT_EQ(errorCode(error), 0);
  }
  EXPECT_EQ(live.heldBytes(), bytes);
  EXPECT_EQ(MSRPScope::liveCount(), scopes);
}

TEST_F(MSRPFunctionValueTest, AssignmentInsideReachesTheGlobalNameAndDeclarationShadowsIt) {
  runtime.globalScope()->addValue(number(1), u"g");
  // "set" has no `g` of its own, so its assignment reaches the global 1 and makes it 2. "shadow"
  // declares `g` first, so its 4 stays in the call scope; a global 4 would mean the assignment
  // went past the local name.
  run({declare(u"set", function(u"set", {}, {assign(u"g", number(2))})),
       declare(u"shadow", function(u"shadow", {}, {declare(u"g", number(3)), assign(u"g", number(4))})),
       statement(u"set"), statement(u"shadow")});
  EXPECT_EQ(describe(runtime.globalScope()->valueForName(u"g")), "2");
}

TEST_F(MSRPFunctionValueTest, FunctionsCompareByNameAndHaveProperties) {
  auto f = MSRPMake<MSRPFunctionValue>(u"f", std::vector<std::u16string>{}, MSRPValueList{}, nullptr);
  f->setValue(number(1), u"p");
  EXPECT_TRUE(f->hasProperty(u"p"));
  EXPECT_EQ(f->allPropertyNames(), std::vector<std::u16string>{u"p"});
  f->removeValueForProperty(u"p");
  EXPECT_FALSE(f->hasProperty(u"p"));
  ns::Error error;
  // The body has no statements, so a direct call gives undefined without an error, as a call from
  // a program does.
  EXPECT_EQ(describe(f->invokeWithEvaluatedArguments({}, error)), "undefined");
  EXPECT_EQ(describe(f->valueForProperty(u"p")), "undefined");
  // The platform module is itself a function, with the name "internal.platform", so this compares
  // two functions whose names differ.
  EXPECT_FALSE(f->isEqualToRuntimeValue(MSRPRuntimePlatform(), error));
  EXPECT_EQ(errorCode(error), 0);
}

// Functions are equal by a name they share, whatever kind of function each
// is; a function without a name equals only itself.
TEST_F(MSRPFunctionValueTest, FunctionsAreEqualByTheirNonEmptyName) {
  // The functions made here have no parameters and no body, so two of them differ by name alone.
  auto program = [](const char16_t* name) {
    return MSRPMake<MSRPFunctionValue>(name, std::vector<std::u16string>{}, MSRPValueList{}, nullptr);
  };
  // Held in a variable so that one case can pass the same object on both sides; the two
  // `program(u"")` calls in the table make separate objects.
  auto anonymous = program(u"");
  struct Case {
    const char* what;
    MSRPRef<MSRPFunctionValue> function;
    MSRPValueRef other;
    bool equal;
  } cases[] = {
      {"two program functions of one name", program(u"f"), program(u"f"), true},
      {"a program function and a native one of its name", program(u"getVersion"),
       MSRPMake<MSRPFunctionGetVersion>(), true},
      {"a native function and a program one of its name", MSRPMake<MSRPFunctionGetVersion>(), program(u"getVersion"),
       true},
      {"another name", program(u"f"), MSRPMake<MSRPRuntimePlatform>(), false},
      {"two without a name", program(u""), program(u""), false},
      {"one without a name and itself", anonymous, anonymous, true},
      {"a string of the name", program(u"f"), string(u"f"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ns::Error error;
    // The comparison is asked of the left-hand function only, which is why the table lists the
    // program and native pair in both orders.
    EXPECT_EQ(c.function->isEqualToRuntimeValue(*c.other, error), c.equal);
    EXPECT_EQ(errorCode(error), 0);
  }
}

class MSRPRequireTest : public MSRPFunctionValueTest {};

// "require" is called by name like any other function, so these tests also depend on the run scope
// finding it.
MSRPValueRef require(MSRPValueList arguments) { return statement(u"require", std::move(arguments)); }

TEST_F(MSRPRequireTest, LoadsEachModuleOnceAndCachesIt) {
  int made = 0;
  runtime.setModuleCreator(
      [&made]() -> MSRPValueRef {
        ++made;
        return MSRPMake<MSRPMapValue>();
      },
      u"test.module");
  ns::Error error;
  auto scope = runtime.getRunScope();
  MSRPValueRef first = MSRPEvaluator::evaluateStatement(require({string(u"test.module")}), scope, error);
  // Loaded from another run scope than the first, so the cached module has to belong to the
  // runtime and not to the run that asked for it.
  MSRPValueRef second = MSRPEvaluator::evaluateStatement(require({string(u"test.module")}), runtime.getRunScope(), error);
  EXPECT_EQ(first, second);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(describe(first), "{}");
  EXPECT_EQ(errorCode(error), 0);
}

TEST_F(MSRPRequireTest, ArgumentsNamesAndCreators) {
  int madeNothing = 0;
  // The comma counts the attempt and then gives null, so the number of tries can be checked
  // although no module ever results.
  runtime.setModuleCreator([&madeNothing]() -> MSRPValueRef { return ++madeNothing, nullptr; }, u"test.nothing");
  runtime.setModuleCreator([]() -> MSRPValueRef { return number(1); }, u"test.replaced");
  runtime.setModuleCreator([]() -> MSRPValueRef { return number(2); }, u"test.replaced");
  // A wrong number of arguments is error 9 and is found before evaluation, or `failing(4)` would
  // have given 4. A name without a creator gives undefined and no error, while a creator that
  // gives null is error 15. In the last case 1 + 1 becomes the name "2", which no creator has.
  struct Case {
    const char* what;
    MSRPValueList statements;
    std::string result;
    int64_t error = 0;
  } cases[] = {
      {"no argument", {require({})}, "undefined", 9},
      {"two arguments, none evaluated", {require({failing(4), string(u"b")})}, "undefined", 9},
      {"a failing argument", {require({failing(4)})}, "undefined", 4},
      {"a name without a creator", {require({string(u"test.none")})}, "undefined"},
      {"a creator that makes nothing", {require({string(u"test.nothing")})}, "undefined", 15},
      {"the later creator of a name", {require({string(u"test.replaced")})}, "2"},
      {"the platform module", {require({string(u"internal.platform")})}, "function internal.platform"},
      {"its version", {statement(u"2", {require({string(u"internal.platform")}), string(u"getVersion"), statement(u"7")})}, "0"},
      {"calling the platform module itself", {declare(u"platform", require({string(u"internal.platform")})), statement(u"platform")},
       "undefined"},
      {"a name is the argument's string", {require({statement(u"0", {number(1), number(1)})})}, "undefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.statements, c.error), c.result);
  }
  // A failed load is not cached: the creator runs again.
  run({require({string(u"test.nothing")})}, 15);
  // One try comes from the table and one from the run just above, both on the same runtime; a
  // remembered failure would leave the count at 1.
  EXPECT_EQ(madeNothing, 2);
  EXPECT_EQ(MSRPRuntime::runtimeVersion(), 0);
}

}  // namespace
