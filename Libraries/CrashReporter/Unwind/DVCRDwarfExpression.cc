/*
 * Evaluates a DWARF expression on a small stack machine of fixed size. The stack starts with the
 * initial value, the length prefix sets where the expression ends, and opcodes run until the
 * position reaches that end, leaving the result on top. Operands come through a cursor bounded by
 * the end, and dereferences go through the checked memory read. An overflow or underflow marks the
 * depth invalid, which later pushes and pops refuse.
 */
#include "Libraries/CrashReporter/Unwind/DVCRDwarfExpression.h"

#include "Libraries/CrashReporter/Unwind/DVCRDwarfReaders.h"
#include "Libraries/CrashReporter/Unwind/DVCRUnwindSupport.h"

namespace {

constexpr int kInvalidDepth = -1;

// Depth counts the values held, so a full stack, with depth equal to its size, is still valid.
bool isValid(const DVCRDwarfExpressionMachine* machine) {
  return machine->depth >= 0 && machine->depth <= kDVCRDwarfExpressionStackSize;
}

bool push(DVCRDwarfExpressionMachine* machine, uint64_t value) {
  if (!isValid(machine) || machine->depth == kDVCRDwarfExpressionStackSize) {
    // The mark sticks: no later push or pop can bring the machine back to a valid depth.
    machine->depth = kInvalidDepth;
    return false;
  }
  machine->stack[machine->depth++] = value;
  return true;
}

bool pop(DVCRDwarfExpressionMachine* machine, uint64_t* value) {
  if (!isValid(machine) || machine->depth == 0) {
    machine->depth = kInvalidDepth;
    return false;
  }
  *value = machine->stack[--machine->depth];
  return true;
}

// The first output gets the newest value and the second the one beneath it.
bool popTwo(DVCRDwarfExpressionMachine* machine, uint64_t* top, uint64_t* second) {
  return pop(machine, top) && pop(machine, second);
}

bool derefSized(DVCRDwarfExpressionMachine* machine, uint8_t size) {
  uint64_t address;
  if (!pop(machine, &address)) return false;
  // Must come before the read, because the value below has room for 8 bytes only.
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    DVCRSDKLogWarn("Error: unrecognized DW_OP_deref_size argument %x\n", static_cast<unsigned>(size));
    return false;
  }
  // Starting from zero clears the bytes a short read leaves alone: the 2 bytes 0x34 0x12 give
  // 0x1234.
  uint64_t value = 0;  // little-endian: the low bytes are the value
  if (!DVCRUnwindReadMemory(address, &value, size)) {
    DVCRSDKLogWarn("Error: DW_OP_deref failed to read memory\n");
    return false;
  }
  return push(machine, value);
}

}  // namespace

// Leaves the position on the length prefix and the end at 0, so the machine must be prepared
// before opcodes are run.
bool DVCRDwarfExpressionMachineInit(DVCRDwarfExpressionMachine* machine, uintptr_t expression,
                                    const DVCRThreadState* registers, uint64_t initialValue) {
  if (machine == nullptr) return false;
  machine->depth = 0;
  machine->position = expression;
  machine->end = 0;
  machine->registers = registers;
  return push(machine, initialValue);
}

bool DVCRDwarfExpressionMachinePrepareForExecution(DVCRDwarfExpressionMachine* machine) {
  // The length prefix, read safely; the expression's own bytes were found
  // inside its record when its rule was made.
  DVCRDwarfCursor cursor{machine->position, UINTPTR_MAX, false};
  const uint64_t length = DVCRParseULEB128AndAdvance(&cursor);
  // The second test keeps position plus length from wrapping, which would put the end before the
  // start.
  if (cursor.failed || length > UINTPTR_MAX - cursor.position) {
    DVCRSDKLogWarn("Error: DWARF expression length unreadable\n");
    return false;
  }
  if (length == 0) {
    DVCRSDKLogWarn("Error: DWARF expression length is zero\n");
    return false;
  }
  // For an expression at 0x1000 whose one-byte prefix says 2, the position becomes 0x1001 and the
  // end 0x1003.
  machine->position = cursor.position;
  machine->end = machine->position + length;
  return true;
}

bool DVCRDwarfExpressionMachineIsFinished(const DVCRDwarfExpressionMachine* machine) {
  if (!isValid(machine)) {
    DVCRSDKLogWarn("Error: DWARF machine stack invalid\n");
    // An invalid stack counts as finished so that a loop waiting on this ends. Asking for the
    // result then fails.
    return true;
  }
  return machine->position >= machine->end;
}

namespace {

// One opcode and its operands, none read past the expression's end.
bool executeOpcode(DVCRDwarfExpressionMachine* machine, DVCRDwarfCursor* cursor);

}  // namespace

bool DVCRDwarfExpressionMachineExecuteNextOpcode(DVCRDwarfExpressionMachine* machine) {
  DVCRDwarfCursor cursor{machine->position, machine->end, false};
  const bool executed = executeOpcode(machine, &cursor);
  machine->position = cursor.position;
  // Overrides the opcode's own success, since an opcode may have pushed a value computed from an
  // operand that was cut short.
  if (cursor.failed) {
    DVCRSDKLogWarn("Error: DWARF expression operand runs past its end\n");
    return false;
  }
  return executed;
}

namespace {

bool executeOpcode(DVCRDwarfExpressionMachine* machine, DVCRDwarfCursor* cursor) {
  const uint8_t opcode = DVCRParseUint8AndAdvance(cursor);
  if (cursor->failed) return false;
  uint64_t a, b;
  // These opcodes carry their value in themselves: 0x35 pushes 5, and the range covers 0 to 31.
  if (opcode >= 0x30 && opcode <= 0x4F) {
    DVCRSDKLogWarn("DW_OP_lit %u\n", static_cast<unsigned>(opcode - 0x30));
    return push(machine, opcode - 0x30);
  }
  // The register number is in the opcode and a signed offset follows: 0x77 with offset 8 pushes
  // register 7 plus 8.
  if (opcode >= 0x70 && opcode <= 0x8F) {
    const int64_t offset = DVCRParseLEB128AndAdvance(cursor);
    const uint64_t value = DVCRDwarfUnwindGetRegisterValue(machine->registers, opcode - 0x70);
    DVCRSDKLogWarn("DW_OP_breg %d value %d\n", opcode - 0x70, static_cast<int>(offset));
    // A negative offset works through unsigned wraparound: adding -16 as a 64-bit value subtracts
    // 16.
    return push(machine, value + static_cast<uint64_t>(offset));
  }
  switch (opcode) {
    case 0x06:
      DVCRSDKLogWarn("DW_OP_deref\n");
      return derefSized(machine, 8);
    case 0x12:
      DVCRSDKLogWarn("DW_OP_dup\n");
      // Popping first makes an empty stack fail, and the second push fails when the stack was
      // already full.
      return pop(machine, &a) && push(machine, a) && push(machine, a);
    case 0x16:
      DVCRSDKLogWarn("DW_OP_swap\n");
      // The old top goes back first and so ends up beneath: 1, 2 with 2 on top becomes 2, 1 with 1
      // on top.
      return popTwo(machine, &a, &b) && push(machine, a) && push(machine, b);
    case 0x1A:
      DVCRSDKLogWarn("DW_OP_plus_and\n");
      return popTwo(machine, &a, &b) && push(machine, a & b);
    case 0x22:
      DVCRSDKLogWarn("DW_OP_plus\n");
      return popTwo(machine, &a, &b) && push(machine, a + b);
    case 0x23: {
      // The operand is read before the pop, so the cursor moves past it even when the stack is
      // empty.
      const uint64_t operand = DVCRParseULEB128AndAdvance(cursor);
      DVCRSDKLogWarn("DW_OP_plus_uconst %u\n", static_cast<unsigned>(operand));
      return pop(machine, &a) && push(machine, a + operand);
    }
    case 0x2E:
      DVCRSDKLogWarn("DW_OP_ne\n");
      return popTwo(machine, &a, &b) && push(machine, a != b ? 1 : 0);
    case 0x94: {
      const uint8_t size = DVCRParseUint8AndAdvance(cursor);
      DVCRSDKLogWarn("DW_OP_deref_size %u\n", static_cast<unsigned>(size));
      return derefSized(machine, size);
    }
    default:
      DVCRSDKLogWarn("Error: Unrecognized DWARF expression opcode 0x%x\n", static_cast<unsigned>(opcode));
      return false;
  }
}

}  // namespace

bool DVCRDwarfExpressionMachineGetResult(const DVCRDwarfExpressionMachine* machine, uint64_t* result) {
  // The position must land exactly on the end. Values left beneath the top do not matter.
  if (machine->position != machine->end) {
    DVCRSDKLogWarn("Error: DWARF expression hasn't completed execution\n");
    return false;
  }
  if (!isValid(machine) || machine->depth == 0) {
    DVCRSDKLogWarn("Error: failed to get DWARF expression result\n");
    return false;
  }
  *result = machine->stack[machine->depth - 1];
  return true;
}

bool DVCRDwarfEvalulateExpression(uintptr_t expression, const DVCRThreadState* registers, uint64_t initialValue,
                                  uint64_t* result) {
  DVCRSDKLogWarn("starting at %p with initial value %lx\n", reinterpret_cast<void*>(expression),
                  initialValue);
  if (expression < kDVCRMinimumValidAddress || result == nullptr) {
    DVCRSDKLogWarn("Error: inputs invalid\n");
    return false;
  }
  DVCRDwarfExpressionMachine machine;
  if (!DVCRDwarfExpressionMachineInit(&machine, expression, registers, initialValue)) {
    DVCRSDKLogWarn("Error: unable to init DWARF expression machine\n");
    return false;
  }
  if (!DVCRDwarfExpressionMachinePrepareForExecution(&machine)) {
    DVCRSDKLogWarn("Error: unable to prepare for execution\n");
    return false;
  }
  // Each round consumes at least the opcode's byte and no supported opcode jumps back, so the
  // length bounds the number of rounds.
  while (!DVCRDwarfExpressionMachineIsFinished(&machine)) {
    if (!DVCRDwarfExpressionMachineExecuteNextOpcode(&machine)) {
      DVCRSDKLogWarn("Error: failed to execute DWARF machine opcode\n");
      return false;
    }
  }
  // The output is written only here, so a failed evaluation leaves the caller's value as it was.
  if (!DVCRDwarfExpressionMachineGetResult(&machine, result)) return false;
  DVCRSDKLogWarn("successfully computed expression result\n");
  return true;
}
