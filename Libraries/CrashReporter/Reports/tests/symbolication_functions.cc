// Functions whose addresses the symbolication tests record as return
// addresses. Built unaligned and in source order (CMakeLists.txt), so one
// function ends right where the next begins.
#include "Libraries/CrashReporter/Reports/tests/SymbolicationFunctions.h"

namespace dvcr_symbols {

__attribute__((noinline)) int firstCallee(int value) {
  asm volatile("" : "+r"(value));
  return value * 3 + 1;
}

__attribute__((noinline)) int secondCallee(int value) {
  asm volatile("" : "+r"(value));
  return firstCallee(value) - 7;
}

__attribute__((noinline)) int templateUser(int value) { return Wrapper<int>::apply(value); }

[[noreturn]] __attribute__((noinline)) void neverReturns(int value) {
  for (;;) asm volatile("" : "+r"(value));
}

__attribute__((noinline)) void endsInACallThatNeverReturns(int value) { neverReturns(value + 1); }

// Bytes of no function (top-level statements stay in source order too).
asm(".text\n\t.byte 0xcc, 0xcc, 0xcc, 0xcc\n");

namespace {
__attribute__((noinline, used)) void internalEnding(int value) { neverReturns(value + 2); }
}  // namespace

asm(".text\n\t.byte 0xcc, 0xcc, 0xcc, 0xcc\n");

const void* internalEndingInACallThatNeverReturns() { return reinterpret_cast<const void*>(&internalEnding); }

}  // namespace dvcr_symbols
