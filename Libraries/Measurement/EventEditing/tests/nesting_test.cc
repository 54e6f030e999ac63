// The one bound on nesting: a tree, a recursion or a value holding itself
// ends with error 19 at MSRPMaxNestingDepth levels instead of running off
// the native stack, and the deepest tree that may run fits a dispatch
// worker's stack twice over.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPMapValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeEntityConverter.h"
#include "Libraries/Measurement/EventEditing/tests/EvaluatorTestSupport.h"
#include "Libraries/WireMessages/MSRPBMessageInfo.h"
#include "Platform/Dispatch/Queue.h"

namespace {

using namespace msrptest;

// `levels` sequences ("13"), each the only argument of the one above,
// around a call of probe(): the probe runs at nesting depth levels + 1.
MSRPValueRef tree(int levels) {
  MSRPValueRef value = statement(u"probe");
  // Wraps from the inside out, so tree(0) is the bare probe at depth 1 and tree(2) puts it at
  // depth 3.
  for (int i = 0; i < levels; ++i) value = statement(u"13", {value});
  return value;
}

// The result stays 0 when the attributes cannot be read, which the caller has to check before
// using it as a limit. Attributes that were obtained must be destroyed again.
size_t stackSizeOfThisThread() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return size;
}

class MSRPNestingGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { installTestFunctions(runtime.globalScope()); }
  MSRPRuntime runtime;
};

TEST_F(MSRPNestingGuardTest, ATreeAtTheCapRunsAndOneLevelDeeperFails) {
  static_assert(MSRPMaxNestingDepth > 2 * MSRPBMaxNestingDepth, "the deepest decoded program must run in a callback");
  ns::Error error;
  // With one level fewer than the cap in sequences, the probe itself lands exactly on the cap.
  MSRPEvaluator::evaluateStatement(tree(MSRPMaxNestingDepth - 1), runtime.getRunScope(), error);
  EXPECT_EQ(errorCode(error), 0);
  EXPECT_EQ(lastProbe().depth, MSRPMaxNestingDepth);

  ns::Error deeper;
  EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(tree(MSRPMaxNestingDepth), runtime.getRunScope(), deeper)),
            "undefined");
  EXPECT_EQ(errorCode(deeper), MSRPErrorNestingTooDeep);
  // A failed evaluation has to give back each level it entered, or whatever runs next would start
  // part of the way to the cap.
  EXPECT_EQ(MSRPNestingGuard::currentDepth(), 0);
}

TEST_F(MSRPNestingGuardTest, ALiteralArgumentAtTheCapIsOneLevelTooDeep) {
  // `levels` statements ("34" gives its argument), the innermost with the
  // literal 1: the literal counts as a step one level below its statement.
  auto chain = [](int levels) {
    MSRPValueRef value = statement(u"34", {number(1)});
    // Starts at 1 because the innermost statement is already one of the `levels`.
    for (int i = 1; i < levels; ++i) value = statement(u"34", {value});
    return value;
  };
  ns::Error error;
  // Here cap - 1 statements and the literal make exactly the cap. The next chain has as many
  // statements as the tree that ran in the test above, but that tree ended in a call without
  // arguments, and the literal adds the level that breaks the bound.
  EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(chain(MSRPMaxNestingDepth - 1), runtime.getRunScope(), error)),
            "1");
  EXPECT_EQ(errorCode(error), 0);
  ns::Error deeper;
  EXPECT_EQ(describe(MSRPEvaluator::evaluateStatement(chain(MSRPMaxNestingDepth), runtime.getRunScope(), deeper)),
            "undefined");
  EXPECT_EQ(errorCode(deeper), MSRPErrorNestingTooDeep);
}

TEST_F(MSRPNestingGuardTest, TheDeepestDecodedProgramRunsAndADeeperTreeFailsToConvert) {
  // The deepest chain of statements a Program still decodes with.
  std::shared_ptr<MSRPBProgram> deepest;
  // Searches downwards from just above the message limit, so the first tree that decodes is the
  // deepest one. The decrement also runs after the successful pass, so `levels` ends one below it:
  // if tree(50) decodes, `levels` is 49, the tree has levels + 1 sequences and its probe runs at
  // levels + 2.
  int levels = MSRPBMaxNestingDepth + 1;
  for (; levels > 0 && !deepest; --levels) {
    auto program = MSRPBProgram::initWithBuffer(std::nullopt);
    MSRPBMessageSetArray(program.get(), 0, {entityOf(tree(levels))});
    // A tree that cannot be written, or whose bytes give no program, leaves `deepest` null, and
    // the loop tries one level fewer.
    if (std::optional<ns::Data> bytes = program->protoBuffer()) deepest = MSRPBProgram::initWithBuffer(*bytes);
  }
  ASSERT_TRUE(deepest);
  // Keeps the search from passing with a shallow tree: decoding may fall at most two levels short
  // of the starting point.
  EXPECT_GE(levels + 1, MSRPBMaxNestingDepth - 1);
  std::optional<MSRPBArray> statements = MSRPBMessageGetArray<MSRPBRuntimeEntity>(deepest.get(), 0);
  ASSERT_TRUE(statements);
  ns::Error error;
  // Goes through the runtime with decoded entities, so conversion and evaluation both have to
  // accept this depth.
  runtime.executeStatements(*statements, error);
  EXPECT_EQ(errorCode(error), 0);
  EXPECT_EQ(lastProbe().depth, levels + 2);

  ns::Error tooDeep;
  // The tree is handed to the converter directly, without the byte format and its lower limit, so
  // it is the converter's own bound that answers. One sequence fewer is accepted below.
  EXPECT_EQ(describe(MSRPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*entityOf(tree(MSRPMaxNestingDepth)),
                                                                               tooDeep)),
            "undefined");
  EXPECT_EQ(errorCode(tooDeep), MSRPErrorNestingTooDeep);
  ns::Error atTheCap;
  MSRPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*entityOf(tree(MSRPMaxNestingDepth - 1)), atTheCap);
  EXPECT_EQ(errorCode(atTheCap), 0);
}

TEST_F(MSRPNestingGuardTest, EndlessRecursionFailsBeforeTheInstructionLimit) {
  // function f() { f() }, and a function that calls itself through an
  // argument: f(f(...)).
  struct Case {
    const char* what;
    MSRPValueList body;
  } cases[] = {
      {"in its body", {statement(u"f")}},
      {"in its own argument", {statement(u"f", {statement(u"f")})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has to be measured alone, since the count would otherwise include the steps of the
    // case before it.
    runtime.resetInstructionCount();
    ns::Error error;
    MSRPEvaluator::executeStatements({declare(u"f", function(u"f", {}, c.body)), statement(u"f")},
                                     runtime.getRunScope(), error);
    EXPECT_EQ(errorCode(error), MSRPErrorNestingTooDeep);
    EXPECT_EQ(MSRPNestingGuard::currentDepth(), 0);
    ns::Error count;
    // Both limits would end an endless recursion. A count still under the instruction limit shows
    // that nesting was the one that did, and `count` here only receives errors of the query
    // itself.
    EXPECT_LT(runtime.getInstructionCount(count), MSRPInstructionLimit);
  }
}

TEST_F(MSRPNestingGuardTest, ValuesHoldingThemselvesFailToConvertAndCompare) {
  // Held in a named variable because a temporary would be destroyed at the end of this line,
  // before the values below are made.
  MSRPHeapActivation activation = runtime.activateHeap();
  auto map = MSRPMake<MSRPMapValue>();
  map->setValue(map, u"self");
  auto inner = MSRPMake<MSRPMapValue>();
  auto array = MSRPMake<MSRPArrayValue>(MSRPValueList{number(1), inner});
  // Closes a cycle through two kinds of container, array to map to array, so the bound must count
  // levels across both and not per kind.
  inner->setValue(array, u"array");
  // A second map of the same shape as `map`. With the same key on both sides the comparison has to
  // go down into the values, where it meets the same pair again at each level.
  auto other = MSRPMake<MSRPMapValue>();
  other->setValue(other, u"self");

  ns::Error toDictionary;
  MSRPRuntimeEntityConverter::dictionaryFromMapValue(*map, toDictionary);
  EXPECT_EQ(errorCode(toDictionary), MSRPErrorNestingTooDeep);
  ns::Error toArray;
  MSRPRuntimeEntityConverter::objectFromRuntimeValue(*array, toArray);
  EXPECT_EQ(errorCode(toArray), MSRPErrorNestingTooDeep);
  ns::Error compared;
  // Running into the bound must also give false, so a caller that looks only at the result does
  // not take the two for equal.
  EXPECT_FALSE(map->isEqualToRuntimeValue(*other, compared));
  EXPECT_EQ(errorCode(compared), MSRPErrorNestingTooDeep);
  EXPECT_EQ(MSRPNestingGuard::currentDepth(), 0);
}

TEST_F(MSRPNestingGuardTest, NativeObjectsNestUpToTheCap) {
  auto nested = [](int levels) {
    // The number in the middle is not counted as a level: `levels` dictionaries around it convert
    // when `levels` equals the cap and fail at one more.
    ns::Value value(1.0);
    for (int i = 0; i < levels; ++i) {
      ns::Dictionary dictionary;
      // Moving spares a copy of the whole nest at each level; `value` is assigned anew on the next
      // line, before it is read again.
      dictionary.set("k", std::move(value));
      value = ns::Value(std::move(dictionary));
    }
    return value;
  };
  ns::Value atTheCap = nested(MSRPMaxNestingDepth);
  ns::Error error;
  MSRPValueRef converted = MSRPRuntimeEntityConverter::runtimeValueFromNSObject(&atTheCap, error);
  EXPECT_EQ(errorCode(error), 0);
  ns::Error back;
  // The way back is bounded as well, so it must manage the same depth and give an equal object.
  EXPECT_EQ(MSRPRuntimeEntityConverter::objectFromRuntimeValue(*converted, back), atTheCap);
  EXPECT_EQ(errorCode(back), 0);

  ns::Value deeper = nested(MSRPMaxNestingDepth + 1);
  ns::Error tooDeep;
  EXPECT_EQ(describe(MSRPRuntimeEntityConverter::runtimeValueFromNSObject(&deeper, tooDeep)), "undefined");
  EXPECT_EQ(errorCode(tooDeep), MSRPErrorNestingTooDeep);
}

TEST_F(MSRPNestingGuardTest, TheDeepestProgramsUseUnderHalfOfAWorkersStack) {
  // Each program nests until the cap by another path, calling probe() at
  // every level; the deepest probe and one at the top give the stack used
  // per level.
  auto call = [](const std::u16string& name, MSRPValueList arguments = {}) { return statement(name, std::move(arguments)); };
  // A method call takes the object, the name and one array statement holding the arguments, so its
  // arguments sit a level deeper than those of a plain call.
  auto method = [](MSRPValueRef object, const std::u16string& name, MSRPValueList arguments) {
    return statement(u"2", {std::move(object), string(name), statement(u"7", std::move(arguments))});
  };
  // The body probes before it recurses, so when the cap ends the run, the last probe recorded is
  // the deepest one reached. `parameters` is there for the comparator, which is called with two
  // values.
  auto recursive = [&](MSRPValueRef recursion, std::vector<std::u16string> parameters = {}) {
    return MSRPValueList{declare(u"f", function(u"f", parameters, {call(u"probe"), std::move(recursion)})), call(u"f")};
  };
  struct Case {
    const char* path;
    MSRPValueList program;
  } cases[] = {
      {"nested sequences", {tree(MSRPMaxNestingDepth - 1)}},
      {"a call", recursive(call(u"f"))},
      {"a call in an argument", recursive(call(u"f", {call(u"f")}))},
      {"forEach", recursive(method(statement(u"7", {number(1)}), u"forEach", {read(u"f")}))},
      {"a sort's comparator", recursive(method(statement(u"7", {number(1), number(2)}), u"sort", {read(u"f")}), {u"a", u"b"})},
      {"reduce", recursive(method(statement(u"7", {number(1)}), u"reduce", {read(u"f"), number(0)}))},
      {"a method of a map",
       {declare(u"m", statement(u"8")),
        statement(u"43", {read(u"m"), string(u"g"),
                          function(u"g", {}, {call(u"probe"), method(read(u"m"), u"g", {})})}),
        method(read(u"m"), u"g", {})}},
      {"a loop's body", recursive(statement(u"42", {boolean(false), statement(u"44"), boolean(true),
                                                   statement(u"46", {call(u"f")})}))},
      {"for-of", recursive(statement(u"66", {string(u"x"), statement(u"7", {number(1)}),
                                             statement(u"46", {call(u"f")})}))},
      {"a conditional block", recursive(statement(u"22", {boolean(true), statement(u"46", {call(u"f")})}))},
      {"a switch", recursive(statement(u"38", {number(1), statement(u"7", {number(1)}),
                                               statement(u"46", {call(u"f")})}))},
  };
  struct Figure {
    std::string path;
    double bytesPerLevel = 0;
    int32_t deepest = 0;
  };
  struct Figures {
    size_t stack = 0;
    std::vector<Figure> paths;
  };
  // Measured on a real worker.
  std::promise<Figures> measured;
  auto queue = dispatch::Queue::serial("test.evaluator.nesting");
  // The lambda captures locals by reference. Waiting on the future below keeps them alive until
  // the worker has delivered its figures.
  queue->async([&] {
    Figures figures;
    figures.stack = stackSizeOfThisThread();
    for (const auto& c : cases) {
      // All paths share one runtime, and without this their steps would add up towards the
      // instruction limit.
      runtime.resetInstructionCount();
      ns::Error error;
      // A lone probe at depth 1 on this same thread, the reference point for both depth and stack
      // position.
      MSRPEvaluator::evaluateStatement(tree(0), runtime.getRunScope(), error);
      Probe top = lastProbe();
      // The recursive programs are meant to end with the nesting error, so `error` is not checked
      // here; the depth check on each figure shows whether a program got far enough.
      MSRPEvaluator::executeStatements(c.program, runtime.getRunScope(), error);
      Probe deepest = lastProbe();
      Figure figure{c.path, 0, deepest.depth};
      // A program that never got below the first probe keeps 0 bytes per level, which avoids a
      // division by zero and fails the check further down.
      if (deepest.depth > top.depth) {
        // The stack grows downwards, so the deeper frame has the lower address and the difference
        // is positive. Frames 96000 bytes apart over 120 levels, for example, give 800 bytes per
        // level.
        figure.bytesPerLevel = double(top.frame - deepest.frame) / double(deepest.depth - top.depth);
      }
      figures.paths.push_back(figure);
    }
    measured.set_value(figures);
  });
  Figures figures = measured.get_future().get();
  ASSERT_GT(figures.stack, 0u);
  for (const Figure& figure : figures.paths) {
    SCOPED_TRACE(figure.path);
    // Scaled up to the full cap, because the last probe may sit a few levels above it.
    double deepestUse = figure.bytesPerLevel * MSRPMaxNestingDepth;
    std::printf("nesting through %s: %.0f bytes of stack per level, %.0f at the cap of %d, worker stack %zu\n",
                figure.path.c_str(), figure.bytesPerLevel, deepestUse, MSRPMaxNestingDepth, figures.stack);
    // One round of a path can add several levels between two probes, so the last probe may fall
    // short of the cap; 8 levels are allowed for that. Stopping earlier would mean the program
    // ended for another reason and the figure describes too shallow a run.
    EXPECT_GE(figure.deepest, MSRPMaxNestingDepth - 8);
    EXPECT_GT(figure.bytesPerLevel, 0);
    EXPECT_LT(deepestUse, figures.stack / 2.0);
  }
}

}  // namespace
