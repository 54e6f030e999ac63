/*
 * Turns arbitrary bytes into a program, loads it into a newly built engine and sends it a fixed
 * set of events. The live size is checked after the load and again after every event. Errors from
 * the program itself are expected and do not count as findings; exceeding the size limit aborts
 * the process.
 */
#include "Libraries/Measurement/EventEditing/testing/MSRPEventEditingFuzzing.h"

#include <cstdlib>

#include "Libraries/Measurement/EventEditing/MSRPEventEditing.h"
#include "Libraries/Measurement/EventEditing/MSRPKeyValueStore.h"
#include "Libraries/Measurement/EventEditing/MSRPMessageLogger.h"
#include "Libraries/Measurement/EventEditing/MSRPObjectProvider.h"
#include "Libraries/WireMessages/MSRPBConfigurationMessages.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"

namespace {

// Keeps nothing: the monitor is no part of what is fuzzed.
class DiscardingLogger final : public MSRPLoggerDelegate {
 public:
  void logWithLevel(int64_t, const std::string&, const std::vector<std::string>&, bool, bool) override {}
};

// The field index of "dynamic_event_editing".
constexpr int32_t kConfigPrograms = 8;

// Bytes that decode as a Program are taken as one even if they would also decode as a
// configuration. Gives null when neither decodes or the configuration lists no program.
std::shared_ptr<MSRPBProgram> programOf(const uint8_t* data, size_t size) {
  ns::Data bytes(data, data + size);
  if (auto program = MSRPBProgram::initWithBuffer(bytes)) return program;
  auto config = MSRPBMeasurementConfig::initWithBuffer(bytes);
  if (!config) return nullptr;
  auto programs = MSRPBMessageGetArray<MSRPBProgram>(config.get(), kConfigPrograms);
  if (!programs || programs->empty()) return nullptr;
  return MSRPBArrayElementMessage<MSRPBProgram>(programs->front());
}

void checkLiveSize(const MSRPEventEditing& engine) {
  // The slack is added to the cap, so a size between the cap and their sum still passes.
  if (engine.liveSize() > MSRPLiveByteCap + MSRPLiveByteSlack) std::abort();
}

}  // namespace

bool MSRPEventEditingFuzzOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<MSRPBProgram> program = programOf(data, size);
  if (!program) return false;
  MSRPEventEditing engine;
  // The creators are set before loadProgram, because a program's instructions can require these
  // modules while it loads.
  engine.setModuleCreator(
      [] {
        return MSRPMake<MSRPKeyValueStore>("internal.remoteConfig",
                                                   [](const std::string& key) -> std::optional<std::string> {
                                                     // An empty key has no value, so programs can meet
                                                     // both outcomes: "a" gives "a_value", "" gives
                                                     // nothing.
                                                     if (key.empty()) return std::nullopt;
                                                     return key + "_value";
                                                   });
      },
      u"internal.remoteConfig");
  engine.setModuleCreator(
      [] {
        return MSRPMake<MSRPObjectProvider>("internal.appMetadata", [] {
          return std::optional<ns::Value>(ns::Dictionary{{"platform", "ios"}, {"zmp_version", 101600}});
        });
      },
      u"internal.appMetadata");
  engine.setModuleCreator([] { return MSRPMake<MSRPMessageLogger>(std::make_shared<DiscardingLogger>()); },
                          u"internal.logger");
  ns::Error error;
  engine.loadProgram(*program, error);
  // Comes before the error test, so that a load that failed is measured as well.
  checkLiveSize(engine);
  if (!error.domain().empty()) return false;
  // The parameters vary between numbers, plain text, padded text and none at all.
  const MSRPEvent events[] = {
      MSRPEvent("purchase", 1, ns::Dictionary{{"value", 9.5}, {"currency", "EUR"}, {"user_email", "a@b.c"}}),
      MSRPEvent("screen_view", 2, ns::Dictionary{{"screen", "  Notes  "}, {"count", 3}}),
      MSRPEvent("e", 3, {}),
  };
  for (const MSRPEvent& event : events) {
    // A new error for each event: one that fails neither stops the next nor changes the result.
    ns::Error eventError;
    engine.handleEvent(event, eventError);
    checkLiveSize(engine);
  }
  return true;
}
