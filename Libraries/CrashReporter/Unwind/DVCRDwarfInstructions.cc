/*
 * Interprets DWARF call-frame byte code into the register rules and the CFA rule in force at one
 * code address. DVCRDwarfRulesForPC clears the state, runs the CIE's instructions to their end,
 * copies the result as the initial rules, then runs the FDE's up to the wanted offset; the order
 * matters because DW_CFA_restore copies from those initial rules. A run keeps its cursor, location
 * and remembered states in a Run, which execute hands to the handler for the opcode. Handlers
 * write straight into the caller's state, so that state has a meaning only after a true result.
 */
#include "Libraries/CrashReporter/Unwind/DVCRDwarfInstructions.h"

#include <cstdint>

#include "Libraries/CrashReporter/Unwind/DVCRDwarfReaders.h"
#include "Libraries/CrashReporter/Unwind/DVCRUnwindSupport.h"

namespace {

// One run of instructions: where it reads, the location reached, and the
// states remember_state saved.
struct Run {
  // The CIE record, the initial rules and the state are referred to, not copied, so they must
  // outlive the run.
  Run(const DVCRDwarfInstructions& instructions, const DVCRDwarfCIERecord& cie, uint64_t pcStart,
      const DVCRDwarfState* initial, DVCRDwarfState* state)
      : cursor(DVCRDwarfCursorMake(instructions.start, instructions.length)),
        cie(cie),
        pcStart(pcStart),
        initial(initial),
        state(state) {}
  DVCRDwarfCursor cursor;  // confined to the run's instructions
  const DVCRDwarfCIERecord& cie;
  uint64_t pcStart;
  // Null while the CIE's own instructions run, which makes DW_CFA_restore fail there.
  const DVCRDwarfState* initial;
  DVCRDwarfState* state;
  // An offset from pcStart, not an address; the CIE run and the FDE run each start again at 0.
  uint64_t location = 0;
  // A stack: entries below rememberedCount are filled, the others are uninitialised.
  DVCRDwarfState remembered[kDVCRDwarfRememberedStateLimit];
  int rememberedCount = 0;
};

// A register operand, which must name one of the rules; the caller logs
// its own message for one that does not.
bool parseRegister(Run& run, uint64_t* number) {
  *number = DVCRParseULEB128AndAdvance(&run.cursor);
  // A failed cursor gives 0, which passes here as register 0. The handler may then write a rule,
  // but DVCRDwarfInstructionsEnumerate sees the failed cursor right afterwards and fails the run.
  return *number < kDVCRDwarfRegisterRuleCount;
}

// Does not check `number`; callers have already made sure it is below kDVCRDwarfRegisterRuleCount.
// What `value` holds depends on `location`: an offset, a register number, an expression's
// position, or 0 where it has no use.
void setRule(Run& run, uint64_t number, DVCRDwarfRegisterLocation location, int64_t value) {
  run.state->registers[number].location = location;
  run.state->registers[number].value = value;
}

// An expression operand: its position is kept, the expression skipped.
// False when it does not end inside the run's instructions, which are all
// an evaluation of it will read.
bool skipExpression(Run& run, uintptr_t* expression) {
  *expression = run.cursor.position;
  // This moves the cursor past the length, while `*expression` still points at it, because a
  // stored expression keeps its length prefix.
  const uint64_t length = DVCRParseULEB128AndAdvance(&run.cursor);
  // Comparing with the bytes left, instead of adding the length to the position, keeps a huge
  // length from wrapping. With 10 bytes left, a length of 10 is accepted and 11 is refused.
  if (run.cursor.failed || length > run.cursor.end - run.cursor.position) {
    DVCRSDKLogWarn("Error: DWARF expression runs past its instructions\n");
    return false;
  }
  run.cursor.position += length;
  return true;
}

// A factored offset times the data alignment, refused when the product
// does not fit a signed 64-bit offset.
bool scaleByDataAlignment(const Run& run, uint64_t factored, int64_t* offset) {
  // Must come before the cast, which would turn a larger value negative. With a data alignment of
  // -8, a factored 2 gives -16.
  if (factored > static_cast<uint64_t>(INT64_MAX)) return false;
  return !__builtin_mul_overflow(static_cast<int64_t>(factored), run.cie.dataAlignFactor, offset);
}

bool DVCRDwarfParseAndExecute_set_loc(Run& run) {
  const uint64_t address = DVCRParseAddressWithEncodingAndAdvance(&run.cursor, run.cie.pointerEncoding);
  // An address below the start would wrap in the subtraction into a huge location. For a start of
  // 0x1000, address 0x1010 gives location 0x10. A failed read also ends here, as an invalid
  // address.
  if (DVCRIsInvalidAddress(address) || address < run.pcStart) return false;
  // The operand is an address; locations count from the function's start.
  run.location = address - run.pcStart;
  DVCRSDKLogWarn("DW_CFA_set_loc %p\n", reinterpret_cast<void*>(address));
  return true;
}

// Shared by all four advance forms, which differ only in where the delta comes from. It counts
// units of codeAlignFactor: with a factor of 4, a delta of 3 moves the location by 12. The row
// being left is not stored anywhere; its rules stay in the state until later instructions change
// them.
bool DVCRDwarfParseAndExecute_advance_loc(Run& run, uint64_t delta) {
  uint64_t advance;
  // A wrapped location would be small again, and the loop would go on applying rows that lie
  // beyond the target.
  if (__builtin_mul_overflow(delta, run.cie.codeAlignFactor, &advance) ||
      __builtin_add_overflow(run.location, advance, &run.location)) {
    DVCRSDKLogWarn("Error: DW_CFA_advance_loc beyond any address\n");
    return false;
  }
  DVCRSDKLogWarn("DW_CFA_advance_loc %u\n", static_cast<unsigned>(delta));
  return true;
}

bool DVCRDwarfParseAndExecute_advance_loc1(Run& run) {
  return DVCRDwarfParseAndExecute_advance_loc(run, DVCRParseUint8AndAdvance(&run.cursor));
}
bool DVCRDwarfParseAndExecute_advance_loc2(Run& run) {
  return DVCRDwarfParseAndExecute_advance_loc(run, DVCRParseUint16AndAdvance(&run.cursor));
}
bool DVCRDwarfParseAndExecute_advance_loc4(Run& run) {
  return DVCRDwarfParseAndExecute_advance_loc(run, DVCRParseUint32AndAdvance(&run.cursor));
}

// The register number comes from the opcode's low six bits and can reach 63, so it is checked here
// and not by parseRegister.
bool DVCRDwarfParseAndExecute_offset(Run& run, uint64_t number) {
  if (number >= kDVCRDwarfRegisterRuleCount) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_offset register number\n");
    return false;
  }
  const uint64_t factored = DVCRParseULEB128AndAdvance(&run.cursor);
  int64_t offset;
  if (!scaleByDataAlignment(run, factored, &offset)) {
    DVCRSDKLogWarn("Error: DW_CFA_offset %u offset out of range\n", static_cast<unsigned>(number));
    return false;
  }
  setRule(run, number, kDVCRDwarfRegisterAtCFAPlusOffset, offset);
  DVCRSDKLogWarn("DW_CFA_offset %u, %lld\n", static_cast<unsigned>(number), offset);
  return true;
}

// The factored offset is signed here, unlike in DW_CFA_offset, so a register can lie on either
// side of the CFA: -1 with an alignment of -8 gives CFA + 8.
bool DVCRDwarfParseAndExecute_offset_extended_sf(Run& run) {
  uint64_t number;
  if (!parseRegister(run, &number)) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_offset_extended_sf register number\n");
    return false;
  }
  int64_t offset;
  if (__builtin_mul_overflow(DVCRParseLEB128AndAdvance(&run.cursor), run.cie.dataAlignFactor, &offset)) {
    DVCRSDKLogWarn("Error: DW_CFA_offset_extended_sf %u offset out of range\n", static_cast<unsigned>(number));
    return false;
  }
  setRule(run, number, kDVCRDwarfRegisterAtCFAPlusOffset, offset);
  DVCRSDKLogWarn("DW_CFA_offset_extended_sf %u, %lld\n", static_cast<unsigned>(number), offset);
  return true;
}

// Goes back to the rule the CIE left for this register, not to the one in force before the latest
// change. A missing `initial` fails with the same log line as a bad number.
bool DVCRDwarfParseAndExecute_restore(Run& run, uint64_t number) {
  if (number >= kDVCRDwarfRegisterRuleCount || run.initial == nullptr) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_restore register number\n");
    return false;
  }
  run.state->registers[number] = run.initial->registers[number];
  DVCRSDKLogWarn("DW_CFA_restore %u\n", static_cast<unsigned>(number));
  return true;
}

bool DVCRDwarfParseAndExecute_undefined(Run& run) {
  uint64_t number;
  if (!parseRegister(run, &number)) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_undefined register number\n");
    return false;
  }
  setRule(run, number, kDVCRDwarfRegisterUndefined, 0);
  DVCRSDKLogWarn("DW_CFA_undefined %u\n", static_cast<unsigned>(number));
  return true;
}

// Stores the same rule a cleared state holds, so a register named here and one never mentioned are
// treated alike.
bool DVCRDwarfParseAndExecute_same_value(Run& run) {
  uint64_t number;
  if (!parseRegister(run, &number)) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_same_value register number\n");
    return false;
  }
  setRule(run, number, kDVCRDwarfRegisterUnused, 0);
  DVCRSDKLogWarn("DW_CFA_same_value %u\n", static_cast<unsigned>(number));
  return true;
}

bool DVCRDwarfParseAndExecute_register(Run& run) {
  uint64_t number, source;
  if (!parseRegister(run, &number)) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_register number\n");
    return false;
  }
  if (!parseRegister(run, &source)) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_register value\n");
    return false;
  }
  // The source register's number travels in the value field; parseRegister has kept it below
  // kDVCRDwarfRegisterRuleCount.
  setRule(run, number, kDVCRDwarfRegisterInRegister, static_cast<int64_t>(source));
  DVCRSDKLogWarn("DW_CFA_register %u, %u\n", static_cast<unsigned>(number),
                  static_cast<unsigned>(source));
  return true;
}

bool DVCRDwarfParseAndExecute_def_cfa(Run& run) {
  uint64_t number;
  if (!parseRegister(run, &number)) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_def_cfa register number\n");
    return false;
  }
  run.state->cfaRegister = number;
  // In bytes, not scaled by the data alignment. The reader keeps at most 56 bits, so the cast
  // cannot make it negative.
  run.state->cfaRegisterOffset = static_cast<int64_t>(DVCRParseULEB128AndAdvance(&run.cursor));
  // A set expression takes precedence over register and offset, so it has to be cleared for the
  // new pair to count.
  run.state->cfaExpression = 0;
  DVCRSDKLogWarn("DW_CFA_def_cfa %u, %lld\n", static_cast<unsigned>(number),
                  run.state->cfaRegisterOffset);
  return true;
}

bool DVCRDwarfParseAndExecute_def_cfa_register(Run& run) {
  uint64_t number;
  if (!parseRegister(run, &number)) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_def_cfa_register register number\n");
    return false;
  }
  // The offset stays as it was: after CFA = register 7 + 16, naming register 6 gives register 6 +
  // 16.
  run.state->cfaRegister = number;
  run.state->cfaExpression = 0;
  DVCRSDKLogWarn("DW_CFA_def_cfa_register %u\n", static_cast<unsigned>(number));
  return true;
}

bool DVCRDwarfParseAndExecute_def_cfa_offset(Run& run) {
  // Replaces the offset and does not add to it: 16 followed by 24 leaves 24. The register is kept.
  run.state->cfaRegisterOffset = static_cast<int64_t>(DVCRParseULEB128AndAdvance(&run.cursor));
  DVCRSDKLogWarn("DW_CFA_def_cfa_offset %lld\n", run.state->cfaRegisterOffset);
  return true;
}

bool DVCRDwarfParseAndExecute_def_cfa_expression(Run& run) {
  uintptr_t expression;
  if (!skipExpression(run, &expression)) return false;
  run.state->cfaExpression = expression;
  // One past the last valid number, so no real register is named beside the expression. A later
  // def_cfa or def_cfa_register puts one back and clears the expression.
  run.state->cfaRegister = kDVCRDwarfRegisterRuleCount;
  DVCRSDKLogWarn("DW_CFA_def_cfa_expression %p\n", reinterpret_cast<void*>(run.state->cfaExpression));
  return true;
}

bool DVCRDwarfParseAndExecute_expression(Run& run) {
  uint64_t number;
  if (!parseRegister(run, &number)) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_expression register number\n");
    return false;
  }
  uintptr_t expression;
  if (!skipExpression(run, &expression)) return false;
  // The expression is not evaluated here; only its position is kept, so the instruction bytes must
  // still be readable when the rule is applied.
  setRule(run, number, kDVCRDwarfRegisterAtExpression, static_cast<int64_t>(expression));
  DVCRSDKLogWarn("DW_CFA_expression %u\n", static_cast<unsigned>(number));
  return true;
}

// Takes the same operands as DW_CFA_expression, but the result is the register's value itself, not
// an address to load it from.
bool DVCRDwarfParseAndExecute_val_expression(Run& run) {
  uint64_t number;
  if (!parseRegister(run, &number)) {
    DVCRSDKLogWarn("Error: Found an invalid DW_CFA_val_expression register number\n");
    return false;
  }
  uintptr_t expression;
  if (!skipExpression(run, &expression)) return false;
  setRule(run, number, kDVCRDwarfRegisterIsExpression, static_cast<int64_t>(expression));
  DVCRSDKLogWarn("DW_CFA_val_expression %u\n", static_cast<unsigned>(number));
  return true;
}

// The stack adjustment a landing pad needs after a call with pushed
// arguments. It changes no rule, so unwinding reads past it; ordinary
// optimised C++ code is full of it.
bool DVCRDwarfParseAndExecute_GNU_args_size(Run& run) {
  // The operand has to be consumed, or its bytes would run as the next opcodes.
  const uint64_t size = DVCRParseULEB128AndAdvance(&run.cursor);
  DVCRSDKLogWarn("DW_CFA_GNU_args_size %u\n", static_cast<unsigned>(size));
  return true;
}

bool DVCRDwarfParseAndExecute_remember_state(Run& run) {
  if (run.rememberedCount == kDVCRDwarfRememberedStateLimit) {
    DVCRSDKLogWarn("Error: DW_CFA_remember_state nested too deeply\n");
    return false;
  }
  // Copies the CFA rule along with the register rules, but not the location.
  run.remembered[run.rememberedCount++] = *run.state;
  DVCRSDKLogWarn("DW_CFA_remember_state\n");
  return true;
}

// Takes back the newest saved state, so nested pairs unwind in reverse order. The location is left
// alone: the restored rules apply from the current location on.
bool DVCRDwarfParseAndExecute_restore_state(Run& run) {
  if (run.rememberedCount == 0) {
    DVCRSDKLogWarn("Error: DW_CFA_restore_state without a remembered state\n");
    return false;
  }
  *run.state = run.remembered[--run.rememberedCount];
  DVCRSDKLogWarn("DW_CFA_restore_state\n");
  return true;
}

// The compact forms: the opcode in the top two bits, the operand in the low six.
bool DVCRDwarfParseAndExecuteInstructionWithOperand(Run& run, uint8_t instruction) {
  // For example, 0x44 advances by 4, and 0x86 sets an offset rule for register 6 whose factored
  // offset follows as a ULEB128.
  const uint8_t operand = instruction & 0x3F;
  switch (instruction & 0xC0) {
    case 0x40: return DVCRDwarfParseAndExecute_advance_loc(run, operand);
    case 0x80: return DVCRDwarfParseAndExecute_offset(run, operand);
    case 0xC0: return DVCRDwarfParseAndExecute_restore(run, operand);
  }
  return false;
}

bool execute(Run& run, uint8_t opcode) {
  // Has to come before the switch, since the low bits of a compact form are an operand and not
  // part of the opcode.
  if (opcode & 0xC0) return DVCRDwarfParseAndExecuteInstructionWithOperand(run, opcode);
  switch (opcode) {
    case 0x00: return true;  // DW_CFA_nop
    case 0x01: return DVCRDwarfParseAndExecute_set_loc(run);
    case 0x02: return DVCRDwarfParseAndExecute_advance_loc1(run);
    case 0x03: return DVCRDwarfParseAndExecute_advance_loc2(run);
    case 0x04: return DVCRDwarfParseAndExecute_advance_loc4(run);
    case 0x07: return DVCRDwarfParseAndExecute_undefined(run);
    case 0x08: return DVCRDwarfParseAndExecute_same_value(run);
    case 0x09: return DVCRDwarfParseAndExecute_register(run);
    case 0x0A: return DVCRDwarfParseAndExecute_remember_state(run);
    case 0x0B: return DVCRDwarfParseAndExecute_restore_state(run);
    case 0x0C: return DVCRDwarfParseAndExecute_def_cfa(run);
    case 0x0D: return DVCRDwarfParseAndExecute_def_cfa_register(run);
    case 0x0E: return DVCRDwarfParseAndExecute_def_cfa_offset(run);
    case 0x0F: return DVCRDwarfParseAndExecute_def_cfa_expression(run);
    case 0x10: return DVCRDwarfParseAndExecute_expression(run);
    case 0x11: return DVCRDwarfParseAndExecute_offset_extended_sf(run);
    case 0x16: return DVCRDwarfParseAndExecute_val_expression(run);
    case 0x2E: return DVCRDwarfParseAndExecute_GNU_args_size(run);
    // These fail just as an unknown opcode does and differ only in the log text. Reading on would
    // take their operands for opcodes.
    case 0x05:
    case 0x06:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x2D:
    case 0x2F:
      DVCRSDKLogWarn("Error: Unimplemented DWARF instruction 0x%x\n", static_cast<unsigned>(opcode));
      return false;
    default:
      DVCRSDKLogWarn("Error: Unrecognized DWARF instruction 0x%x\n", static_cast<unsigned>(opcode));
      return false;
  }
}

}  // namespace

// After a false result `state` may hold some of the changes, so the caller must discard it.
bool DVCRDwarfInstructionsEnumerate(const DVCRDwarfInstructions& instructions, const DVCRDwarfCIERecord& cie,
                                    uint64_t pcStart, const DVCRDwarfState* initial, DVCRDwarfState* state,
                                    uint64_t pcOffset) {
  Run run(instructions, cie, pcStart, initial, state);
  DVCRSDKLogWarn("Running instructions from %p to %p\n", reinterpret_cast<void*>(run.cursor.position),
                  reinterpret_cast<void*>(run.cursor.end));
  // With a pcOffset of 4, rows at locations 1 and 4 are applied; an advance to 10 ends the loop
  // before that row's first rule is read.
  while (!run.cursor.failed && run.cursor.position < run.cursor.end && run.location <= pcOffset) {
    const uint8_t opcode = DVCRParseUint8AndAdvance(&run.cursor);
    if (run.cursor.failed) break;
    // Handlers do not test the cursor after every read and may return true after storing a 0 from
    // a failed one; the second test catches that.
    if (!execute(run, opcode) || run.cursor.failed) {
      DVCRSDKLogWarn("Error: Failed to execute dwarf instruction 0x%x\n", static_cast<unsigned>(opcode));
      return false;
    }
  }
  // An operand that would have run past the end was not read; the run
  // fails instead.
  if (run.cursor.failed) DVCRSDKLogWarn("Error: DWARF instructions run past their end\n");
  // A cursor that failed when it was made skips the loop and fails here. An empty range succeeds
  // and leaves `state` unchanged.
  return !run.cursor.failed;
}

bool DVCRDwarfRulesForPC(const DVCRDwarfCFIRecord& record, uint64_t pc, DVCRDwarfState* state) {
  *state = DVCRDwarfState{};
  // The UINT64_MAX limit lets the CIE run to its end whatever location it reaches. No initial
  // rules exist yet, hence the null.
  if (!DVCRDwarfInstructionsEnumerate(record.cie.instructions, record.cie, record.fde.pcStart, nullptr, state,
                                      UINT64_MAX)) {
    DVCRSDKLogWarn("Error: Unable to run CIE instructions\n");
    return false;
  }
  // Without this test the subtraction below would wrap into a huge offset. The function's end is
  // not tested, so the caller must pass the record that covers `pc`.
  if (pc < record.fde.pcStart) {
    DVCRSDKLogWarn("Error: The FDE pcOffset value cannot be negative\n");
    return false;
  }
  // Has to be a copy, because the FDE run changes `*state` in place.
  const DVCRDwarfState initial = *state;
  if (!DVCRDwarfInstructionsEnumerate(record.fde.instructions, record.cie, record.fde.pcStart, &initial, state,
                                      pc - record.fde.pcStart)) {
    DVCRSDKLogWarn("Error: Unable to run FDE instructions\n");
    return false;
  }
  return true;
}
