// Programs from the configuration server, converted into the evaluator's
// values before they run: the bytes are a program. Each entity tree (the
// instructions and every activity's data) is converted into a value; a
// value that is no statement is converted into a native object, and an
// object that came out whole converts into a value and back into the same
// object.
#include <cstdlib>
#include <string>

#include "Libraries/Measurement/Core/testing/MSRMonitorTesting.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeEntityConverter.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Libraries/WireMessages/MSRPBProgramMessages.h"
#include "Libraries/WireMessages/MSRPBTextOutput.h"
#include "Platform/SystemLog/SystemLog.h"
#include "fuzz/ScratchDevice.h"

namespace {

constexpr int32_t kProgramInstructions = 0;
constexpr int32_t kProgramActivities = 1;
constexpr int32_t kActivitiesList = 0;
constexpr int32_t kActivityData = 1;

void convert(const MSRPBRuntimeEntity& entity) {
  ns::Error error;
  MSRPValueRef value = MSRPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(entity, error);
  // An entity that could not be converted stands as undefined, whose object
  // ("") converts back as the empty string: no round trip is owed for it.
  if (!value || !error.domain().empty() ||
      MSRPBMessageGetInt32(&entity, MSRPRuntimeEntityKind) == MSRPRuntimeEntityKindStatement) {
    return;
  }
  ns::Error toNative;
  std::optional<ns::Value> object = MSRPRuntimeEntityConverter::objectFromRuntimeValue(*value, toNative);
  if (!object || !toNative.domain().empty()) return;
  ns::Error back;
  MSRPValueRef again = MSRPRuntimeEntityConverter::runtimeValueFromNSObject(&*object, back);
  if (!again || !back.domain().empty()) std::abort();
  ns::Error toNativeAgain;
  std::optional<ns::Value> objectAgain = MSRPRuntimeEntityConverter::objectFromRuntimeValue(*again, toNativeAgain);
  if (!objectAgain || objectAgain->description() != object->description()) std::abort();
}

void convertAll(const NANOMessageBase* message, int32_t index) {
  for (const MSRPBArrayElement& e : MSRPBMessageGetArray<MSRPBRuntimeEntity>(message, index).value_or(MSRPBArray())) {
    if (auto entity = MSRPBArrayElementMessage<MSRPBRuntimeEntity>(e)) convert(*entity);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refusals are the common case; their messages would only slow the run.
  MSRPBSetCoderOutput([](const std::string&) {});
  systemlog::Log::setSinkForTesting([](int, const std::string&) {});
  MSRMonitorSetObserverForTesting([](const MSRMonitorMessage&) {});
  // Refusals reach the monitor, which keeps its sample in the settings.
  fuzzing::bootScratchDevice("program-conversion");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto program = MSRPBProgram::initWithBuffer(ns::Data(data, data + size));
  if (!program) return 0;
  convertAll(program.get(), kProgramInstructions);
  if (auto list = MSRPBMessageGetMessage<MSRPBOgtActivities>(program.get(), kProgramActivities)) {
    for (const MSRPBArrayElement& e :
         MSRPBMessageGetArray<MSRPBOgtActivity>(list.get(), kActivitiesList).value_or(MSRPBArray())) {
      if (auto activity = MSRPBArrayElementMessage<MSRPBOgtActivity>(e)) convertAll(activity.get(), kActivityData);
    }
  }
  return 0;
}
