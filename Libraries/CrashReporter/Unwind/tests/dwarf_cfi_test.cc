// DWARF call frames on bytes built by hand: the readers, the CIE and FDE,
// the instructions up to a PC, the expression machine, and one unwinding
// step from registers and a stack.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"
#include "Libraries/CrashReporter/Unwind/DVCRDwarfExpression.h"
#include "Libraries/CrashReporter/Unwind/DVCRDwarfInstructions.h"
#include "Libraries/CrashReporter/Unwind/DVCRDwarfReaders.h"
#include "Libraries/CrashReporter/Unwind/DVCRDwarfRecords.h"
#include "Libraries/CrashReporter/Unwind/DVCRDwarfUnwind.h"
#include "Libraries/CrashReporter/Unwind/DVCREHFrameHeader.h"
#include "Libraries/CrashReporter/Unwind/tests/UnwindTestSupport.h"
#include "Libraries/CrashReporter/tests/CrashReporterTest.h"

namespace dvcr_testing {
namespace {

// The start address of the functions that most tests describe. It lies 0x1000 bytes into the
// 0x4000 bytes of fakeText, so even the longest crafted range, 0x1000, ends inside it, and the
// address just before it is still in fakeText.
const uint64_t kFunction = fakeTextAddress(0x1000);

// These helpers borrow the vector's storage: the address, cursor or section they give is good only
// while that vector is alive and does not grow. The cursor and the section end exactly at the last
// byte.
uintptr_t at(const std::vector<uint8_t>& bytes) { return reinterpret_cast<uintptr_t>(bytes.data()); }
DVCRDwarfCursor over(const std::vector<uint8_t>& bytes) { return DVCRDwarfCursorMake(at(bytes), bytes.size()); }
DVCRDwarfSection sectionOf(const std::vector<uint8_t>& bytes) { return {at(bytes), bytes.size()}; }

TEST(DwarfReadersTest, LEB128ValuesAndCursors) {
  // One byte sequence with both of its readings. They differ when bit 6 of the last byte is set,
  // since that bit is the sign: 0xC0 0xBB 0x78 gives 64 + 7,552 + 1,966,080 = 1,973,696 unsigned,
  // and less 2^21 it is -123,456 signed.
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t unsignedValue;
    int64_t signedValue;
  } cases[] = {
      {{0x02}, 2, 2},
      {{0x7F}, 127, -1},
      {{0x80, 0x01}, 128, 128},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, (uint64_t{1} << 42) - 1, -1},  // six bytes: 42 bits
      {{0xE5, 0x8E, 0x26}, 624485, 624485},
      {{0xC0, 0xBB, 0x78}, 1973696, -123456},
  };
  for (const Case& c : cases) {
    DVCRDwarfCursor cursor = over(c.bytes);
    EXPECT_EQ(DVCRParseULEB128AndAdvance(&cursor), c.unsignedValue);
    // The position matters as much as the value: the next field starts where this one ended, so a
    // reader that stops one byte short would corrupt every field after it.
    EXPECT_EQ(cursor.position, at(c.bytes) + c.bytes.size());
    cursor = over(c.bytes);
    EXPECT_EQ(DVCRParseLEB128AndAdvance(&cursor), c.signedValue);
    EXPECT_EQ(cursor.position, at(c.bytes) + c.bytes.size());
    EXPECT_FALSE(cursor.failed);
  }
  // Beyond eight bytes the value keeps its 56 bits and the cursor still
  // moves past the whole number.
  std::vector<uint8_t> long_ = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  // The tenth byte would supply bit 63, so a full decode would give 2^63 + 1. The expected 1 shows
  // the high bits dropped, while the position shows that all ten bytes were still consumed.
  DVCRDwarfCursor cursor = over(long_);
  EXPECT_EQ(DVCRParseULEB128AndAdvance(&cursor), 1u);
  EXPECT_EQ(cursor.position, at(long_) + long_.size());
}

TEST(DwarfReadersTest, NoReadPassesTheCursorsEnd) {
  // Each read needs one byte more than its cursor allows: it fails, gives
  // 0, and every read after it fails too.
  std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'};
  // `allowed` is the cursor's length, not the buffer's: all ten bytes can be read from memory, so
  // only the cursor's own end can stop a read. The 64-bit length case has its four 0xFF escape
  // bytes but only four of the eight length bytes that must follow.
  struct Case {
    const char* name;
    size_t allowed;
    void (*read)(DVCRDwarfCursor*);
  } cases[] = {
      {"u16", 1, [](DVCRDwarfCursor* c) { EXPECT_EQ(DVCRParseUint16AndAdvance(c), 0u); }},
      {"u32", 3, [](DVCRDwarfCursor* c) { EXPECT_EQ(DVCRParseUint32AndAdvance(c), 0u); }},
      {"u64", 7, [](DVCRDwarfCursor* c) { EXPECT_EQ(DVCRParseUint64AndAdvance(c), 0u); }},
      {"uleb without its last byte", 8, [](DVCRDwarfCursor* c) { EXPECT_EQ(DVCRParseULEB128AndAdvance(c), 0u); }},
      {"string without its NUL", 10, [](DVCRDwarfCursor* c) { EXPECT_EQ(DVCRParseStringAndAdvance(c), nullptr); }},
      {"64-bit record length", 8, [](DVCRDwarfCursor* c) { DVCRParseRecordLengthAndAdvance(c); }},
      {"encoded pointer", 5,
       [](DVCRDwarfCursor* c) { EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(c, 0x04), kDVCRInvalidAddress); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DVCRDwarfCursor cursor = DVCRDwarfCursorMake(at(bytes), c.allowed);
    c.read(&cursor);
    EXPECT_TRUE(cursor.failed);
    // Failure moves the position to the end as well as setting the flag, so a loop that runs until
    // the cursor reaches its end also stops. The extra one-byte read then shows that the failure
    // is sticky.
    EXPECT_EQ(cursor.position, cursor.end);
    EXPECT_EQ(DVCRParseUint8AndAdvance(&cursor), 0u) << "a failed cursor stays failed";
  }
  // An unmapped page gives a failed read, not a fault.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  DVCRDwarfCursor unmapped = DVCRDwarfCursorMake(reinterpret_cast<uintptr_t>(page), 4096);
  EXPECT_EQ(DVCRParseStringAndAdvance(&unmapped), nullptr);
  EXPECT_TRUE(unmapped.failed);
  munmap(page, 4096);
  // Adding 16 to UINTPTR_MAX - 4 wraps to a small address. An end below the start would defeat
  // every later bounds check, so the cursor has to be born failed.
  EXPECT_TRUE(DVCRDwarfCursorMake(UINTPTR_MAX - 4, 16).failed) << "a range past the top of memory";
}

// The cursor copies the bytes ahead of it in bulk: bytes it may read that
// cannot be read must not fail the ones before them.
TEST(DwarfReadersTest, BytesBeforeAnUnreadablePageReadWhateverLiesBehindThem) {
  const size_t page = 4096;
  // Two adjacent pages are mapped together so that the second is certain to follow the first;
  // removing its access then puts an unreadable byte directly after the last readable one.
  auto* base = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  // A ULEB128, a 32-bit word and a string ending at the page's last byte.
  uint8_t* start = base + page - 10;
  const uint8_t bytes[] = {0xE5, 0x8E, 0x26, 0x78, 0x56, 0x34, 0x12, 'a', 'b', 0};
  std::copy(std::begin(bytes), std::end(bytes), start);
  // The three fields take 3 + 4 + 3 = 10 bytes, exactly what is left of the readable page. A bulk
  // copy of the cursor's 64 bytes would cross into the second page, so the reader has to cope with
  // getting fewer.
  DVCRDwarfCursor cursor = DVCRDwarfCursorMake(reinterpret_cast<uintptr_t>(start), 64);  // 54 bytes unreadable
  EXPECT_EQ(DVCRParseULEB128AndAdvance(&cursor), 624485u);
  EXPECT_EQ(DVCRParseUint32AndAdvance(&cursor), 0x12345678u);
  const char* text = DVCRParseStringAndAdvance(&cursor);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "ab");
  EXPECT_FALSE(cursor.failed);
  // The cursor still has 54 bytes to go by its own count, and it now stands on the first byte of
  // the protected page, so this read fails because of the memory and not because of the end.
  EXPECT_EQ(DVCRParseUint8AndAdvance(&cursor), 0u) << "the unreadable page itself";
  EXPECT_TRUE(cursor.failed);
  munmap(base, 2 * page);
}

TEST(DwarfReadersTest, PointerEncodings) {
  ByteWriter w;
  // The fields lie at offsets 0, 4, 6, 14 and 15, and the reads below take them in that order from
  // one cursor. A read that consumed the wrong number of bytes would make the ones after it fail
  // too.
  w.u32(0x1000).u16(0xFFFE).u64(0x123456789).sleb(-3).u32(0xFFFFFFF0);
  DVCRDwarfCursor cursor = over(w.bytes);
  EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(&cursor, 0xFF), 0u) << "omitted";
  // An omitted pointer has no bytes in the record, so the cursor must not move.
  EXPECT_EQ(cursor.position, at(w.bytes));
  EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(&cursor, 0x13), at(w.bytes) + 0x1000) << "pc-relative udata4";
  EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(&cursor, 0x0A), uint64_t(-2)) << "sdata2";
  EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(&cursor, 0x04), 0x123456789u);
  EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(&cursor, 0x09), uint64_t(-3));
  // A PC-relative value counts from the address of its own field, so that address is taken before
  // the read moves the cursor. The stored 0xFFFFFFF0 is -16 once sign-extended.
  const uintptr_t field = cursor.position;
  EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(&cursor, 0x1B), field - 16) << "pc-relative sdata4";
  cursor = over(w.bytes);
  EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(&cursor, 0x05), kDVCRInvalidAddress) << "unknown format";
  cursor = over(w.bytes);
  EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(&cursor, 0x33), kDVCRInvalidAddress) << "data-relative";
  // Indirect: the pointer is read through the value, safely.
  uint64_t target = 0xABCDEF;
  ByteWriter indirect;
  // The first word holds the address of `target`, and the indirect flag asks for what is stored
  // there, 0xABCDEF, rather than the address. The second word is null and must give the invalid
  // marker instead of being followed.
  indirect.u64(reinterpret_cast<uint64_t>(&target)).u64(0);
  cursor = over(indirect.bytes);
  EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(&cursor, 0x80), 0xABCDEFu);
  EXPECT_EQ(DVCRParseAddressWithEncodingAndAdvance(&cursor, 0x80), kDVCRInvalidAddress) << "through null";
}

TEST(DwarfRecordsTest, ZRCIEGivesPCRelativeFunctionStarts) {
  // Two functions that touch: the first covers offsets 0 to 0x3F from kFunction and the second
  // 0x40 to 0x5F, which lets the table search below be tried on both sides of their boundary.
  CraftedCFI cfi(CraftedCFI::standardCIE(), {{kFunction, 0x40, {}}, {kFunction + 0x40, 0x20, {}}});
  DVCRDwarfCFIRecord record;
  // The second FDE is parsed, so its CIE pointer has to reach back over the first FDE, and its PC
  // field must be resolved from its own address and not from the start of the section.
  ASSERT_TRUE(DVCRDwarfParseFDEAtOffset(&record, cfi.section(), cfi.fdeOffset(1)));
  EXPECT_STREQ(record.cie.augmentation, "zR");
  EXPECT_EQ(record.cie.pointerEncoding, 0x1B);
  EXPECT_EQ(record.cie.codeAlignFactor, 1u);
  EXPECT_EQ(record.cie.dataAlignFactor, -8);
  EXPECT_EQ(record.cie.returnAddressRegister, 16u);
  EXPECT_EQ(record.fde.pcStart, kFunction + 0x40);
  EXPECT_EQ(record.fde.rangeSize, 0x20u);
  EXPECT_EQ(record.fde.instructions.length, 0u);

  // The header's table finds each function's FDE.
  DVCREHFrameHeader header;
  ASSERT_TRUE(DVCREHFrameHeaderInit(&header, cfi.header()));
  EXPECT_EQ(header.ehFrame, cfi.ehFrame());
  uintptr_t fde = 0;
  // The search takes the last entry that starts at or before the PC: 0x3F is the first function's
  // last byte, 0x40 is already the second's first, and an address before the first entry has no
  // FDE at all.
  ASSERT_TRUE(DVCREHFrameHeaderFindFDE(header, kFunction + 0x3F, &fde));
  EXPECT_EQ(fde, cfi.fde(0));
  ASSERT_TRUE(DVCREHFrameHeaderFindFDE(header, kFunction + 0x40, &fde));
  EXPECT_EQ(fde, cfi.fde(1));
  EXPECT_FALSE(DVCREHFrameHeaderFindFDE(header, kFunction - 1, &fde));
}

TEST(DwarfRecordsTest, MalformedRecordsAreRefused) {
  // Each entry is a record with a correct length and, apart from the fault it is named after,
  // ordinary fields: 0x78 is -8 as a signed LEB128 and 16 is the return-address column. In the
  // last one 'R' uses up the single byte of augmentation data, leaving none for 'L'.
  struct Case {
    const char* name;
    std::vector<uint8_t> cie;  // after the length
  } cases[] = {
      {"version 2", {0, 0, 0, 0, 2, 0, 1, 0x78, 16}},
      {"augmentation without z", {0, 0, 0, 0, 1, 'e', 'h', 0, 1, 0x78, 16}},
      {"unknown letter", {0, 0, 0, 0, 1, 'z', 'Q', 0, 1, 0x78, 16, 1, 0}},
      {"letters past the data", {0, 0, 0, 0, 1, 'z', 'R', 'L', 0, 1, 0x78, 16, 1, 0x1B, 0x1B}},
  };
  for (const Case& c : cases) {
    ByteWriter w;
    w.u32(static_cast<uint32_t>(c.cie.size())).append(c.cie);
    DVCRDwarfCIERecord cie;
    EXPECT_FALSE(DVCRDwarfParseCIERecord(&cie, at(w.bytes), sectionOf(w.bytes))) << c.name;
  }
  // A zero length is what ends an .eh_frame, so it must be taken neither for a CIE nor for an FDE.
  ByteWriter empty;
  empty.u32(0).u32(0);
  DVCRDwarfCIERecord cie;
  EXPECT_FALSE(DVCRDwarfParseCIERecord(&cie, at(empty.bytes), sectionOf(empty.bytes)));
  DVCRDwarfFDERecord fde;
  EXPECT_FALSE(DVCRDwarfParseFDERecord(&fde, true, &cie, at(empty.bytes), sectionOf(empty.bytes))) << "zero length";
  // In .eh_frame the word after the length is zero in a CIE and a distance back to the CIE in an
  // FDE, so a zero there means that the record is not an FDE.
  ByteWriter noCIE;
  noCIE.u32(8).u32(0).u32(0);
  EXPECT_FALSE(DVCRDwarfParseFDERecord(&fde, true, &cie, at(noCIE.bytes), sectionOf(noCIE.bytes))) << "CIE offset 0";
}

// Records of a damaged table, each at the very end of readable memory: a
// read past the section would fault the test. Every one is refused.
TEST(DwarfRecordsTest, HostileRecordsAreRefusedWithoutReadingOutsideTheirSection) {
  // A nonzero `length` replaces the true one, 13, without changing the bytes. With 5 the record
  // ends after the version, before the augmentation string; with 12 it ends one byte early,
  // leaving out the pointer encoding that the augmentation data promises.
  auto cieBytes = [](std::vector<uint8_t> tail, uint32_t length = 0) {
    ByteWriter body;
    body.u32(0).u8(1).append({'z', 'R', 0}).uleb(1).sleb(-8).u8(16).uleb(1).u8(0x1B).append(tail);
    ByteWriter w;
    w.u32(length != 0 ? length : static_cast<uint32_t>(body.size())).append(body.bytes);
    return w.bytes;
  };
  // A CIE, then an FDE pointing back to it with `cieOffset` and the given
  // length (0: its own) and instructions.
  auto table = [&](uint32_t cieOffset, uint32_t length, std::vector<uint8_t> instructions) {
    ByteWriter w;
    w.append(cieBytes({}));
    ByteWriter body;
    // The CIE pointer counts back from its own field, which is 4 bytes into the FDE. The CIE takes
    // 17 bytes, so the right distance is 17 + 4 = 21; one more, the `fde + 5` used below, lands
    // one byte before the section.
    body.u32(cieOffset != 0 ? cieOffset : static_cast<uint32_t>(w.size() + 4)).u32(0).u32(0x100).uleb(0);
    body.append(instructions);
    w.u32(length != 0 ? length : static_cast<uint32_t>(body.size())).append(body.bytes);
    return w.bytes;
  };
  // The FDE follows the CIE directly, so the size of the CIE with its length word, 17, is the
  // FDE's offset.
  const size_t fde = cieBytes({}).size();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t offset;  // of the record to parse
    bool cie;       // parsed as a CIE rather than an FDE
  } cases[] = {
      {"CIE pointer 4 GiB back", table(0xFFFFFFF0, 0, {}), fde, false},
      {"CIE pointer one byte before the section", table(static_cast<uint32_t>(fde + 5), 0, {}), fde, false},
      {"FDE length past the section", table(0, 0x7FFFFFF0, {}), fde, false},
      {"64-bit length past the section", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0}, 0, true},
      {"augmentation without its NUL", {9, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'z', 'z', 'z'}, 0, true},
      {"fields past the CIE's length", cieBytes({}, 5), 0, true},
      {"augmentation data past the record", cieBytes({}, 12), 0, true},
      {"expression past the instructions", table(0, 0, {0x10, 0x06, 0x7F, 0x06}), fde, false},
      {"operand past the instructions", table(0, 0, {0x0C, 0x07}), fde, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedBuffer guarded(c.bytes);
    // The section is exactly as long as the bytes, so its end is the end of readable memory as
    // well.
    const DVCRDwarfSection section{reinterpret_cast<uintptr_t>(guarded.data()), c.bytes.size()};
    const uintptr_t record = section.start + c.offset;
    if (c.cie) {
      DVCRDwarfCIERecord cie;
      EXPECT_FALSE(DVCRDwarfParseCIERecord(&cie, record, section));
      continue;
    }
    DVCRDwarfCFIRecord parsed;
    // A table may be refused at either of two stages. Faults in lengths and pointers can stop the
    // parse, which is enough; a fault inside the instructions may only show when they run.
    if (!DVCRDwarfParseFDEAtOffset(&parsed, section, c.offset)) continue;
    // Parsed: its rules fail instead of running past the end.
    DVCRDwarfState state;
    // Asking for the function's first byte is enough to reach the damaged instruction, because no
    // advance comes before it.
    EXPECT_FALSE(DVCRDwarfRulesForPC(parsed, parsed.fde.pcStart, &state));
  }
}

TEST(DwarfInstructionsTest, OffsetsThatOverflowAreRefused) {
  // The operands are in range by themselves, and only their product with an alignment factor is
  // not. The second is -2^55 times -2^40, or 2^95; the third is (2^32 - 1) times 2^40, nearly
  // 2^72.
  struct Case {
    const char* name;
    std::vector<uint8_t> instructions;
  } cases[] = {
      // 2^56 - 1 times -2^40 does not fit 64 bits.
      {"DW_CFA_offset", {0x86, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"DW_CFA_offset_extended_sf", {0x11, 0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}},
      {"DW_CFA_advance_loc4", {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A data alignment of -2^40 and a code alignment of 2^40: the products
    // leave the 64-bit range.
    ByteWriter cie;
    cie.u32(0).u8(1).append({'z', 'R', 0}).uleb(uint64_t{1} << 40).sleb(-(int64_t{1} << 40)).u8(16).uleb(1).u8(0x1B);
    ByteWriter w;
    w.u32(static_cast<uint32_t>(cie.size())).append(cie.bytes);
    ByteWriter body;
    // The PC field is a zero relative to itself, so the function starts at the field's own
    // address. That needs no patching, and pcStart + 0x80 lies within the range of 0x100.
    body.u32(static_cast<uint32_t>(w.size() + 4)).u32(0).u32(0x100).uleb(0).append(c.instructions);
    const size_t fde = w.size();
    w.u32(static_cast<uint32_t>(body.size())).append(body.bytes);
    GuardedBuffer guarded(w.bytes);
    const DVCRDwarfSection section{reinterpret_cast<uintptr_t>(guarded.data()), w.size()};
    DVCRDwarfCFIRecord record;
    // The records themselves are well formed and have to parse, so the refusal checked below can
    // only come from running the instructions.
    ASSERT_TRUE(DVCRDwarfParseFDEAtOffset(&record, section, fde));
    DVCRDwarfState state;
    EXPECT_FALSE(DVCRDwarfRulesForPC(record, record.fde.pcStart + 0x80, &state));
  }
}

// The rules an FDE's instructions leave at `offset` into its function.
DVCRDwarfState rulesAt(std::vector<uint8_t> instructions, uint64_t offset, bool* ok = nullptr) {
  CraftedCFI cfi(CraftedCFI::standardCIE(), {{kFunction, 0x1000, std::move(instructions)}});
  DVCRDwarfCFIRecord record;
  EXPECT_TRUE(DVCRDwarfParseFDEAtOffset(&record, cfi.section(), cfi.fdeOffset(0)));
  DVCRDwarfState state;
  bool result = DVCRDwarfRulesForPC(record, kFunction + offset, &state);
  if (ok != nullptr)
    *ok = result;
  else
    EXPECT_TRUE(result);
  return state;
}

TEST(DwarfInstructionsTest, AdvancesAccumulateAndARowAppliesFromItsLocation) {
  // advance_loc 4, advance_loc 8, def_cfa_offset 32: the new CFA holds
  // from offset 12 on.
  const std::vector<uint8_t> instructions = {0x44, 0x48, 0x0E, 0x20};
  // The advances add up to 4 + 8 = 12. Until then the CIE's own rule holds, CFA = rsp + 8, so
  // offset 11 still gives 8; after the last instruction its row holds for the rest of the
  // function.
  EXPECT_EQ(rulesAt(instructions, 0).cfaRegisterOffset, 8);
  EXPECT_EQ(rulesAt(instructions, 11).cfaRegisterOffset, 8);
  EXPECT_EQ(rulesAt(instructions, 12).cfaRegisterOffset, 32);
  EXPECT_EQ(rulesAt(instructions, 200).cfaRegisterOffset, 32);
  // The wider advances, with a code alignment of 1.
  const std::vector<uint8_t> wide = {0x02, 0x10, 0x0E, 0x10, 0x03, 0x00, 0x01, 0x0E, 0x18, 0x04, 0x00,
                                     0x00, 0x01, 0x00, 0x0E, 0x20};
  // The one-byte advance reaches 0x10, the two-byte one adds 0x100 to make 0x110, and the
  // four-byte one adds 0x10000.
  EXPECT_EQ(rulesAt(wide, 0x0F).cfaRegisterOffset, 8);
  EXPECT_EQ(rulesAt(wide, 0x10).cfaRegisterOffset, 16);
  EXPECT_EQ(rulesAt(wide, 0x110).cfaRegisterOffset, 24);
  bool ok;
  // Offset 0x1000 is one past the function's range and still gives rules: the run is not limited
  // by the range, so whoever picks the FDE has to check it. The last row starts at 0x10110 and
  // does not apply here.
  rulesAt(wide, 0x1000, &ok);
  EXPECT_TRUE(ok);
}

TEST(DwarfInstructionsTest, RegisterRules) {
  // Each 0x41 advances by one byte, so the rows can be asked for by number. The register numbers
  // are DWARF's for x86_64: 3 is rbx, 5 rdi, 6 rbp, 7 rsp and 16 the return address.
  const std::vector<uint8_t> instructions = {
      0x41, 0x0E, 0x10, 0x86, 0x02,  // +1: CFA rsp+16, rbp at CFA-16
      0x41, 0x0D, 0x06,              // +2: CFA rbp+16
      0x41, 0x11, 0x03, 0x7D,        // +3: rbx at CFA+24 (offset_extended_sf -3 x -8)
      0x41, 0x09, 0x0C, 0x05,        // +4: r12 in rdi
      0x41, 0x0A,                    // +5: remember
      0x0C, 0x07, 0x08, 0xC6,        //     CFA rsp+8, rbp back to the CIE's rule
      0x07, 0x10,                    //     return address undefined
      0x41, 0x0B,                    // +6: restore what was remembered
      0x41, 0x08, 0x03,              // +7: rbx keeps its value
      0x41, 0x10, 0x0E, 0x02, 0x77, 0x08,  // +8: r14 at the expression breg7 + 8
      0x41, 0x16, 0x0F, 0x01, 0x31,        // +9: r15 is the expression lit1
  };
  DVCRDwarfState s = rulesAt(instructions, 1);
  EXPECT_EQ(s.cfaRegister, 7u);
  EXPECT_EQ(s.cfaRegisterOffset, 16);
  EXPECT_EQ(s.registers[6].location, kDVCRDwarfRegisterAtCFAPlusOffset);
  EXPECT_EQ(s.registers[6].value, -16);
  EXPECT_EQ(s.registers[16].location, kDVCRDwarfRegisterAtCFAPlusOffset);
  EXPECT_EQ(s.registers[16].value, -8);

  // Rows build on each other: at +4 the CFA still uses rbp from +2, with the offset of 16 from +1,
  // because changing the CFA register keeps the offset. The factor -3 times the data alignment of
  // -8 gives 24.
  s = rulesAt(instructions, 4);
  EXPECT_EQ(s.cfaRegister, 6u);
  EXPECT_EQ(s.registers[3].location, kDVCRDwarfRegisterAtCFAPlusOffset);
  EXPECT_EQ(s.registers[3].value, 24);
  EXPECT_EQ(s.registers[12].location, kDVCRDwarfRegisterInRegister);
  EXPECT_EQ(s.registers[12].value, 5);

  // The remembered copy was taken before these changes. DW_CFA_restore goes back to what the CIE
  // set up, and this CIE says nothing about rbp, so its rule is empty rather than the one from +1.
  s = rulesAt(instructions, 5);
  EXPECT_EQ(s.cfaRegister, 7u);
  EXPECT_EQ(s.cfaRegisterOffset, 8);
  EXPECT_EQ(s.registers[6].location, kDVCRDwarfRegisterUnused) << "restored to the CIE's rule";
  EXPECT_EQ(s.registers[16].location, kDVCRDwarfRegisterUndefined);

  // Restoring brings back the whole row as it stood at the remember, including the return-address
  // rule that +5 had made undefined.
  s = rulesAt(instructions, 6);
  EXPECT_EQ(s.cfaRegister, 6u) << "the CFA rule is remembered too";
  EXPECT_EQ(s.cfaRegisterOffset, 16);
  EXPECT_EQ(s.registers[6].value, -16);
  EXPECT_EQ(s.registers[16].location, kDVCRDwarfRegisterAtCFAPlusOffset);

  // The same-value rule at +7 replaces the offset that rbx was given at +3, and is stored as no
  // rule at all.
  s = rulesAt(instructions, 9);
  EXPECT_EQ(s.registers[3].location, kDVCRDwarfRegisterUnused);
  EXPECT_EQ(s.registers[14].location, kDVCRDwarfRegisterAtExpression);
  EXPECT_EQ(s.registers[15].location, kDVCRDwarfRegisterIsExpression);
}

TEST(DwarfInstructionsTest, InstructionsOutsideTheSubsetFailTheRun) {
  struct Case {
    const char* name;
    std::vector<uint8_t> instructions;
  } cases[] = {
      {"offset_extended", {0x05, 0x03, 0x02}},
      {"restore_extended", {0x06, 0x03}},
      {"def_cfa_sf", {0x12, 0x07, 0x02}},
      {"def_cfa_offset_sf", {0x13, 0x02}},
      {"val_offset", {0x14, 0x03, 0x02}},
      {"GNU_window_save", {0x2D}},
      {"unknown", {0x1C}},
      {"register 32", {0x0D, 0x20}},
      {"offset of register 40", {0x11, 0x28, 0x01}},
      {"restore_state with nothing remembered", {0x0B}},
      {"remember_state nested five deep", {0x0A, 0x0A, 0x0A, 0x0A, 0x0A}},
  };
  // None of these instruction lists advances the location, so all of their instructions apply from
  // offset 0 and the run at 0x10 has to go through each until one is refused.
  for (const Case& c : cases) {
    bool ok = true;
    rulesAt(c.instructions, 0x10, &ok);
    EXPECT_FALSE(ok) << c.name;
  }
  // The run stops at the PC: what lies beyond is never read.
  bool ok = false;
  // The advance moves to +1, past the requested offset 0, so the run ends before the 0x2D that was
  // refused above.
  rulesAt({0x41, 0x2D}, 0, &ok);
  EXPECT_TRUE(ok);
  // GNU_args_size changes no rule.
  EXPECT_EQ(rulesAt({0x2E, 0x10, 0x0E, 0x18}, 0, &ok).cfaRegisterOffset, 24);
  EXPECT_TRUE(ok);
}

// Puts the ULEB128 length in front, as an expression has it inside a call-frame instruction.
// `initial` is the value already on the stack when the first opcode runs. The result starts at 0
// so that a failed run still returns a defined value.
uint64_t evaluate(std::vector<uint8_t> expression, const DVCRThreadState* registers, uint64_t initial, bool* ok) {
  ByteWriter w;
  w.uleb(expression.size()).append(expression);
  uint64_t result = 0;
  *ok = DVCRDwarfEvalulateExpression(at(w.bytes), registers, initial, &result);
  return result;
}

TEST(DwarfExpressionTest, Opcodes) {
  DVCRThreadState registers{};
  registers.gregs[REG_RSP] = 0x1000;
  registers.gregs[REG_RBX] = 0xF0;
  // Eight different bytes make a read of the wrong width or from the wrong end show: memory is
  // little-endian, so one byte at this address is 0x88 and two are 0x7788.
  uint64_t word = 0x1122334455667788;
  const auto wordAddress = reinterpret_cast<uint64_t>(&word);
  // The result is the top of the stack, and values may remain under it: lit15 then swap puts the
  // initial 7 on top and leaves 15 below. Register offsets are signed, so 0x70 is -16 and rbx
  // gives 0xF0 - 16 = 0xE0.
  struct Case {
    const char* name;
    std::vector<uint8_t> expression;
    uint64_t initial;
    uint64_t expected;
  } cases[] = {
      {"initial value", {0x12, 0x22}, 5, 10},                         // dup, plus
      {"breg7 + 16", {0x77, 0x10}, 0, 0x1010},                        // rsp + 16
      {"breg3 - 16", {0x73, 0x70}, 0, 0xE0},                          // rbx - 16
      {"plus_uconst", {0x23, 0x80, 0x01}, 1, 129},
      {"lit and swap", {0x3F, 0x16}, 7, 7},                          // lit15, swap: 7 on top
      {"and", {0x3C, 0x1A}, 0x1F, 12},                                // 0x1F & 12
      {"ne", {0x35, 0x2E}, 5, 0},
      {"ne differs", {0x34, 0x2E}, 5, 1},
      {"deref", {0x06}, wordAddress, 0x1122334455667788},
      {"deref_size 1", {0x94, 1}, wordAddress, 0x88},
      {"deref_size 2", {0x94, 2}, wordAddress, 0x7788},
      {"deref_size 4", {0x94, 4}, wordAddress, 0x55667788},
  };
  for (const Case& c : cases) {
    bool ok;
    EXPECT_EQ(evaluate(c.expression, &registers, c.initial, &ok), c.expected) << c.name;
    EXPECT_TRUE(ok) << c.name;
  }
}

TEST(DwarfExpressionTest, BadExpressionsFail) {
  DVCRThreadState registers{};
  // The initial value is the only entry at the start, so plus lacks its second operand. In the
  // second case a push follows, which brings the depth back up; the underflow must still fail the
  // run.
  struct Case {
    const char* name;
    std::vector<uint8_t> expression;
    uint64_t initial;
  } cases[] = {
      {"pops more than was pushed", {0x22}, 1},
      {"pops more, then pushes", {0x22, 0x30}, 1},
      {"unknown opcode", {0x24}, 1},  // DW_OP_shl
      {"deref_size 3", {0x94, 3}, 0x10000},
      {"deref below one page", {0x06}, 0x10},
  };
  for (const Case& c : cases) {
    bool ok = true;
    evaluate(c.expression, &registers, c.initial, &ok);
    EXPECT_FALSE(ok) << c.name;
  }
  // Memory that cannot be read fails the expression, never the process.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  for (uint8_t size : {1, 2, 4, 8}) {
    bool ok = true;
    evaluate({0x94, size}, &registers, reinterpret_cast<uint64_t>(page), &ok);
    EXPECT_FALSE(ok) << "deref_size " << int(size);
  }
  munmap(page, 4096);
  // 100 entries and no more.
  std::vector<uint8_t> fill(99, 0x30);
  bool ok;
  evaluate(fill, &registers, 0, &ok);
  EXPECT_TRUE(ok);
  fill.push_back(0x30);
  evaluate(fill, &registers, 0, &ok);
  EXPECT_FALSE(ok);
  // A zero length, and an operand running past the end.
  std::vector<uint8_t> zero = {0x00};
  uint64_t result;
  EXPECT_FALSE(DVCRDwarfEvalulateExpression(at(zero), &registers, 0, &result));
  // The length of 1 covers the opcode alone. Its operand, 0x80 0x01, is there in memory, but it
  // lies outside the expression and must not be used.
  std::vector<uint8_t> overrun = {0x01, 0x23, 0x80, 0x01};
  EXPECT_FALSE(DVCRDwarfEvalulateExpression(at(overrun), &registers, 0, &result));
}

// A stack of words, and registers pointing into it.
struct CraftedFrame {
  // The stack pointer is set to this vector's own storage, so the vector must not grow, and a copy
  // of the frame would still point into the original's words.
  std::vector<uint64_t> stack;
  DVCRThreadState registers{};
  explicit CraftedFrame(std::vector<uint64_t> words, uint64_t pc) : stack(std::move(words)) {
    registers.gregs[REG_RSP] = static_cast<greg_t>(reinterpret_cast<uint64_t>(stack.data()));
    registers.gregs[REG_RIP] = static_cast<greg_t>(pc);
  }
  uint64_t address(size_t index) const { return reinterpret_cast<uint64_t>(&stack[index]); }
};

TEST(DwarfUnwindTest, RestoresTheCallersRegisters) {
  // push rbp at +1, then a 16-byte frame at +5.
  CraftedCFI cfi(CraftedCFI::standardCIE(), {{kFunction, 0x100, {0x41, 0x0E, 0x10, 0x86, 0x02, 0x44, 0x0E, 0x20}}});
  DVCRDwarfCFIRecord record;
  ASSERT_TRUE(DVCRDwarfParseFDEAtOffset(&record, cfi.section(), cfi.fdeOffset(0)));

  // At +0x20 the CFA is rsp + 32, the address of word 4. The return address is at CFA - 8, word 3,
  // and the saved rbp at CFA - 16, word 2; the caller's stack pointer is the CFA itself. The
  // starting rbp of 3 shows that it is really replaced.
  CraftedFrame frame({0, 0, 0x5151, 0x7f0000009999, 0x42}, kFunction + 0x20);
  frame.registers.gregs[REG_RBP] = 3;
  ASSERT_TRUE(DVCRDwarfUnwindComputeRegisters(record, &frame.registers));
  EXPECT_EQ(DVCRThreadContextGetPC(&frame.registers), 0x7f0000009999u);
  EXPECT_EQ(DVCRThreadContextGetStackPointer(&frame.registers), frame.address(4));
  EXPECT_EQ(frame.registers.gregs[REG_RBP], 0x5151);

  // At the first byte the return address is at the stack pointer.
  CraftedFrame entry({0x7f0000008888, 7}, kFunction);
  ASSERT_TRUE(DVCRDwarfUnwindComputeRegisters(record, &entry.registers));
  EXPECT_EQ(DVCRThreadContextGetPC(&entry.registers), 0x7f0000008888u);
  EXPECT_EQ(DVCRThreadContextGetStackPointer(&entry.registers), entry.address(1));
}

TEST(DwarfUnwindTest, AStepThatCannotMoveFails) {
  struct Case {
    const char* name;
    std::vector<uint8_t> instructions;
  } cases[] = {
      {"return address keeps its value", {0x08, 0x10}},
      {"CFA is the stack pointer", {0x0E, 0x00}},
      {"return address below the stack", {0x90, 0x7F}},  // unreadable: far below
      {"PLT-style CFA expression", {0x0F, 0x05, 0x77, 0x08, 0x80, 0x00, 0x24}},
  };
  for (const Case& c : cases) {
    CraftedCFI cfi(CraftedCFI::standardCIE(), {{kFunction, 0x100, c.instructions}});
    DVCRDwarfCFIRecord record;
    ASSERT_TRUE(DVCRDwarfParseFDEAtOffset(&record, cfi.section(), cfi.fdeOffset(0)));
    // A stack pointer low in memory, with the return address at it equal to the PC.
    std::vector<uint64_t> words = {kFunction + 4, 0};
    CraftedFrame frame(words, kFunction + 4);
    // Puts the return address in low memory: the CFA is 0x13F8 + 8 = 0x1400, and the rule 127
    // times -8 takes the read down to 0x1008.
    if (c.instructions[0] == 0x90) frame.registers.gregs[REG_RSP] = 0x1000 + 0x7F * 8;
    const DVCRThreadState before = frame.registers;
    EXPECT_FALSE(DVCRDwarfUnwindComputeRegisters(record, &frame.registers)) << c.name;
    // A failed step must leave the registers alone, because the unwinder then tries the
    // frame-pointer chain from the same frame and needs its original rbp and rsp.
    EXPECT_EQ(memcmp(&before, &frame.registers, sizeof before), 0) << c.name << ": registers untouched";
  }
  // An undefined return address is the end of the stack: the PC becomes 0.
  CraftedCFI cfi(CraftedCFI::standardCIE(), {{kFunction, 0x100, {0x07, 0x10}}});
  DVCRDwarfCFIRecord record;
  ASSERT_TRUE(DVCRDwarfParseFDEAtOffset(&record, cfi.section(), cfi.fdeOffset(0)));
  CraftedFrame last({0x1234, 0}, kFunction + 4);
  // This counts as a successful step, unlike the failures above: a failure would send the unwinder
  // on to its fallback, while a PC of 0 is below 4,096 and ends the walk.
  ASSERT_TRUE(DVCRDwarfUnwindComputeRegisters(record, &last.registers));
  EXPECT_EQ(DVCRThreadContextGetPC(&last.registers), 0u);
}

// A crash's log spends its small share of debug lines early (on the
// binary images it looks up); the steps' trace is written as warnings, so
// each step's trace is still there after it.
class DwarfTraceTest : public CrashContextTest {};

TEST_F(DwarfTraceTest, TheStepsTraceIsWrittenAsWarningsAfterTheDebugShareIsSpent) {
  buildContext();
  writable_->crashOccurred = true;
  // The loop includes the limit itself, so it writes one debug line more than the share allows and
  // none is left for the steps that follow.
  for (uint32_t i = 0; i <= kDVCRInternalLogCrashDebugLineLimit; ++i) DVCRSDKLogDebug("image %u\n", i);

  CraftedCFI cfi(CraftedCFI::standardCIE(), {{kFunction, 0x100, {0x41, 0x0E, 0x10, 0x86, 0x02, 0x44, 0x0E, 0x20}}});
  DVCRDwarfCFIRecord record;
  ASSERT_TRUE(DVCRDwarfParseFDEAtOffset(&record, cfi.section(), cfi.fdeOffset(0)));
  CraftedFrame frame({0, 0, 0x5151, 0x7f0000009999, 0x42}, kFunction + 0x20);
  ASSERT_TRUE(DVCRDwarfUnwindComputeRegisters(record, &frame.registers));
  DVCRThreadState registers{};
  registers.gregs[REG_RSP] = 0x1000;
  bool ok = false;
  // rsp + 16 is 0x1010, doubled it is 0x2020, and that differs from 5, so the result is 1.
  EXPECT_EQ(evaluate({0x77, 0x10, 0x12, 0x22, 0x35, 0x2E}, &registers, 0, &ok), 1u);  // breg7 16, dup, plus, lit5, ne
  EXPECT_TRUE(ok);
  // dup, deref, swap, deref_size 1, and, plus_uconst 1: the word's low byte and one.
  uint64_t word = 0x1122334455667788;
  // The address is duplicated and one copy replaced by the word; after the swap the other copy is
  // read as the single byte 0x88. The word and 0x88 give 0x88, and adding 1 makes 0x89.
  EXPECT_EQ(evaluate({0x12, 0x06, 0x16, 0x94, 0x01, 0x1A, 0x23, 0x01}, &registers, reinterpret_cast<uint64_t>(&word), &ok),
            0x89u);
  EXPECT_TRUE(ok);

  const std::string log = sdkLog();
  for (const char* trace : {"Running instructions from ", "DW_CFA_advance_loc 1\n", "DW_CFA_def_cfa_offset 16\n",
                            "DW_CFA_offset 6, -16\n", "DW_CFA_def_cfa_offset 32\n",
                            "starting at ", "DW_OP_breg 7 value 16\n", "DW_OP_dup\n", "DW_OP_plus\n",
                            "DW_OP_lit 5\n", "DW_OP_ne\n", "DW_OP_deref\n", "DW_OP_swap\n", "DW_OP_deref_size 1\n",
                            "DW_OP_plus_and\n", "DW_OP_plus_uconst 1\n", "successfully computed expression result\n"}) {
    // The "] " ties the match to the start of a message, right after the line's prefix. Each
    // search begins at the top of the log, so the test checks that every trace is there but not
    // their order.
    size_t at = log.find(std::string("] ") + trace);
    ASSERT_NE(at, std::string::npos) << trace << " missing from:\n" << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    // If the match is on the log's first line, rfind gives npos, and adding 1 wraps it to 0, the
    // right start for that line too.
    size_t lineStart = log.rfind('\n', at) + 1;
    EXPECT_EQ(log.compare(lineStart, 7, "WARN  ["), 0) << log.substr(lineStart, at - lineStart + 40);
  }
}

}  // namespace
}  // namespace dvcr_testing
