// Exported functions of the test program that symbolication must name.
#pragma once

namespace dvcr_symbols {

int firstCallee(int value);
int secondCallee(int value);  // starts where firstCallee ends
int templateUser(int value);
// Each ends in a call that never returns, and no function starts where it
// ends: the call's return address lies past the function's last byte. The
// second is internal (only the file's own symbol table names it); this
// gives its address.
void endsInACallThatNeverReturns(int value);
const void* internalEndingInACallThatNeverReturns();

template <class T>
struct Wrapper {
  __attribute__((noinline)) static T apply(T value) {
    asm volatile("" : "+r"(value));
    return value + 2;
  }
};

}  // namespace dvcr_symbols
