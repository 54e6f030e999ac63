/*
 * Builds, describes and encodes runtime values for the evaluator's tests. Small builders for
 * numbers, strings and statements are combined into whole commands, which stay plain data until an
 * evaluator runs them. Results are compared through describe, which writes a value as text, and
 * entityOf turns values into wire messages. The functions "count" and "probe" record into
 * variables shared by the whole process, which tests read back through evaluationCount and
 * lastProbe.
 */
#include "Libraries/Measurement/EventEditing/tests/EvaluatorTestSupport.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPBooleanValue.h"
#include "Libraries/Measurement/EventEditing/MSRPCommandRegistrar.h"
#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"
#include "Libraries/Measurement/EventEditing/MSRPMapValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPNullValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeEntityConverter.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/MSRPStatementValue.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"
#include "Platform/Foundation/StringUtf16.h"

namespace msrptest {
namespace {

using Scope = std::shared_ptr<MSRPScope>;

// Not tied to a scope: the count carries on from test to test until resetEvaluationCount is
// called.
long gEvaluations = 0;
Probe gProbe;

const MSRPValueRef& undefined() { return MSRPUndefinedValue::sharedInstance(); }

// Lets a program call a C++ function. The body sees only the arguments; the scope and the error
// are not passed on, so it cannot report a failure through them.
class NativeFunction final : public MSRPFunctionValue {
 public:
  NativeFunction(std::u16string name, std::function<MSRPValueRef(const MSRPValueList&)> body)
      : MSRPFunctionValue(std::move(name)), body_(std::move(body)) {}
  MSRPValueRef invokeWithArguments(const MSRPValueList& arguments, const Scope&, ns::Error&) override {
    return body_(arguments);
  }

 private:
  std::function<MSRPValueRef(const MSRPValueList&)> body_;
};

// Returns the count after adding one, so the first call after a reset gives 1 and the second 2.
// The results thus show the order of evaluation as well as the number of calls.
MSRPValueRef count(const MSRPValueList&) { return number(double(++gEvaluations)); }

MSRPValueRef probe(const MSRPValueList&) {
  // Notes where the stack stands and how deep the nesting guard is. A later call overwrites this,
  // so a test comparing two depths must copy lastProbe in between.
  gProbe = Probe{reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), MSRPNestingGuard::currentDepth()};
  return undefined();
}

// Appends the text of one value and calls itself for the parts of arrays, maps, statements and
// returns. An array of null and the string x comes out as [null,'x'].
void describeInto(std::ostringstream& out, const MSRPRuntimeValue& value, int depth) {
  ns::Error error;
  // The outermost value has depth 0, so parts down to depth 8 are written and those at 9 become
  // dots. This also ends the description of an array that contains itself.
  if (depth > 8) {
    out << "...";
  } else if (MSRPValueIs<MSRPUndefinedValue>(value)) {
    out << "undefined";
  } else if (MSRPValueIs<MSRPNullValue>(value)) {
    out << "null";
  } else if (MSRPValueIs<MSRPBooleanValue>(value) || MSRPValueIs<MSRPNumberValue>(value)) {
    out << ns::toUtf8(value.stringValueOrError(error));
  } else if (const auto* string = dynamic_cast<const MSRPStringValue*>(&value)) {
    out << '\'';
    // Quotes and backslashes get a backslash in front, so a quote inside the text cannot be taken
    // for its end. Going byte by byte is fine in UTF-8, where the bytes of longer characters never
    // equal these two.
    for (char c : ns::toUtf8(string->value())) out << (c == '\'' || c == '\\' ? "\\" : "") << c;
    out << '\'';
  } else if (const auto* array = dynamic_cast<const MSRPArrayValue*>(&value)) {
    out << '[';
    MSRPValueList elements = array->allElements();
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) out << ',';
      describeInto(out, *elements[i], depth + 1);
    }
    out << ']';
  } else if (const auto* map = dynamic_cast<const MSRPMapValue*>(&value)) {
    out << '{';
    bool first = true;
    for (const std::u16string& name : map->allPropertyNames()) {
      out << (first ? "" : ",") << '\'' << ns::toUtf8(name) << "':";
      describeInto(out, *map->valueForProperty(name), depth + 1);
      first = false;
    }
    out << '}';
  } else if (const auto* function = dynamic_cast<const MSRPFunctionValue*>(&value)) {
    out << "function " << ns::toUtf8(function->functionName());
  } else if (const auto* statement = dynamic_cast<const MSRPStatementValue*>(&value)) {
    out << "statement " << ns::toUtf8(statement->functionName()) << '(';
    for (size_t i = 0; i < statement->arguments().size(); ++i) {
      if (i > 0) out << ',';
      describeInto(out, *statement->arguments()[i], depth + 1);
    }
    out << ')';
  } else if (const auto* control = dynamic_cast<const MSRPControlValue*>(&value)) {
    out << ns::toUtf8(control->type());
    // Only a return carries data worth showing; other control values are described by their type
    // alone.
    if (control->isReturn()) {
      out << ' ';
      describeInto(out, *control->data(), depth + 1);
    }
  } else {
    out << "(value)";
  }
}

}  // namespace

// Must run on a scope before a program there uses the names "count" and "probe".
void installTestFunctions(const std::shared_ptr<MSRPScope>& scope) {
  scope->addValue(nativeFunction(u"count", count), u"count");
  scope->addValue(nativeFunction(u"probe", probe), u"probe");
}

MSRPRef<MSRPFunctionValue> nativeFunction(std::u16string name,
                                                  std::function<MSRPValueRef(const MSRPValueList& arguments)> body) {
  return MSRPMake<NativeFunction>(std::move(name), std::move(body));
}

MSRPValueRef number(double value) { return MSRPMake<MSRPNumberValue>(value); }
MSRPValueRef string(const std::u16string& value) { return MSRPMake<MSRPStringValue>(value); }
MSRPValueRef boolean(bool value) { return MSRPBooleanValue::booleanValueWithBool(value); }
MSRPValueRef statement(const std::u16string& name, MSRPValueList arguments) {
  return MSRPMake<MSRPStatementValue>(name, std::move(arguments));
}

// Gives the statement that reads the name, not the value; the lookup happens when it is evaluated.
MSRPValueRef read(const std::u16string& name) { return statement(u"15", {string(name)}); }

MSRPValueRef assign(const std::u16string& name, MSRPValueRef value) {
  return statement(u"3", {string(name), std::move(value)});
}

// Joins two statements in a "13": first "41" declares the name, then "3" assigns to it. The order
// matters, since assigning to an undeclared name is an error.
MSRPValueRef declare(const std::u16string& name, MSRPValueRef value) {
  return statement(u"13", {statement(u"41", {string(name)}), assign(name, std::move(value))});
}

// Lays out a "51" as the name, a "7" holding the parameter names, then the body statements. A
// function f with parameter a and the body read(a) becomes 51("f", 7("a"), 15("a")).
MSRPValueRef function(const std::u16string& name, const std::vector<std::u16string>& parameters, MSRPValueList body) {
  MSRPValueList names;
  for (const std::u16string& parameter : parameters) names.push_back(string(parameter));
  MSRPValueList arguments = {string(name), statement(u"7", std::move(names))};
  arguments.insert(arguments.end(), body.begin(), body.end());
  return statement(u"51", std::move(arguments));
}

// Gives a statement whose evaluation ends in the wanted error. A code without a case throws, so a
// test cannot go on with a statement that does not fail as intended.
MSRPValueRef failing(int64_t code) {
  // Serves as an operand that has no boolean, number or text form.
  MSRPValueRef breakStatement = statement(u"4");
  switch (code) {
    case MSRPErrorAssignmentToUndeclaredName:
      // Works only as long as no test declares this name.
      return assign(u"declared.nowhere", number(1));
    case MSRPErrorNoBooleanConversion:
      return statement(u"28", {breakStatement});
    case MSRPErrorNoNumberConversion:
      return statement(u"27", {breakStatement});
    case MSRPErrorNoStringConversion:
      return statement(u"0", {string(u"a"), breakStatement});
    case MSRPErrorArgumentCount:
      return statement(u"27");
    case MSRPErrorArgumentKind:
      // "15" wants a string as its name, so a number is refused for its kind.
      return statement(u"15", {number(1)});
    case MSRPErrorNotIterable:
      return statement(u"64", {string(u"x"), number(1), statement(u"46")});
    default:
      throw std::invalid_argument("no failing statement for code " + std::to_string(code));
  }
}

std::string describe(const MSRPRuntimeValue& value) {
  std::ostringstream out;
  describeInto(out, value, 0);
  return out.str();
}

// A missing reference is written with parentheses, which keeps it apart from the runtime's own
// null value.
std::string describe(const MSRPValueRef& value) { return value ? describe(*value) : "(null)"; }

// 0 means no error. An error of another domain gives -1, so its code cannot be mistaken for one of
// the evaluator's.
int64_t errorCode(const ns::Error& error) {
  if (!MSRPHasError(error)) return 0;
  return error.domain() == kMSRPErrorDomain ? error.code() : -1;
}

long evaluationCount() { return gEvaluations; }
void resetEvaluationCount() { gEvaluations = 0; }
Probe lastProbe() { return gProbe; }

// Sets the kind together with the one field that belongs to it. The reference must not be null.
// Kinds without a branch, such as maps or undefined, give an entity with no kind set.
std::shared_ptr<MSRPBRuntimeEntity> entityOf(const MSRPValueRef& value) {
  auto entity = MSRPBRuntimeEntity::initWithBuffer(std::nullopt);
  MSRPBRuntimeEntity* e = entity.get();
  ns::Error error;
  if (auto text = MSRPValueAs<MSRPStringValue>(value)) {
    MSRPBMessageSetInt32(e, MSRPRuntimeEntityKind, MSRPRuntimeEntityKindString);
    MSRPBMessageSetString(e, MSRPRuntimeEntityString, ns::toUtf8(text->value()));
  } else if (MSRPValueIs<MSRPNumberValue>(*value)) {
    MSRPBMessageSetInt32(e, MSRPRuntimeEntityKind, MSRPRuntimeEntityKindNumber);
    MSRPBMessageSetDouble(e, MSRPRuntimeEntityNumber, value->doubleValueOrError(error));
  } else if (MSRPValueIs<MSRPBooleanValue>(*value)) {
    MSRPBMessageSetInt32(e, MSRPRuntimeEntityKind, MSRPRuntimeEntityKindBoolean);
    MSRPBMessageSetBool(e, MSRPRuntimeEntityBoolean, value->booleanValueOrError(error));
  } else if (auto call = MSRPValueAs<MSRPStatementValue>(value)) {
    MSRPBMessageSetInt32(e, MSRPRuntimeEntityKind, MSRPRuntimeEntityKindStatement);
    MSRPBMessageSetString(e, MSRPRuntimeEntityCommandName, ns::toUtf8(call->functionName()));
    // Arguments are encoded through entitiesOf, which calls back here, so nested statements become
    // nested entities: 15("x") is a statement entity holding one string entity.
    MSRPBMessageSetArray(e, MSRPRuntimeEntityArguments, entitiesOf(call->arguments()));
  }
  return entity;
}

// Keeps the order and gives one entity per value, so argument positions survive the encoding; an
// empty list gives an empty array.
MSRPBArray entitiesOf(const MSRPValueList& values) {
  MSRPBArray entities;
  for (const MSRPValueRef& value : values) entities.emplace_back(entityOf(value));
  return entities;
}

}  // namespace msrptest
