/*
 * Rebuilds the caller's registers by computing the CFA from the frame's registers and then
 * applying the register rules against it. DVCRDwarfUnwindComputeRegisters works out the rules for
 * the current PC and hands them to DVCRDwarfUnwindApplyRules, which a caller with kept rules can
 * enter directly. The CFA must come first, since saved registers are located from it. New values
 * gather in a copy that replaces the registers only once the whole step has succeeded.
 */
#include "Libraries/CrashReporter/Unwind/DVCRDwarfUnwind.h"

#include <cstdint>

#include "Libraries/CrashReporter/Unwind/DVCRDwarfExpression.h"
#include "Libraries/CrashReporter/Unwind/DVCRUnwindSupport.h"

bool DVCRDwarfGetCFA(const DVCRDwarfState& state, const DVCRThreadState* registers, uint64_t* cfa) {
  // An expression address of 0 means the CFA is a register plus an offset: rsp 0x7000 with offset
  // 16 gives 0x7010. A negative offset cast to unsigned still subtracts, by wraparound.
  if (state.cfaExpression == 0) {
    *cfa = DVCRDwarfUnwindGetRegisterValue(registers, state.cfaRegister) + static_cast<uint64_t>(state.cfaRegisterOffset);
    return true;
  }
  // The 0 stands where the other calls pass the CFA, which is not known yet.
  if (!DVCRDwarfEvalulateExpression(state.cfaExpression, registers, 0, cfa)) {
    DVCRSDKLogWarn("Error: failed to compute CFA expression\n");
    return false;
  }
  return true;
}

uint64_t DVCRDwarfGetSavedRegister(const DVCRThreadState* registers, uint64_t cfa,
                                   const DVCRDwarfRegisterRule& rule, bool* ok) {
  DVCRSDKLogWarn("Getting register %x\n", static_cast<unsigned>(rule.location));
  *ok = true;
  uint64_t value = 0;
  switch (rule.location) {
    case kDVCRDwarfRegisterAtCFAPlusOffset:
      if (DVCRUnwindReadMemory(cfa + static_cast<uint64_t>(rule.value), &value, sizeof value)) return value;
      DVCRSDKLogWarn("Error: Unable to read CFA value\n");
      break;
    case kDVCRDwarfRegisterIsCFAPlusOffset:
      DVCRSDKLogWarn("Error: OffsetFromCFA unhandled\n");
      break;
    case kDVCRDwarfRegisterInRegister:
      return DVCRDwarfUnwindGetRegisterValue(registers, static_cast<uint64_t>(rule.value));
    // The expression yields the address of the saved value, so a memory read must follow; under
    // kDVCRDwarfRegisterIsExpression it yields the value itself.
    case kDVCRDwarfRegisterAtExpression: {
      uint64_t address;
      if (!DVCRDwarfEvalulateExpression(static_cast<uintptr_t>(rule.value), registers, cfa, &address)) {
        DVCRSDKLogWarn("Error: unable to evaluate expression\n");
        break;
      }
      if (DVCRUnwindReadMemory(address, &value, sizeof value)) return value;
      DVCRSDKLogWarn("Error: Unable to read memory computed from expression\n");
      break;
    }
    case kDVCRDwarfRegisterIsExpression:
      if (DVCRDwarfEvalulateExpression(static_cast<uintptr_t>(rule.value), registers, cfa, &value)) return value;
      DVCRSDKLogWarn("Error: unable to evaluate expression\n");
      break;
    default:
      DVCRSDKLogWarn("Error: Unrecognized register save location 0x%x\n",
                      static_cast<unsigned>(rule.location));
      break;
  }
  *ok = false;
  return 0;
}

namespace {

// The words below the CFA where a function saved registers, read with one
// safe read instead of one per register: each read is a system call.
struct SavedArea {
  static constexpr int kWords = 32;
  uint64_t words[kWords];
  int64_t lowest = 0;  // offset from the CFA of words[0]
  bool read = false;

  SavedArea(const DVCRDwarfState& state, uint64_t cfa) {
    // These extremes mean that no rule has matched yet. If highest keeps its value, nothing is
    // read and find returns false.
    int64_t highest = INT64_MIN;
    lowest = INT64_MAX;
    for (const DVCRDwarfRegisterRule& rule : state.registers) {
      if (rule.location != kDVCRDwarfRegisterAtCFAPlusOffset) continue;
      lowest = rule.value < lowest ? rule.value : lowest;
      highest = rule.value > highest ? rule.value : highest;
    }
    // Differences in unsigned arithmetic: offsets come from the tables and
    // may lie anywhere in the 64-bit range.
    if (highest == INT64_MIN || span(highest) >= kWords * 8) return;
    // With registers saved at -8, -16 and -24, lowest is -24 and the span 16, so 24 bytes are read
    // from CFA - 24 and words[2] holds the word at CFA - 8.
    read = DVCRUnwindReadMemory(cfa + static_cast<uint64_t>(lowest), words, static_cast<size_t>(span(highest)) + 8);
  }

  uint64_t span(int64_t offset) const { return static_cast<uint64_t>(offset) - static_cast<uint64_t>(lowest); }

  // The word saved at CFA + offset, when it was read here.
  bool find(int64_t offset, uint64_t* value) const {
    // A miss is not an error: the caller then reads that register by itself, which can still
    // succeed when the joint read met an unreadable page.
    if (!read || offset < lowest || span(offset) >= kWords * 8 || span(offset) % 8 != 0) return false;
    *value = words[span(offset) / 8];
    return true;
  }
};

}  // namespace

bool DVCRDwarfUnwindAssignRegisters(const DVCRDwarfState& state, const DVCRThreadState* registers, uint64_t cfa,
                                    DVCRThreadState* outRegisters) {
  // Rules read from registers while next is written, so a rule that names another register sees
  // the frame's own value whatever the loop order. A register without a rule keeps its present
  // value.
  DVCRThreadState next = *registers;
  const SavedArea saved(state, cfa);
  for (uint64_t number = 0; number < kDVCRDwarfRegisterRuleCount; ++number) {
    const DVCRDwarfRegisterRule& rule = state.registers[number];
    if (rule.location == kDVCRDwarfRegisterUnused) continue;
    if (rule.location == kDVCRDwarfRegisterUndefined) {
      // The caller's value is lost; a lost return address is the end of
      // the stack, which a PC of 0 tells the unwinder.
      if (number == kDVCRDwarfReturnAddressRegister) DVCRDwarfUnwindSetRegisterValue(&next, number, 0);
      continue;
    }
    bool ok = true;
    uint64_t value;
    if (rule.location != kDVCRDwarfRegisterAtCFAPlusOffset || !saved.find(rule.value, &value))
      value = DVCRDwarfGetSavedRegister(registers, cfa, rule, &ok);
    if (!ok || !DVCRDwarfUnwindSetRegisterValue(&next, number, value)) {
      DVCRSDKLogWarn("Error: Unable to restore register value\n");
      return false;
    }
  }
  // Done after the loop so that the CFA wins over any rule for rsp; a CFA below 4,096 is refused
  // here.
  if (!DVCRThreadContextSetStackPointer(&next, cfa)) {
    DVCRSDKLogWarn("Error: Unable to restore SP value\n");
    return false;
  }
  // A step that leaves SP in place has made no progress and could repeat without end.
  if (DVCRThreadContextGetStackPointer(&next) == DVCRThreadContextGetStackPointer(registers)) {
    DVCRSDKLogWarn("Error: Stack pointer hasn't changed\n");
    return false;
  }
  if (DVCRThreadContextGetPC(&next) == DVCRThreadContextGetPC(registers)) {
    DVCRSDKLogWarn("Error: PC hasn't changed\n");
    return false;
  }
  *outRegisters = next;
  return true;
}

bool DVCRDwarfUnwindApplyRules(const DVCRDwarfState& rules, DVCRThreadState* registers) {
  uint64_t cfa;
  if (!DVCRDwarfGetCFA(rules, registers, &cfa)) {
    DVCRSDKLogWarn("Error: failed to get CFA\n");
    return false;
  }
  // Input and output can be the same object because the result is stored only after the last
  // check.
  if (!DVCRDwarfUnwindAssignRegisters(rules, registers, cfa, registers)) {
    DVCRSDKLogError("Error: Unable to assign DWARF registers\n");
    return false;
  }
  return true;
}

bool DVCRDwarfUnwindComputeRegisters(const DVCRDwarfCFIRecord& record, DVCRThreadState* registers) {
  DVCRDwarfState state;
  if (!DVCRDwarfRulesForPC(record, DVCRThreadContextGetPC(registers), &state)) return false;
  return DVCRDwarfUnwindApplyRules(state, registers);
}
