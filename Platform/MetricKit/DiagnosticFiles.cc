/*
 * Turns waiting JSON files into diagnostic payloads. waitingDiagnosticPayloads lists the folder,
 * filters and parses each file, and passes the parsed value to diagnosticPayloadFromJSON, which
 * builds the four lists through diagnosticsOf. The small readers at the top are lenient: a key
 * that is missing, null or of the wrong type yields an absent or default value and does not reject
 * the payload. Nothing here removes a file; each path travels with its payload so that the caller
 * can do so after delivery.
 */
#include "Platform/MetricKit/DiagnosticFiles.h"

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Json.h"

namespace mx {

namespace {

// Folds a missing key and an explicit JSON null into one nullptr, so the readers below need a
// single test for both.
const ns::Value* present(const ns::Dictionary& object, const char* key) {
  const ns::Value* value = object.find(key);
  return value == nullptr || value->isNull() ? nullptr : value;
}

// Kept as the JSON text the system hands over; absent unless an object.
std::string objectText(const ns::Dictionary& object, const char* key) {
  const ns::Value* value = present(object, key);
  if (value == nullptr || !value->isDictionary()) return {};
  // The text is written anew from the parsed value, so the spacing of the file is not kept: {"a":
  // 1} comes out as {"a":1}.
  std::optional<ns::Data> data = ns::dataFromJsonObject(*value, nullptr);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

// nullopt means no usable string, which stays distinct from a string that is present and empty.
std::optional<std::string> stringOf(const ns::Dictionary& object, const char* key) {
  const ns::Value* value = present(object, key);
  if (value == nullptr || !value->isString()) return std::nullopt;
  return value->stringValue();
}

std::optional<int64_t> integerOf(const ns::Dictionary& object, const char* key) {
  const ns::Value* value = present(object, key);
  // true and false are refused explicitly, so that a boolean is not taken for 1 or 0.
  if (value == nullptr || !value->isNumber() || value->isBool()) return std::nullopt;
  return value->integerValue();
}

// Unlike integerOf this has no absent state: a missing or mistyped number reads as 0, the same as
// a written 0.
double numberOf(const ns::Dictionary& object, const char* key) {
  const ns::Value* value = present(object, key);
  return value != nullptr && value->isNumber() && !value->isBool() ? value->doubleValue() : 0;
}

// Fills the fields common to the four kinds. Without an object under their key, metaData and
// callStackTree stay null, so readers must test them; a missing version becomes an empty string.
void fillDiagnostic(const ns::Dictionary& object, Diagnostic& diagnostic) {
  if (std::string text = objectText(object, "metaData"); !text.empty())
    diagnostic.metaData = std::make_shared<DiagnosticMetadata>(std::move(text));
  diagnostic.applicationVersion = stringOf(object, "applicationVersion").value_or("");
  if (std::string text = objectText(object, "callStackTree"); !text.empty())
    diagnostic.callStackTree = std::make_shared<CallStackTree>(std::move(text));
}

// The objects of the array `key`; `make` turns each into a diagnostic.
template <class Kind, class Make>
std::vector<std::shared_ptr<Kind>> diagnosticsOf(const ns::Dictionary& payload, const char* key, Make make) {
  std::vector<std::shared_ptr<Kind>> diagnostics;
  const ns::Value* list = present(payload, key);
  // A key holding something other than an array counts as an empty list, not as an error.
  if (list == nullptr || !list->isArray()) return diagnostics;
  for (const ns::Value& entry : *list->asArray()) {
    const ns::Dictionary* object = entry.asDictionary();
    // One bad entry does not cost the others: [{"totalCPUTime": 9}, "not one"] gives one
    // diagnostic. An empty object does count, and gives a diagnostic with default fields.
    if (object == nullptr) continue;
    auto diagnostic = std::make_shared<Kind>();
    fillDiagnostic(*object, *diagnostic);
    // Runs after the common fields are set, so `make` need only add those of its own kind.
    make(*object, *diagnostic);
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

ns::Date dateOf(const ns::Dictionary& payload, const char* key) {
  const ns::Value* value = present(payload, key);
  // An unusable date falls back to the current time. The begin and end dates come here separately,
  // so when both are missing they may differ slightly.
  if (value == nullptr || !value->isNumber() || value->isBool()) return ns::Date::now();
  return ns::Date::fromUnixTime(value->doubleValue());
}

}  // namespace

// The path depends on the current device, which is why waitingDiagnosticPayloads asks isBooted
// before it calls this.
std::string waitingDiagnosticsDirectory() {
  return ns::Device::current().cachesDirectory() + "/MetricKit/Diagnostics";
}

std::shared_ptr<DiagnosticPayload> diagnosticPayloadFromJSON(const ns::Value& json) {
  const ns::Dictionary* object = json.asDictionary();
  // An array or a bare number at the top level is valid JSON but describes no payload.
  if (object == nullptr) return nullptr;
  auto payload = std::make_shared<DiagnosticPayload>();
  payload->timeStampBegin = dateOf(*object, "timeStampBegin");
  payload->timeStampEnd = dateOf(*object, "timeStampEnd");
  payload->crashDiagnostics =
      diagnosticsOf<CrashDiagnostic>(*object, "crashDiagnostics", [](const ns::Dictionary& o, CrashDiagnostic& d) {
        d.terminationReason = stringOf(o, "terminationReason");
        d.virtualMemoryRegionInfo = stringOf(o, "virtualMemoryRegionInfo");
        d.exceptionType = integerOf(o, "exceptionType");
        d.exceptionCode = integerOf(o, "exceptionCode");
        d.signal = integerOf(o, "signal");
      });
  payload->hangDiagnostics = diagnosticsOf<HangDiagnostic>(
      *object, "hangDiagnostics",
      [](const ns::Dictionary& o, HangDiagnostic& d) { d.hangDuration = numberOf(o, "hangDuration"); });
  payload->cpuExceptionDiagnostics = diagnosticsOf<CPUExceptionDiagnostic>(
      *object, "cpuExceptionDiagnostics", [](const ns::Dictionary& o, CPUExceptionDiagnostic& d) {
        d.totalCPUTime = numberOf(o, "totalCPUTime");
        d.totalSampledTime = numberOf(o, "totalSampledTime");
      });
  payload->diskWriteExceptionDiagnostics = diagnosticsOf<DiskWriteExceptionDiagnostic>(
      *object, "diskWriteExceptionDiagnostics", [](const ns::Dictionary& o, DiskWriteExceptionDiagnostic& d) {
        d.totalWritesCaused = numberOf(o, "totalWritesCaused");
      });
  // Dates alone make no payload. The null result keeps such a file out of the waiting list, and so
  // from being delivered and removed.
  if (payload->crashDiagnostics.empty() && payload->hangDiagnostics.empty() &&
      payload->cpuExceptionDiagnostics.empty() && payload->diskWriteExceptionDiagnostics.empty())
    return nullptr;
  return payload;
}

std::vector<WaitingPayload> waitingDiagnosticPayloads() {
  std::vector<WaitingPayload> waiting;
  // No device, no app sandbox: nothing waits (and none is made to look).
  if (!ns::Device::isBooted()) return waiting;
  auto& files = ns::FileManager::defaultManager();
  const std::string folder = waitingDiagnosticsDirectory();
  std::optional<std::vector<std::string>> names = files.contentsOfDirectory(folder);
  if (!names) return waiting;
  // Nothing is sorted here: the payloads keep the order in which contentsOfDirectory lists the
  // names.
  for (const std::string& name : *names) {
    std::string path = folder + "/" + name;
    // A link is not followed out of the sandbox, nor a pipe waited on.
    std::optional<ns::FileAttributes> attributes = files.attributesOfItem(path);
    // This has to precede the read: opening a pipe that has no writer would block. Folders and
    // links are dropped here as well.
    if (!attributes || attributes->type != ns::FileType::Regular) continue;
    // The limit is 16 << 20, or 16777216 bytes. An empty result from any of the three steps here
    // falls through to the next, so an unreadable or broken file is skipped and the loop goes on.
    std::optional<ns::Data> data = files.contentsAtPath(path, nullptr, kDiagnosticFileLimit);
    std::optional<ns::Value> json = data ? ns::jsonObjectFromData(*data, nullptr) : std::nullopt;
    std::shared_ptr<DiagnosticPayload> payload = json ? diagnosticPayloadFromJSON(*json) : nullptr;
    if (payload) waiting.push_back({std::move(path), std::move(payload)});
  }
  return waiting;
}

}  // namespace mx
