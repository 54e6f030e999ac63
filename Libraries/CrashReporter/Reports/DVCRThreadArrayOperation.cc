/*
 * Runs the steps that name recorded frames and write them out, all on one shared thread array.
 * Symbolication changes the frames in place, so it has to run before serialization for the names
 * to reach the file.
 */
#include "Libraries/CrashReporter/Reports/DVCRThreadArrayOperation.h"

#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/Reports/DVCRSymbolResolver.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Runtime/ClassMembers.h"

// The block gets a reference into the shared array, so its changes are seen by later operations.
// Cancellation is checked after the block, so the frame in hand is always finished.
void DVCRThreadArrayOperation::enumerateFramesWithBlock(const std::function<void(ZOVStackFrame& frame)>& block) {
  for (auto& thread : *threadArray_) {
    for (auto& frame : thread) {
      block(frame);
      if (isCancelled()) break;
    }
  }
}

void DVCRSymbolicationOperation::main() {
  if (!symbolResolver_) return;
  // The result is ignored: a frame that cannot be resolved keeps its recorded values and is still
  // written out later.
  enumerateFramesWithBlock([this](ZOVStackFrame& frame) { symbolResolver_->updateStackFrame(frame); });
}

// Does not look at cancellation once started, so the nested arrays are always closed. Each start
// call needs its matching end call, in reverse order.
void DVCRSerializeSymbolicatedFramesOperation::main() {
  DVCRFile file;
  if (!DVCRFileInitWithPathMode(&file, outputPath_.c_str(), false, false)) {
    DVCRLogErrorMessage("Failed to create output file");
    return;
  }
  auto text = [](const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; };
  DVCRFileWriteSectionStart(&file, "threads");
  DVCRFileWriteArrayStart(&file);
  for (const auto& thread : *threadArray()) {
    DVCRFileWriteArrayStart(&file);
    for (const auto& frame : thread) {
      DVCRFileWriteHashStart(&file);
      DVCRFileWriteHashEntryString(&file, "symbol", text(frame.symbol));
      // Two missing texts compare equal, so an unnamed frame gets no "raw_symbol" either. The
      // resolver sets both fields to the same name, which leaves the key out for frames it named.
      if (frame.rawSymbol != frame.symbol) DVCRFileWriteHashEntryString(&file, "raw_symbol", text(frame.rawSymbol));
      DVCRFileWriteHashEntryUint64(&file, "offset", frame.offset);
      DVCRFileWriteHashEntryString(&file, "library", text(frame.library));
      DVCRFileWriteHashEnd(&file);
    }
    DVCRFileWriteArrayEnd(&file);
  }
  DVCRFileWriteArrayEnd(&file);
  DVCRFileWriteSectionEnd(&file);
  DVCRFileClose(&file);
}

// Runs during static initialization. As the initializer of a static member, it may take the
// address of the private field.
const bool DVCRSymbolicationOperation::runtimeClass_ = rt::registerClassMembers<DVCRSymbolicationOperation>(
    {rt::objectMember("symbolResolver_", &DVCRSymbolicationOperation::symbolResolver_)});

const bool DVCRThreadArrayOperation::runtimeClass_ = rt::registerClassMembers<DVCRThreadArrayOperation>(
    {rt::objectMember("threadArray_", &DVCRThreadArrayOperation::threadArray_)});
