// The evaluator tests' child: runs one program under an address-space
// limit, so that any allocation a bound should have refused kills it.
//
//   Measurement_evaluator_child run '<program>'
//   Measurement_evaluator_child native '<program>'
//   Measurement_evaluator_child tight '<program>'
//
// The program is in the conformance notation (ProgramNotation.h). "run"
// prints "ok <text>" with the last statement's string conversion, or "ok
// <n> units" for one longer than 40 units, or "error <code>"; "native"
// also converts that value to native objects and prints "ok" or "error
// <code>". "tight" is "run" with the limit set just before the program
// runs, at what the process maps then and kTightRoom more: an operation
// that builds tens of megabytes before its check kills it.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeEntityConverter.h"
#include "Libraries/Measurement/EventEditing/tests/ProgramNotation.h"

#if defined(__SANITIZE_ADDRESS__)
#define MSRP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MSRP_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef MSRP_ADDRESS_SANITIZER
// The sanitizer reserves terabytes of shadow memory, which no address-space
// limit allows; its allocator refuses any one block past this instead.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024:allocator_may_return_null=0"; }
#endif

namespace {

constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
constexpr rlim_t kTightRoom = rlim_t{24} << 20;

// The bytes the process maps now.
rlim_t mappedBytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long pages = 0;
  if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
  std::fclose(statm);
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

int finish(const ns::Error& error, const char* ok) {
  if (MSRPHasError(error)) {
    std::printf("error %lld\n", static_cast<long long>(error.code()));
  } else {
    std::printf("%s\n", ok);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
#ifndef MSRP_ADDRESS_SANITIZER
  rlimit limit{kAddressSpace, kAddressSpace};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
#endif
  nlohmann::json program = nlohmann::json::parse(argv[2]);
  MSRPValueList statements;
  for (const nlohmann::json& node : program) statements.push_back(msrptest::valueFromNotation(node));

  MSRPRuntime runtime;
  ns::Error error;
  MSRPHeapActivation activation = runtime.activateHeap();
#ifndef MSRP_ADDRESS_SANITIZER
  if (std::strcmp(argv[1], "tight") == 0) {
    rlim_t tight = mappedBytes() + kTightRoom;
    rlimit room{tight, tight};
    if (tight == kTightRoom || ::setrlimit(RLIMIT_AS, &room) != 0) return 3;
  }
#endif
  MSRPValueRef result = MSRPEvaluator::executeStatements(statements, runtime.getRunScope(), error);
  if (std::strcmp(argv[1], "native") == 0) {
    if (!MSRPHasError(error)) MSRPRuntimeEntityConverter::objectFromRuntimeValue(*result, error);
    return finish(error, "ok");
  }
  ns::Error conversion;
  std::u16string text = result->stringValueOrError(conversion);
  std::string ok = "ok " + (text.size() > 40 ? std::to_string(text.size()) + " units" : ns::toUtf8(text));
  return finish(error, ok.c_str());
}
