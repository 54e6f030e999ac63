// The modules the configuration side gives programs: the logger and its log
// functions, the key-value store, the object provider, and the bridge of
// program log levels to the measurement monitor; and the live size cap of
// an engine's values kept across events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Libraries/Measurement/Core/testing/MSRMonitorTesting.h"
#include "Libraries/Measurement/EventEditing/MSREvaluatorLogger.h"
#include "Libraries/Measurement/EventEditing/MSRPEventEditing.h"
#include "Libraries/Measurement/EventEditing/MSRPKeyValueStore.h"
#include "Libraries/Measurement/EventEditing/MSRPMessageLogger.h"
#include "Libraries/Measurement/EventEditing/MSRPObjectProvider.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"
#include "Libraries/Measurement/EventEditing/tests/EditingProgram.h"

namespace {

using namespace msrptest;
using nlohmann::json;

// One call to the logger delegate. The tests fill it by position, as in {4, "hello", {}, false,
// true}, so the order of the fields matters. The defaulted comparison lets whole vectors of lines
// be compared at once.
struct LogLine {
  int64_t level;
  std::string message;
  std::vector<std::string> context;
  bool silent;
  bool monitored;
  bool operator==(const LogLine&) const = default;
};

// GoogleTest uses this to print the lines when a comparison fails. It has to be in the namespace
// of LogLine to be found.
std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  out << line.level << " \"" << line.message << "\" [";
  for (const std::string& c : line.context) out << "\"" << c << "\" ";
  return out << "] silent " << line.silent << " monitored " << line.monitored;
}

// Keeps each call in order with its flags untouched and filters nothing, so a test also notices a
// line it did not expect.
class RecordingLogger final : public MSRPLoggerDelegate {
 public:
  void logWithLevel(int64_t level, const std::string& message, const std::vector<std::string>& context, bool silent,
                    bool monitored) override {
    lines.push_back({level, message, context, silent, monitored});
  }
  std::vector<LogLine> lines;
};

// A runtime with the three modules, running statements in the notation.
class ModulesRuntime {
 public:
  // The creators capture this and reach the members through it, so the object must stay where it
  // was built; a copy's modules would still use the original. Values and metadata are read when a
  // program asks for them, which lets a test fill them in after construction.
  ModulesRuntime() {
    runtime.setModuleCreator([this] { return MSRPMake<MSRPMessageLogger>(logger); }, u"internal.logger");
    runtime.setModuleCreator(
        [this] {
          return MSRPMake<MSRPKeyValueStore>("internal.remoteConfig",
                                                     [this](const std::string& key) -> std::optional<std::string> {
                                                       auto found = values.find(key);
                                                       // No value means the key is unknown, and getValue
                                                       // then answers with the program's default.
                                                       if (found == values.end()) return std::nullopt;
                                                       return found->second;
                                                     });
        },
        u"internal.remoteConfig");
    runtime.setModuleCreator(
        [this] { return MSRPMake<MSRPObjectProvider>("internal.appMetadata", [this] { return metadata; }); },
        u"internal.appMetadata");
  }

  // Runs one statement as a program of its own, going from the notation to a value and then to an
  // entity tree. What a statement declares stays in the runtime, so a later run can use it.
  MSRPValueRef run(const json& statement, ns::Error& error) {
    return runtime.executeStatements(entitiesOf({valueFromNotation(statement)}), error);
  }

  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::map<std::string, std::string> values;
  std::optional<ns::Value> metadata;
  // Declared last, so it is destroyed first, while the logger, values and metadata that its module
  // creators refer to still exist.
  MSRPRuntime runtime;
};

// Builds a call through a module. The path {"silent", "log"} with {6, "m"} becomes ["2", ["2",
// ["require", module], "silent", ["7"]], "log", ["7", 6, "m"]]: names before the last are called
// with an empty list, and the last gets the arguments. The path must not be empty, and the
// arguments must be a JSON array for the insertion of "7" to work.
json call(const char* module, const json& path, json arguments) {
  json receiver = json::array({"require", module});
  for (size_t i = 0; i + 1 < path.size(); ++i) receiver = json::array({"2", receiver, path[i], json::array({"7"})});
  arguments.insert(arguments.begin(), "7");
  return json::array({"2", receiver, path.back(), arguments});
}

TEST(MSRPFunctionLogTest, LevelsMessagesAndContexts) {
  struct Case {
    const char* name;
    json path;
    json arguments;
    LogLine expected;
  };
  // A single argument is the message, at level 4; with more, the first is the level. Level 6.9
  // becomes 6, and a text that is no number becomes 0. Levels outside the 64-bit range stop at its
  // ends, since a plain C++ cast of such a double is undefined. Of the seven arguments 2, "m",
  // "a", 1, true, "x", "y", the last two are dropped.
  const std::vector<Case> cases = {
      {"one argument is information", {"log"}, {"hello"}, {4, "hello", {}, false, true}},
      {"a fraction is truncated", {"log"}, {6.9, "m"}, {6, "m", {}, false, true}},
      {"a text level is read as a number", {"log"}, {"5", "m"}, {5, "m", {}, false, true}},
      {"only the third to fifth are context", {"log"}, {2, "m", "a", 1, true, "x", "y"}, {2, "m", {"a", "1", "true"}, false, true}},
      {"NaN is level 0", {"log"}, {"x", "m"}, {0, "m", {}, false, true}},
      {"Infinity saturates", {"log"}, {"Infinity", "m"}, {INT64_MAX, "m", {}, false, true}},
      {"-Infinity saturates", {"log"}, {"-Infinity", "m"}, {INT64_MIN, "m", {}, false, true}},
      {"a huge level saturates", {"log"}, {1e300, "m"}, {INT64_MAX, "m", {}, false, true}},
      {"silent", {"silent", "log"}, {6, "m"}, {6, "m", {}, true, true}},
      {"unmonitored", {"unmonitored", "log"}, {6, "m", "c"}, {6, "m", {"c"}, false, false}},
  };
  for (const Case& c : cases) {
    // A new runtime and logger for each case, so the recorded lines are this case's alone.
    ModulesRuntime modules;
    ns::Error error;
    MSRPValueRef result = modules.run(call("internal.logger", c.path, c.arguments), error);
    EXPECT_EQ(errorCode(error), 0) << c.name;
    EXPECT_EQ(describe(result), "undefined") << c.name;
    EXPECT_EQ(modules.logger->lines, std::vector<LogLine>{c.expected}) << c.name;
  }
}

TEST(MSRPFunctionLogTest, FailuresAndTheModulesThemselvesLogNothing) {
  struct Case {
    const char* name;
    json statement;
    int64_t error;
  };
  // The empty argument list is spelled json::array() because {} would make a null value, and
  // inserting into null throws. An error of -1 stands for any non-zero code.
  const std::vector<Case> cases = {
      {"no argument", call("internal.logger", {"log"}, json::array()), 9},
      {"a failing argument", call("internal.logger", {"log"}, {6, json::parse(R"(["27", ["4"]])")}), -1},
  };
  for (const Case& c : cases) {
    ModulesRuntime modules;
    ns::Error error;
    modules.run(c.statement, error);
    if (c.error > 0) {
      EXPECT_EQ(errorCode(error), c.error) << c.name;
    } else {
      EXPECT_NE(errorCode(error), 0) << c.name;
    }
    EXPECT_TRUE(modules.logger->lines.empty()) << c.name;
  }
  // Calling the logger gives undefined, "silent" and "unmonitored" give
  // themselves (so what they give logs as they do); none evaluates its
  // arguments or logs.
  ModulesRuntime modules;
  // From here on the runs share one runtime and one error: L is declared once and used by the
  // later statements, and the single check of the error at the end covers them all.
  ns::Error error;
  modules.run(json::parse(R"(["41", "L"])"), error);
  modules.run(json::parse(R"(["3", "L", ["require", "internal.logger"]])"), error);
  EXPECT_EQ(describe(modules.run(json::parse(R"(["L", ["undeclared"]])"), error)), "undefined");
  for (const char* name : {"silent", "unmonitored"}) {
    json itself = json::array({"2", json::array({"15", "L"}), name, json::array({"7", json::array({"undeclared"})})});
    // The second pass starts with the line logged by the first, so the size is compared with the
    // one before the call and not with zero.
    size_t before = modules.logger->lines.size();
    EXPECT_TRUE(MSRPValueIs<MSRPFunctionValue>(*modules.run(itself, error))) << name;
    EXPECT_EQ(modules.logger->lines.size(), before) << name;
    // Logs through what the call gave back, to show that the flag is kept: "silent" yields a
    // silent line, and "unmonitored" an unmonitored one.
    modules.run(json::array({"2", itself, "log", json::array({"7", 5, name})}), error);
  }
  EXPECT_EQ(errorCode(error), 0);
  EXPECT_EQ(modules.logger->lines,
            (std::vector<LogLine>{{5, "silent", {}, true, true}, {5, "unmonitored", {}, false, false}}));
}

TEST(MSREvaluatorLoggerTest, ProgramLevelsBecomeMonitorLevels) {
  struct Case {
    int64_t level;
    bool silent;
    bool monitored;
    int64_t expected;
  };
  // Monitor levels fall as program levels rise, from 2 giving 8 to 6 giving 0, 1 or 2. Levels 5
  // and 6 each spread over three monitor levels: for 5, silent gives 5, plain gives 4 and
  // unmonitored gives 3. Levels 0 and INT64_MAX fall back to 6, the same as level 4, even when
  // silent.
  const std::vector<Case> cases = {
      {2, false, true, 8},  {3, false, true, 7}, {4, false, true, 6}, {5, true, true, 5}, {5, false, true, 4},
      {5, false, false, 3}, {6, true, true, 2},  {6, false, true, 1}, {6, false, false, 0}, {0, false, true, 6},
      {INT64_MAX, true, true, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MSREvaluatorLogger::monitorLevel(c.level, c.silent, c.monitored), c.expected)
        << c.level << " " << c.silent << " " << c.monitored;
  }
}

TEST(MSREvaluatorLoggerTest, AProgramsErrorReachesTheMonitorWithItsMeaning) {
  std::vector<MSRMonitorMessage> messages;
  std::mutex mutex;
  // The observer holds references to the two locals above, so it must be replaced before they go
  // out of scope. Messages with other codes are skipped, which keeps the count of four below
  // exact.
  MSRMonitorSetObserverForTesting([&](const MSRMonitorMessage& message) {
    std::lock_guard lock(mutex);
    if (message.code == 24005) messages.push_back(message);
  });
  auto engine = std::make_unique<MSRPEventEditing>();
  // Set before the program is loaded, because its top-level statements require the logger while
  // loading; no event is needed for them to log.
  engine->setModuleCreator([] { return MSRPMake<MSRPMessageLogger>(std::make_shared<MSREvaluatorLogger>()); },
                           u"internal.logger");
  ns::Error error;
  engine->loadProgram(*editingProgram({{"program", json::array({call("internal.logger", {"silent", "log"}, {6, "s"}),
                                                                  call("internal.logger", {"unmonitored", "log"}, {6, "u"}),
                                                                  call("internal.logger", {"log"}, {6, "l", "c1", "c2"}),
                                                                  call("internal.logger", {"log"}, {"plain"})})}}),
                      error);
  EXPECT_EQ(errorCode(error), 0);
  MSRMonitorSetObserverForTesting({});
  std::vector<std::pair<int64_t, std::string>> seen;
  for (const auto& m : messages) seen.emplace_back(m.level, m.message.value_or(""));
  // The first three calls use level 6, silent, unmonitored and plain, giving 2, 0 and 1. The last
  // has only a message, so it is logged at level 4, which the monitor sees as 6.
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, std::string>>{{2, "s"}, {0, "u"}, {1, "l"}, {6, "plain"}}));
  // Asserted so that messages[2], the "l" line with its two contexts, can be indexed.
  ASSERT_EQ(messages.size(), 4u);
  ASSERT_EQ(messages[2].contexts.size(), 2u);
  EXPECT_EQ(messages[2].contexts[1].value()->stringValue(), "c2");
}

TEST(MSRPKeyValueStoreTest, GetValueAnswersFromTheBlockOrGivesTheDefault) {
  struct Case {
    const char* name;
    json arguments;
    std::string expected;
    int64_t error;
  };
  // The quotes show the type of the result: a stored "12" comes back as the text '12' and is not
  // turned into a number, while the default 5 stays a number. Exactly two arguments are accepted;
  // one or three give error 9.
  const std::vector<Case> cases = {
      {"a known key gives a string", {"known", 5}, "'12'", 0},
      {"a key as a number is its text", {7, "d"}, "'seven'", 0},
      {"a missing key gives the default unchanged", {"missing", 5}, "5", 0},
      {"one argument", {"known"}, "undefined", 9},
      {"three arguments", {"known", 1, 2}, "undefined", 9},
  };
  for (const Case& c : cases) {
    ModulesRuntime modules;
    modules.values = {{"known", "12"}, {"7", "seven"}};
    ns::Error error;
    MSRPValueRef result = modules.run(call("internal.remoteConfig", {"getValue"}, c.arguments), error);
    EXPECT_EQ(errorCode(error), c.error) << c.name;
    EXPECT_EQ(describe(result), c.expected) << c.name;
  }
}

TEST(MSRPObjectProviderTest, ACallGivesTheBlocksObjectAsAValue) {
  ModulesRuntime modules;
  modules.metadata = ns::Value(ns::Dictionary{{"platform", "ios"}, {"zmp_version", 101600}});
  ns::Error error;
  modules.run(json::parse(R"(["41", "meta"])"), error);
  modules.run(json::parse(R"(["3", "meta", ["require", "internal.appMetadata"]])"), error);
  // The call of "meta" carries a statement naming an undeclared command. The error stays 0 because
  // the provider does not run its arguments, and the property is then read from the object it
  // gives.
  MSRPValueRef platform = modules.run(json::parse(R"(["16", ["meta", ["undeclared"]], "platform"])"), error);
  EXPECT_EQ(errorCode(error), 0);
  EXPECT_EQ(describe(platform), "'ios'");
  EXPECT_EQ(describe(modules.run(json::parse(R"(["16", ["meta"], "zmp_version"])"), error)), "101600");
}

// A program that keeps a megabyte from every event in a global array: each
// run stays within its own budget, but what the engine holds would grow
// without end. Past the live bytes a run fails with 20 (the caller keeps
// the event), and what a program makes and drops never counts against it.
TEST(MSRPEventEditingTest, ValuesKeptAcrossEventsStopAtTheLiveCap) {
  auto engineKeeping = [](bool keep) {
    // "unit" is a string of 2^19 units; each event makes a new one a unit
    // longer, which the keeping program holds on to.
    json program = json::parse(R"([["41", "kept", "unit"], ["3", "kept", ["7"]], ["3", "unit", "x"]])");
    // Nineteen doublings of "x" give 2^19 = 524288 units, a megabyte at two bytes each. This
    // happens once, at load, and the global "unit" then stays alive as well.
    for (int i = 0; i < 19; ++i) program.push_back(json::parse(R"(["3", "unit", ["0", ["15", "unit"], ["15", "unit"]]])"));
    // Each event builds its own "big" of 524289 units. Setting the parameter changes the event, so
    // a run that succeeds makes handleEvent return true.
    json cb = json::parse(R"(["51", "f", ["7", "e"],
      ["41", "big"],
      ["3", "big", ["0", ["15", "unit"], "y"]],
      ["2", ["15", "e"], "setParamValue", ["7", "n", 1]],
      ["36", 0]])");
    // Offset 5 is just after the assignment to "big" and before setParamValue, so the text exists
    // when it is pushed onto the global list.
    if (keep) cb.insert(cb.begin() + 5, json::parse(R"(["2", ["15", "kept"], "push", ["7", ["15", "big"]]])"));
    auto engine = std::make_unique<MSRPEventEditing>();
    ns::Error error;
    engine->loadProgram(
        *editingProgram({{"program", program}, {"activities", {{{"name", "rule"}, {"data", {{"8", "type", "edit", "cb", cb}}}}}}}),
        error);
    EXPECT_EQ(errorCode(error), 0);
    return engine;
  };
  auto run = [](MSRPEventEditing& engine) {
    ns::Error error;
    // A changed event counts as success, and only an unchanged one has its error looked at. The
    // error is new for each run, so an earlier failure cannot show up again.
    bool changed = engine.handleEvent(MSRPEvent("e", 1, {}), error);
    return changed ? 0 : errorCode(error);
  };
  auto keeping = engineKeeping(true);
  // Counts the events handled before the first failure. The limit of 300 ends the loop should the
  // cap never take effect.
  int handled = 0;
  while (handled < 300 && run(*keeping) == 0) ++handled;
  // Each kept text holds a megabyte of the 32.
  EXPECT_GE(handled, 26);
  // Thirty-two kept texts would fill the 32 megabytes by themselves, and "unit" needs another one,
  // so the failure has to come earlier.
  EXPECT_LT(handled, 32);
  EXPECT_EQ(run(*keeping), 20);
  // A failed run does not release what earlier events stored in "kept", so the next event fails in
  // the same way.
  EXPECT_EQ(run(*keeping), 20) << "the engine stays full";

  auto dropping = engineKeeping(false);
  // These 300 events make about 300 megabytes in all, far past the cap, but nothing holds on to
  // "big" after its run. The assertion stops at the first event that fails and prints its number.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(run(*dropping), 0) << i;
}

}  // namespace
