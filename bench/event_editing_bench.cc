// The event-editing engine against duktape on the same editing program and
// the same events: a few thousand events of 5 to 25 parameters, an edit
// callback that renames some events, lower-cases, trims and cuts string
// parameters to 100 units, drops parameters whose names contain "email"
// and adds a derived one, and a create callback for purchases. Both must
// give the same events; the ratio of their times per event is printed
// (the check fails past 10x). A second edit callback walks every parameter
// of 2,000 events with short texts and calls string methods on each value
// (trim, indexOf, substring, toLowerCase, a type check, setParamValue), so
// that the calls themselves, not the text services, are what it times.
// A plain loop and a sort with a comparator
// are timed against duktape too, and programs that each spend one of a
// run's bounds to its end (evaluations, copies, searches, sorts, ...) are
// timed to that end: the slowest of them is the worst event.
#include <benchmark/benchmark.h>
#include <duktape.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPEventEditing.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"
#include "Libraries/Measurement/EventEditing/tests/EditingProgram.h"
#include "Libraries/Measurement/EventEditing/tests/ProgramNotation.h"
#include "bench/RatioReporter.h"

namespace {

using nlohmann::json;

constexpr int kEvents = 3000;
constexpr int kStringEvents = 2000;

// `count` events of 5 to 25 parameters: a third numbers, the rest texts of
// 1 to `pieces` of the words; every seventh parameter's name holds
// `marked`.
std::vector<MSRPEvent> makeEvents(int count, unsigned seed, const std::vector<const char*>& words, int pieces,
                                  const std::string& marked) {
  std::mt19937 random(seed);
  const char* names[] = {"screen_view", "purchase", "select_content", "login", "view_item"};
  std::vector<MSRPEvent> events;
  for (int i = 0; i < count; ++i) {
    ns::Dictionary params;
    int parameters = 5 + static_cast<int>(random() % 21);
    for (int p = 0; p < parameters; ++p) {
      std::string name = (p % 7 == 3 ? marked : "param_") + std::to_string(p);
      if (random() % 3 == 0) {
        params.set(name, static_cast<double>(random() % 100000) / 4);
      } else {
        std::string text;
        int n = 1 + static_cast<int>(random() % static_cast<unsigned>(pieces));
        for (int w = 0; w < n; ++w) text += words[random() % words.size()];
        params.set(name, text);
      }
    }
    events.emplace_back(names[random() % std::size(names)], 1000 + i, params);
  }
  return events;
}

std::vector<MSRPEvent> makeEvents() {
  return makeEvents(kEvents, 75, {"  Notes ", "QUILL", "Box  ", " Summer Sale ", "Ünïcode", "x", "  A Long Title That Goes On "},
                    30, "user_email_");
}

// Short texts, none of them blank or reading as a number, so that trimming
// and cutting never leave a text the engine would store as a number.
std::vector<MSRPEvent> makeStringEvents() {
  return makeEvents(kStringEvents, 76,
                    {" Ann", "Lee@Mail.Example ", "QUILL", "box", " Sale ", "Ünï", "Title", "b@c"}, 3, "user_id_");
}

// The edit callback in the program notation, and the same in JavaScript.
const char* kEditNotation = R"(["51", "f", ["7", "e"],
  ["41", "name", "params", "kept", "k", "v"],
  ["3", "name", ["2", ["15", "e"], "getEventName", ["7"]]],
  ["22", ["20", ["15", "name"], "screen_view"], ["46", ["2", ["15", "e"], "setEventName", ["7", "screen"]]]],
  ["22", ["20", ["15", "name"], "select_content"], ["46", ["2", ["15", "e"], "setEventName", ["7", "select"]]]],
  ["3", "params", ["2", ["15", "e"], "getParams", ["7"]]],
  ["3", "kept", 0],
  ["47", "k", ["15", "params"], ["46",
    ["3", "v", ["17", ["15", "params"], ["15", "k"]]],
    ["22", ["21", ["2", ["15", "k"], "indexOf", ["7", "email"]], -1],
      ["46", ["2", ["15", "e"], "setParamValue", ["7", ["15", "k"], ["45"]]], ["6"]]],
    ["22", ["20", ["40", ["15", "v"]], "string"],
      ["46", ["2", ["15", "e"], "setParamValue", ["7", ["15", "k"],
        ["2", ["2", ["2", ["15", "v"], "toLowerCase", ["7"]], "trim", ["7"]], "substring", ["7", 0, 100]]]]]],
    ["3", "kept", ["0", ["15", "kept"], 1]]]],
  ["2", ["15", "e"], "setParamValue", ["7", "kept_params", ["15", "kept"]]],
  ["36", 0]])";

const char* kCreateNotation = R"(["51", "f", ["7", "e"],
  ["22", ["20", ["2", ["15", "e"], "getEventName", ["7"]], "purchase"],
    ["46", ["log", "purchase_copy", ["2", ["15", "e"], "getTimestamp", ["7"]],
      ["8", "value", ["2", ["15", "e"], "getParamValue", ["7", "param_0"]]]]]],
  ["36", 0]])";

// Every parameter's value through getParamValue; a text is trimmed, cut
// before an "@", lower-cased unless the name holds "id", and stored back
// cut to 40 units.
const char* kStringsNotation = R"(["51", "f", ["7", "e"],
  ["41", "params", "k", "v", "t", "at"],
  ["3", "params", ["2", ["15", "e"], "getParams", ["7"]]],
  ["47", "k", ["15", "params"], ["46",
    ["3", "v", ["2", ["15", "e"], "getParamValue", ["7", ["15", "k"]]]],
    ["22", ["21", ["40", ["15", "v"]], "string"], ["46", ["6"]]],
    ["3", "t", ["2", ["15", "v"], "trim", ["7"]]],
    ["3", "at", ["2", ["15", "t"], "indexOf", ["7", "@"]]],
    ["22", ["21", ["15", "at"], -1], ["46", ["3", "t", ["2", ["15", "t"], "substring", ["7", 0, ["15", "at"]]]]]],
    ["22", ["20", ["2", ["15", "k"], "indexOf", ["7", "id"]], -1],
      ["46", ["3", "t", ["2", ["15", "t"], "toLowerCase", ["7"]]]]],
    ["2", ["15", "e"], "setParamValue", ["7", ["15", "k"], ["2", ["15", "t"], "substring", ["7", 0, 40]]]]]],
  ["36", 0]])";

const char* kStringsScript = R"(
function edit(e) {
  var params = e.getParams();
  for (var k in params) {
    var v = e.getParamValue(k);
    if (typeof v !== "string") continue;
    var t = v.trim();
    var at = t.indexOf("@");
    if (at !== -1) t = t.substring(0, at);
    if (k.indexOf("id") === -1) t = t.toLowerCase();
    e.setParamValue(k, t.substring(0, 40));
  }
  return 0;
}
)";

const char* kEditScript = R"(
function edit(e) {
  var name = e.getEventName();
  if (name === "screen_view") e.setEventName("screen");
  if (name === "select_content") e.setEventName("select");
  var params = e.getParams();
  var kept = 0;
  for (var k in params) {
    var v = params[k];
    if (k.indexOf("email") !== -1) { e.setParamValue(k, null); continue; }
    if (typeof v === "string") e.setParamValue(k, v.toLowerCase().trim().substring(0, 100));
    kept = kept + 1;
  }
  e.setParamValue("kept_params", kept);
  return 0;
}
)";

// The create callback and the event functions, beside either edit.
const char* kHarnessScript = R"(
function create(e, created) {
  if (e.getEventName() === "purchase") created.push({name: "purchase_copy", timestamp: e.getTimestamp(), params: {value: e.getParamValue("param_0")}});
  return 0;
}
function Ev(name, timestamp, params) { this.name = name; this.timestamp = timestamp; this.params = params; }
Ev.prototype.getEventName = function () { return this.name; };
Ev.prototype.setEventName = function (n) { this.name = String(n); return this.name; };
Ev.prototype.getTimestamp = function () { return this.timestamp; };
Ev.prototype.getParamValue = function (n) { var v = this.params[n]; return v === undefined ? null : v; };
Ev.prototype.getParams = function () { var m = {}; for (var k in this.params) m[k] = this.params[k]; return m; };
Ev.prototype.setParamValue = function (n, v) { if (v === null) delete this.params[n]; else this.params[n] = v; return v; };
function handle(name, timestamp, params) {
  var e = new Ev(name, timestamp, params);
  var created = [];
  edit(e);
  create(new Ev(e.name, e.timestamp, e.params), created);
  return [e, created];
}
)";

std::unique_ptr<MSRPEventEditing> makeEngine(const char* edit) {
  json program = {{"activities",
                   {{{"name", "rule"},
                     {"data", {{"8", "type", "edit", "cb", json::parse(edit)},
                               {"8", "type", "create", "cb", json::parse(kCreateNotation)}}}}}}};
  auto engine = std::make_unique<MSRPEventEditing>();
  ns::Error error;
  engine->loadProgram(*msrptest::editingProgram(program), error);
  if (!error.domain().empty()) {
    std::fprintf(stderr, "the program did not load: %s %ld\n", error.domain().c_str(), static_cast<long>(error.code()));
    std::exit(1);
  }
  return engine;
}

// An event as text, parameters in name order, numbers as integers when whole.
std::string describe(const std::string& name, double timestamp, const ns::Dictionary& params) {
  std::string out = name + "@" + std::to_string(static_cast<long long>(timestamp)) + "{";
  std::vector<std::string> keys = params.keys();
  std::sort(keys.begin(), keys.end());
  for (const std::string& k : keys) {
    const ns::Value* v = params.find(k);
    out += k + "=" + (v->isString() ? "'" + v->stringValue() + "'" : std::to_string(v->doubleValue())) + ";";
  }
  return out + "}";
}

std::vector<std::string> ours(MSRPEventEditing& engine, const MSRPEvent& event) {
  ns::Error error;
  std::vector<std::string> out;
  if (!engine.handleEvent(event, error)) {
    out.push_back(describe(event.name(), event.timestamp(), event.parameters()));
    return out;
  }
  const MSRPEvent& o = engine.eventContext().outputEvent();
  out.push_back(describe(o.name(), o.timestamp(), o.parameters()));
  for (const MSRPEvent& c : engine.eventContext().eventsToLog()) out.push_back(describe(c.name(), c.timestamp(), c.parameters()));
  return out;
}

class Script {
 public:
  explicit Script(const char* edit) : ctx_(duk_create_heap_default()) {
    std::string source = std::string(edit) + kHarnessScript;
    if (duk_peval_string(ctx_, source.c_str()) != 0) {
      std::fprintf(stderr, "script: %s\n", duk_safe_to_string(ctx_, -1));
      std::exit(1);
    }
    duk_pop(ctx_);
  }
  ~Script() { duk_destroy_heap(ctx_); }

  // Runs handle() on the event, leaving [edited, created] on the stack.
  void run(const MSRPEvent& event) {
    duk_get_global_string(ctx_, "handle");
    duk_push_string(ctx_, event.name().c_str());
    duk_push_number(ctx_, event.timestamp());
    duk_idx_t params = duk_push_object(ctx_);
    for (const std::string& k : event.parameters().keys()) {
      const ns::Value* v = event.parameters().find(k);
      if (v->isString()) {
        duk_push_string(ctx_, v->stringValue().c_str());
      } else {
        duk_push_number(ctx_, v->doubleValue());
      }
      duk_put_prop_string(ctx_, params, k.c_str());
    }
    if (duk_pcall(ctx_, 3) != 0) {
      std::fprintf(stderr, "script: %s\n", duk_safe_to_string(ctx_, -1));
      std::exit(1);
    }
  }
  void pop() { duk_pop(ctx_); }

  std::vector<std::string> events(const MSRPEvent& event) {
    run(event);
    std::vector<std::string> out;
    duk_get_prop_index(ctx_, -1, 0);
    out.push_back(describeTop());
    duk_pop(ctx_);
    duk_get_prop_index(ctx_, -1, 1);
    duk_size_t n = duk_get_length(ctx_, -1);
    for (duk_size_t i = 0; i < n; ++i) {
      duk_get_prop_index(ctx_, -1, static_cast<duk_uarridx_t>(i));
      out.push_back(describeTop());
      duk_pop(ctx_);
    }
    duk_pop_2(ctx_);
    return out;
  }

 private:
  std::string describeTop() {
    duk_get_prop_string(ctx_, -1, "name");
    std::string name = duk_to_string(ctx_, -1);
    duk_pop(ctx_);
    duk_get_prop_string(ctx_, -1, "timestamp");
    double timestamp = duk_to_number(ctx_, -1);
    duk_pop(ctx_);
    ns::Dictionary params;
    duk_get_prop_string(ctx_, -1, "params");
    duk_enum(ctx_, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx_, -1, 1)) {
      std::string key = duk_to_string(ctx_, -2);
      if (duk_is_string(ctx_, -1)) {
        params.set(key, std::string(duk_get_string(ctx_, -1)));
      } else {
        params.set(key, duk_to_number(ctx_, -1));
      }
      duk_pop_2(ctx_);
    }
    duk_pop_2(ctx_);
    return describe(name, timestamp, params);
  }
  duk_context* ctx_;
};

const std::vector<MSRPEvent>& events() {
  static const auto* all = new std::vector<MSRPEvent>(makeEvents());
  return *all;
}

const std::vector<MSRPEvent>& stringEvents() {
  static const auto* all = new std::vector<MSRPEvent>(makeStringEvents());
  return *all;
}

// Each event of `all` handed to an engine loaded with the edit callback.
void timeEngine(benchmark::State& state, const char* edit, const std::vector<MSRPEvent>& all) {
  auto engine = makeEngine(edit);
  for (auto _ : state) {
    for (const MSRPEvent& event : all) {
      ns::Error error;
      benchmark::DoNotOptimize(engine->handleEvent(event, error));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}

// The same in duktape with the edit function.
void timeDuktape(benchmark::State& state, const char* edit, const std::vector<MSRPEvent>& all) {
  Script script(edit);
  for (auto _ : state) {
    for (const MSRPEvent& event : all) {
      script.run(event);
      script.pop();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}

void BM_Events(benchmark::State& state) { timeEngine(state, kEditNotation, events()); }
BENCHMARK(BM_Events)->Unit(benchmark::kMillisecond);

void BM_EventsDuktape(benchmark::State& state) { timeDuktape(state, kEditScript, events()); }
BENCHMARK(BM_EventsDuktape)->Unit(benchmark::kMillisecond);

void BM_Strings(benchmark::State& state) { timeEngine(state, kStringsNotation, stringEvents()); }
BENCHMARK(BM_Strings)->Unit(benchmark::kMillisecond);

void BM_StringsDuktape(benchmark::State& state) { timeDuktape(state, kStringsScript, stringEvents()); }
BENCHMARK(BM_StringsDuktape)->Unit(benchmark::kMillisecond);

// An edit callback that never ends: the run stops at the instruction limit.
void BM_EndlessLoopToTheLimit(benchmark::State& state) {
  auto engine = makeEngine(R"(["51", "f", ["7", "e"], ["41", "i"], ["3", "i", 0],
    ["42", true, ["3", "i", ["0", ["15", "i"], 1]], false, ["46", ["3", "i", ["0", ["15", "i"], 0]]]], ["36", 0]])");
  MSRPEvent event("e", 1, {});
  for (auto _ : state) {
    ns::Error error;
    benchmark::DoNotOptimize(engine->handleEvent(event, error));
    if (error.code() != 18) state.SkipWithError("the loop did not stop at the instruction limit");
  }
}
BENCHMARK(BM_EndlessLoopToTheLimit)->Unit(benchmark::kMillisecond);

// A program in the tests' notation, run in a fresh run scope of one
// runtime with a reset budget each time.
class Program {
 public:
  explicit Program(const std::string& notation) {
    for (const json& node : json::parse(notation)) statements_.push_back(msrptest::valueFromNotation(node));
  }
  // The error code of one run (0 without one).
  int64_t run() {
    runtime_.resetInstructionCount();
    MSRPHeapActivation activation = runtime_.activateHeap();
    ns::Error error;
    result_ = MSRPEvaluator::executeStatements(statements_, runtime_.getRunScope(), error);
    return MSRPHasError(error) ? error.code() : 0;
  }
  std::string resultText() {
    ns::Error error;
    return ns::toUtf8(result_->stringValueOrError(error));
  }

 private:
  MSRPRuntime runtime_;
  MSRPValueList statements_;
  MSRPValueRef result_;
};

// for (var i = 0; i < times; i = i + 1) { body }
std::string repeat(int times, const std::string& body) {
  return R"(["41","i"],["3","i",0],["42",["23",["15","i"],)" + std::to_string(times) +
         R"(],["3","i",["0",["15","i"],1]],false,["46",)" + body + "]]";
}

// s = "x" doubled `times` times, then a comma.
std::string doubled(int times) {
  return R"(["41","s"],["3","s","x"],)" + repeat(times, R"(["3","s",["0",["15","s"],["15","s"]]])") + ",";
}

// The sum of 0 to kLoopCount - 1: each turn is about 21 evaluations, so
// 40,000 turns fit one run's million.
constexpr int kLoopCount = 40000;

void BM_Loop(benchmark::State& state) {
  Program program(R"([["41","t"],["3","t",0],)" + repeat(kLoopCount, R"(["3","t",["0",["15","t"],["15","i"]]])") +
                  R"(,["15","t"]])");
  for (auto _ : state) {
    if (program.run() != 0) state.SkipWithError("the loop failed");
  }
  if (program.resultText() != std::to_string(static_cast<long long>(kLoopCount) * (kLoopCount - 1) / 2)) {
    state.SkipWithError("the loop summed wrong");
  }
}
BENCHMARK(BM_Loop)->Unit(benchmark::kMillisecond);

void BM_LoopDuktape(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  std::string source = "(function () { var t = 0; for (var i = 0; i < " + std::to_string(kLoopCount) +
                       "; i = i + 1) { t = t + i; } return t; })";
  duk_eval_string(ctx, source.c_str());
  for (auto _ : state) {
    duk_dup_top(ctx);
    duk_call(ctx, 0);
    duk_pop(ctx);
  }
  duk_destroy_heap(ctx);
}
BENCHMARK(BM_LoopDuktape)->Unit(benchmark::kMillisecond);

// A sort of 10,000 numbers (the same pseudo-random ones in both) with a
// comparator, on a fresh copy each time.
constexpr int kSortCount = 10000;

std::string sortNumbers() {
  std::string numbers;
  std::mt19937 random(7);
  for (int i = 0; i < kSortCount; ++i) numbers += (i ? "," : "") + std::to_string(random() % 1000000);
  return numbers;
}

void BM_Sort(benchmark::State& state) {
  Program program(R"([["41","n","c"],["3","n",["7",)" + sortNumbers() +
                  R"(]],["3","c",["51","c",["7","a","b"],["36",["37",["15","a"],["15","b"]]]]],)"
                  R"(["2",["2",["15","n"],"slice",["7"]],"sort",["7",["15","c"]]]])");
  for (auto _ : state) {
    if (program.run() != 0) state.SkipWithError("the sort failed");
  }
}
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond);

void BM_SortDuktape(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  std::string source = "(function () { var n = [" + sortNumbers() +
                       "]; var c = function (a, b) { return a - b; }; return function () { return n.slice().sort(c); }; })()";
  duk_eval_string(ctx, source.c_str());
  for (auto _ : state) {
    duk_dup_top(ctx);
    duk_call(ctx, 0);
    duk_pop(ctx);
  }
  duk_destroy_heap(ctx);
}
BENCHMARK(BM_SortDuktape)->Unit(benchmark::kMillisecond);

// Programs that spend one bound of a run to its end, by what they do on
// every turn; each must end with its bound's error.
struct Worst {
  const char* name;
  std::string program;
  int64_t error;
};

std::vector<Worst> worstPrograms() {
  const std::string holes = R"(["41","a"],["3","a",["7"]],["43",["15","a"],"length",1048576],)";
  std::string nested = R"(["41","b"],["3","b",["7"]],)" + repeat(20, R"(["3","b",["7",["15","b"],["15","b"]]])") + ",";
  // Texts that are not ASCII take the platform's comparison.
  std::string texts = R"(["41","s"],["3","s","\u00e9"],)" + repeat(18, R"(["3","s",["0",["15","s"],["15","s"]]])") +
                      R"(,["41","w"],["3","w",["2",["15","s"],"split",["7",""]]],)";
  return {
      {"evaluations", R"([["41","i"],["3","i",0],["42",true,["3","i",["0",["15","i"],1]],false,["46"]]])", 18},
      {"copies", "[" + doubled(20) + repeat(1000000, R"(["0",["15","s"],""])") + "]", 18},
      {"text searches", "[" + doubled(20) + repeat(1000000, R"(["2",["15","s"],"indexOf",["7","b"]])") + "]", 18},
      {"case mappings", "[" + doubled(20) + repeat(1000000, R"(["2",["15","s"],"toUpperCase",["7"]])") + "]", 18},
      {"pattern searches",
       R"([["41","p"],["3","p","aaaaaaaaaaaaaaaaaaaaaaaaaaaa!"],)" +
           repeat(1000000, R"(["2",["15","p"],"search",["7","^(a|aa)+$"]])") + "]",
       18},
      {"splits", "[" + doubled(18) + repeat(1000000, R"(["2",["15","s"],"split",["7",""]])") + "]", 18},
      {"sorts of holes", "[" + holes + repeat(1000000, R"(["2",["15","a"],"sort",["7"]])") + "]", 18},
      {"sorts of texts", "[" + texts + repeat(1000000, R"(["2",["15","w"],"sort",["7"]])") + "]", 18},
      {"array scans", "[" + holes + repeat(1000000, R"(["2",["15","a"],"indexOf",["7",1]])") + "]", 18},
      {"joins", "[" + holes + repeat(1000000, R"(["2",["15","a"],"join",["7",""]])") + "]", 18},
      {"nested joins", "[" + nested + repeat(1000000, R"(["2",["15","b"],"join",["7",""]])") + "]", 18},
      {"key lists", "[" + doubled(18) + repeat(1000000, R"(["55","k",["15","s"],["46",["4"]]])") + "]", 18},
  };
}

void BM_Worst(benchmark::State& state) {
  Worst worst = worstPrograms()[static_cast<size_t>(state.range(0))];
  state.SetLabel(worst.name);
  Program program(worst.program);
  for (auto _ : state) {
    int64_t error = program.run();
    if (error != worst.error) {
      state.SkipWithError(("ended with error " + std::to_string(error)).c_str());
      break;
    }
  }
}
BENCHMARK(BM_Worst)->DenseRange(0, 11)->Unit(benchmark::kMillisecond)->Iterations(3);

// Whether the engine and duktape give the same events for every event.
bool sameInBoth(const char* what, const char* edit, const char* script, const std::vector<MSRPEvent>& all) {
  auto engine = makeEngine(edit);
  Script reference(script);
  size_t created = 0;
  for (const MSRPEvent& event : all) {
    std::vector<std::string> a = ours(*engine, event), b = reference.events(event);
    if (a != b) {
      std::fprintf(stderr, "the engines differ on an event (%s):\n  ours:    %s\n  duktape: %s\n", what, a[0].c_str(),
                   b[0].c_str());
      return false;
    }
    created += a.size() - 1;
  }
  std::printf("%s: %zu events, %zu created, the same in both\n", what, all.size(), created);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Both must give the same events before their times mean anything.
  if (!sameInBoth("editing", kEditNotation, kEditScript, events()) ||
      !sameInBoth("string methods", kStringsNotation, kStringsScript, stringEvents())) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::printRatio(reporter, "Events", "BM_Events", "BM_EventsDuktape", "duktape");
  bench::printRatio(reporter, "Strings", "BM_Strings", "BM_StringsDuktape", "duktape");
  bench::printRatio(reporter, "Loop", "BM_Loop", "BM_LoopDuktape", "duktape");
  bench::printRatio(reporter, "Sort", "BM_Sort", "BM_SortDuktape", "duktape");
  auto a = reporter.seconds.find("BM_Events"), b = reporter.seconds.find("BM_EventsDuktape");
  if (a != reporter.seconds.end() && b != reporter.seconds.end()) {
    std::printf("per event: ours %.2f us, duktape %.2f us\n", a->second / kEvents * 1e6, b->second / kEvents * 1e6);
    if (a->second > 10 * b->second) {
      std::fprintf(stderr, "more than 10x duktape per event\n");
      return 1;
    }
  }
  return 0;
}
