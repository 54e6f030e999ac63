/*
 * Turns the raw stack addresses of a report's files into symbolicated copies beside them. The
 * binary images are loaded into the resolver first, since the addresses are looked up through it;
 * then each file's threads are read into one shared array that three operations work on in turn.
 */
#include "Libraries/CrashReporter/Reports/DVCRProcessReportOperation.h"

#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/Reports/DVCRDemangleOperation.h"
#include "Platform/Runtime/ClassMembers.h"

void DVCRProcessReportOperation::main() {
  // The null check on the report must come first, because binaryImagePath() dereferences it.
  if (!report_ || !symbolResolver_ || !symbolResolver_->loadBinaryImagesFromFile(binaryImagePath())) return;
  report_->enumerateSymbolicatableFilesInContent(
      [this](const std::string& path) { symbolicateFile(path, symbolResolver_); });
}

std::shared_ptr<DVCRThreadArray> DVCRProcessReportOperation::threadArrayFromFile(const std::string& path) {
  auto sections = DVCRFileReadSections(path.c_str(), false, [](const ns::Value& section) -> std::optional<ns::Value> {
    const ns::Value* threads = section.find("threads");
    return threads ? std::optional<ns::Value>(*threads) : std::nullopt;
  });
  if (!sections || sections->empty() || !sections->front().isArray()) return nullptr;
  auto threadArray = std::make_shared<DVCRThreadArray>();
  for (const auto& thread : *sections->front().asArray()) {
    // Added before the stack trace is checked, so a thread without one stays as an empty entry and
    // later threads keep their positions.
    auto& frames = threadArray->emplace_back();
    const ns::Value* stacktrace = thread.find("stacktrace");
    if (stacktrace == nullptr || !stacktrace->isArray()) continue;
    for (const auto& address : *stacktrace->asArray()) {
      if (address.isNumber() && !address.isBool())
        frames.push_back(ZOVStackFrame::stackFrameWithAddress(address.unsignedValue()));
    }
  }
  return threadArray;
}

bool DVCRProcessReportOperation::symbolicateFile(const std::string& path,
                                                 const std::shared_ptr<const DVCRSymbolResolver>& resolver) {
  auto threadArray = threadArrayFromFile(path);
  // Null means no usable threads; an empty thread list still passes and goes through all three
  // steps.
  if (!threadArray) return false;
  DVCRSymbolicationOperation symbolication(threadArray, resolver);
  DVCRDemangleOperation demangle(threadArray);
  // The extension is appended, not swapped: "metric_kit_fatal.dvrecord" gives
  // "metric_kit_fatal.dvrecord.symbolicated".
  DVCRSerializeSymbolicatedFramesOperation serialize(threadArray, path + "." + kDVCRSymbolicatedExtension);
  // The order matters: demangling needs the symbol names found by the first step, and serializing
  // writes the array as the other two left it.
  symbolication.start();
  demangle.start();
  serialize.start();
  return true;
}

const bool DVCRProcessReportOperation::runtimeClass_ = rt::registerClassMembers<DVCRProcessReportOperation>(
    {rt::objectMember("report_", &DVCRProcessReportOperation::report_),
     rt::objectMember("symbolResolver_", &DVCRProcessReportOperation::symbolResolver_)});
