/*
 * Joins the runtime, the event context and the callback handler into one engine. Loading runs the
 * program's instructions, then feeds each activity's rules to the function it names, which can
 * reach the callback handler through a module registered in the constructor. Handling an event
 * copies it into the context, triggers the callbacks on that context, collects the heap and
 * compares the output with the event. Loading has to come first, since callbacks registered by the
 * program are what edit events.
 */
#include "Libraries/Measurement/EventEditing/MSRPEventEditing.h"

#include <mutex>

#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPEditingFunctions.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPHeap.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/testing/MSRPEventEditingTesting.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Programs' fields by index.
constexpr int32_t kProgramInstructions = 0;
constexpr int32_t kProgramActivities = 1;
constexpr int32_t kActivitiesList = 0;
constexpr int32_t kActivityName = 0;
constexpr int32_t kActivityData = 1;

struct LoadObserver {
  std::mutex mutex;
  std::function<void(const MSRPBProgram&)> function;
};

// Allocated once and never freed, so it stays usable while other statics are being destroyed at
// exit.
LoadObserver& loadObserver() {
  static LoadObserver* instance = new LoadObserver();
  return *instance;
}

// The observer runs with the mutex held, so it must neither load a program nor replace the
// observer itself.
void notifyLoadObserver(const MSRPBProgram& program) {
  std::lock_guard lock(loadObserver().mutex);
  if (loadObserver().function) loadObserver().function(program);
}

}  // namespace

MSRPEventEditing::MSRPEventEditing() : MSRPEventEditing(std::make_unique<MSRPRuntime>()) {}

MSRPEventEditing::MSRPEventEditing(std::unique_ptr<MSRPRuntime> runtime)
    : runtime_(std::move(runtime)),
      eventContext_(std::make_shared<MSRPEventContext>()),
      callbackHandler_(std::make_shared<MSRPEditingCallbackHandler>()) {
  // The creators capture shared pointers rather than `this`: the modules they make work on the
  // same handler and context the engine reads, and keep them alive by themselves.
  std::shared_ptr<MSRPEditingCallbackHandler> handler = callbackHandler_;
  runtime_->setModuleCreator([handler] { return MSRPMake<MSRPRegisterCallbackNativeFunctionValue>(handler); },
                             u"internal.registerCallback");
  std::shared_ptr<MSRPEventContext> context = eventContext_;
  runtime_->setModuleCreator([context] { return MSRPMake<MSRPEventLogger>(context); },
                             u"internal.eventLogger");
}

MSRPEventEditing::~MSRPEventEditing() {
  // The callbacks hold the global scope, which holds "require", its
  // modules and through them the callback handler: a ring that only
  // letting go of the callbacks opens. The runtime then frees the rest.
  {
    // The inner block ends this activation before the runtime it came from is destroyed.
    MSRPHeapActivation activation = runtime_->activateHeap();
    callbackHandler_->removeAllCallbacks();
  }
  runtime_.reset();
}

void MSRPEventEditing::setModuleCreator(MSRPModuleCreator creator, const std::u16string& name) {
  runtime_->setModuleCreator(std::move(creator), name);
}

void MSRPEventEditing::loadProgram(const MSRPBProgram& program, ns::Error& error) {
  notifyLoadObserver(program);
  // Reset once for the whole load, not again for each activity.
  runtime_->resetInstructionCount();
  std::optional<MSRPBArray> instructions = MSRPBMessageGetArray<MSRPBRuntimeEntity>(&program, kProgramInstructions);
  MSRPValueRef result = runtime_->executeStatements(instructions.value_or(MSRPBArray()), error);
  if (MSRPHasError(error)) return;
  // A break, continue or return that reaches the top level fails the load before any activity is
  // looked at.
  if (MSRPValueIs<MSRPControlValue>(*result)) {
    MSRPSetEditingError(error, MSRPEditingErrorControlValueAtTopLevel);
    return;
  }
  auto activities = MSRPBMessageGetMessage<MSRPBOgtActivities>(&program, kProgramActivities);
  // A program without activities is complete after its instructions; this is no error.
  if (!activities) return;
  std::optional<MSRPBArray> list = MSRPBMessageGetArray<MSRPBOgtActivity>(activities.get(), kActivitiesList);
  for (const MSRPBArrayElement& element : list.value_or(MSRPBArray())) {
    auto activity = MSRPBArrayElementMessage<MSRPBOgtActivity>(element);
    // An element that does not give an activity message is passed over without an error.
    if (!activity) continue;
    loadActivityData(*activity, error);
    if (MSRPHasError(error)) return;
  }
}

void MSRPEventEditing::loadActivityData(const MSRPBOgtActivity& activity, ns::Error& error) {
  std::optional<MSRPBArray> data = MSRPBMessageGetArray<MSRPBRuntimeEntity>(&activity, kActivityData);
  std::u16string name = ns::toUtf16(MSRPBMessageGetString(&activity, kActivityName).value_or(""));
  MSRPHeapActivation activation = runtime_->activateHeap();
  for (const MSRPBArrayElement& entity : data.value_or(MSRPBArray())) {
    // Each entity runs as a list of its own, so each gives its own rule. If the second of three
    // gives a number, the first is already registered, the second sets the error and the third
    // never runs.
    MSRPValueRef rule = runtime_->executeStatements(MSRPBArray{entity}, error);
    if (MSRPHasError(error)) return;
    auto map = MSRPValueAs<MSRPMapValue>(rule);
    if (!map) {
      MSRPSetEditingError(error, MSRPEditingErrorRuleNotAMap);
      return;
    }
    registerRuleWithName(name, map, error);
    if (MSRPHasError(error)) return;
  }
}

void MSRPEventEditing::registerRuleWithName(const std::u16string& name, const MSRPRef<MSRPMapValue>& rule,
                                            ns::Error& error) {
  MSRPHeapActivation activation = runtime_->activateHeap();
  std::shared_ptr<MSRPScope> scope = runtime_->getRunScope();
  // The name is looked up anew for each rule, so a rule sees whatever function the scope holds at
  // that moment. The function's result is dropped; only its error counts.
  auto function = MSRPValueAs<MSRPFunctionValue>(scope->valueForName(name));
  if (!function) {
    MSRPSetEditingError(error, MSRPEditingErrorActivityNotAFunction);
    return;
  }
  function->invokeWithArguments({rule}, scope, error);
}

bool MSRPEventEditing::handleEvent(const MSRPEvent& event, ns::Error& error) {
  // This must come before the callbacks run, as they read and edit the context's output event, and
  // it also clears the events created for the previous one.
  eventContext_->setInputEvent(event);
  runtime_->resetInstructionCount();
  {
    MSRPHeapActivation activation = runtime_->activateHeap();
    callbackHandler_->triggerCallbacksWithScope(runtime_->getRunScope(), eventContext_, error);
  }
  // What the run made and nothing keeps goes now, rather than piling up
  // in cycles (a function declared in a callback holds its call scope).
  runtime_->initialScope()->heap().collect();
  // Checked only after the collection, so that what a failed run made is freed too. The output
  // event may still hold edits from before the failure, which is why it is not compared here.
  if (MSRPHasError(error)) return false;
  // Only the end state counts: a name changed and then changed back is no edit, while a created
  // event alone is enough for true.
  return !eventContext_->outputEvent().isEqualToEvent(event) || hasCreatedEvents();
}

size_t MSRPEventEditing::liveSize() const { return runtime_->initialScope()->heap().liveSize()->bytes(); }

// Unlike handleEvent's result, this leaves created events out and can be true after a failed run
// that had already edited the output. Before the first event both sides are empty, so it is false.
bool MSRPEventEditing::hasEdits() const {
  return !eventContext_->outputEvent().isEqualToEvent(eventContext_->inputEvent());
}

MSRPModuleCreator MSRPEventEditingModuleCreatorForTesting(const MSRPEventEditing& engine, const std::u16string& name) {
  return engine.runtime_->moduleCreatorForName(name);
}

void MSRPEventEditingSetLoadObserverForTesting(std::function<void(const MSRPBProgram& program)> observer) {
  // Waits for a notification in progress before replacing the observer; an empty function turns
  // notifications off.
  std::lock_guard lock(loadObserver().mutex);
  loadObserver().function = std::move(observer);
}

const bool MSRPEventEditing::runtimeClass_ = rt::registerClassMembers<MSRPEventEditing>(
    {rt::objectMember("runtime_", &MSRPEventEditing::runtime_),
     rt::objectMember("eventContext_", &MSRPEventEditing::eventContext_),
     rt::objectMember("callbackHandler_", &MSRPEventEditing::callbackHandler_)});
