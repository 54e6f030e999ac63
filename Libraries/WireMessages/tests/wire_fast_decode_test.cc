// The fast decode reads what this runtime writes straight into the records
// and leaves everything else to nanopb's: together they must read every
// input as nanopb alone reads it, to the same values, the same failures
// and the same texts.
#include <gtest/gtest.h>

#include "Libraries/WireMessages/MSRPBCoderSteps.h"
#include "Libraries/WireMessages/tests/WireTestSupport.h"

namespace {

using namespace wire_testing;

struct Reading {
  bool decoded = false;
  std::optional<ns::Data> encoded;
  std::string printed;
  std::vector<std::string> logged;
};

// The input as the message class reads it (the fast decode first), or as
// nanopb alone reads it.
Reading read(const MessageClass& messageClass, const ns::Data& bytes, bool codecOnly) {
  CapturedTexts capture;
  Reading reading;
  if (codecOnly) {
    MSRPBMessageInfo* record = MSRPBNewRecord(*messageClass.table);
    reading.decoded = MSRPBTableDecodeWithCodec(*messageClass.table, bytes.data(), bytes.size(), record) == 1;
    if (reading.decoded) {
      ns::Data out;
      if (MSRPBTableEncode(*messageClass.table, record, &out) >= 0) reading.encoded = out;
    }
    MSRPBTableDeallocMessageInfo(*messageClass.table, record);
  } else if (auto message = messageClass.decode(bytes)) {
    reading.decoded = true;
    reading.encoded = message->protoBuffer();
  }
  reading.printed = capture.printed();
  reading.logged = capture.logged();
  return reading;
}

void expectReadAlike(const MessageClass& messageClass, const ns::Data& bytes) {
  Reading both = read(messageClass, bytes, false);
  Reading codec = read(messageClass, bytes, true);
  EXPECT_EQ(both.decoded, codec.decoded);
  EXPECT_EQ(both.encoded, codec.encoded);
  EXPECT_EQ(both.printed, codec.printed);
  EXPECT_EQ(both.logged, codec.logged);
}

// Every message filled two levels deep, then every cut of it and a damaged
// byte at each place.
TEST(WireFastDecodeTest, EveryMessageWholeCutAndDamagedReadsAsNanopbReadsIt) {
  for (const auto& messageClass : allClasses()) {
    SCOPED_TRACE(messageClass.table->name);
    auto message = messageClass.make();
    fillMessage(message.get(), 2);
    ns::Data bytes = *message->protoBuffer();
    expectReadAlike(messageClass, bytes);
    if (HasFailure()) return;
    const uint8_t damage[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x08, 0x0a, 0x12};
    size_t step = bytes.size() / 300 + 1;
    for (size_t at = 0; at < bytes.size(); at += step) {
      SCOPED_TRACE(at);
      expectReadAlike(messageClass, ns::Data(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at)));
      ns::Data damaged = bytes;
      damaged[at] ^= damage[at % std::size(damage)] ? damage[at % std::size(damage)] : 0x40;
      expectReadAlike(messageClass, damaged);
      if (HasFailure()) return;
    }
  }
}

// Input of shapes the fast decode leaves to nanopb: each is still read as
// nanopb reads it.
TEST(WireFastDecodeTest, ShapesLeftToNanopbReadAsNanopbReadsThem) {
  auto field = [](uint32_t tag, uint32_t wireType, std::initializer_list<uint8_t> value) {
    ns::Data out;
    appendVarint(out, (uint64_t{tag} << 3) | wireType);
    out.insert(out.end(), value.begin(), value.end());
    return out;
  };
  auto join = [](std::initializer_list<ns::Data> parts) {
    ns::Data out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  ns::Data param = delimitedField(1, asData("p"));
  const struct {
    const char* what;
    const MessageClass& messageClass;
    ns::Data bytes;
  } cases[] = {
      {"a packed run of integers", classFor(MSRPBMeasurementBundleTable),
       join({field(45, 2, {3, 1, 2, 3}), field(45, 0, {4})})},
      {"a singular sub-message twice", classFor(MSRPBAudienceLeafFilterResultTable),
       join({delimitedField(2, field(1, 0, {1})), delimitedField(2, field(2, 0, {2}))})},
      {"a string twice", classFor(MSRPBEventParamTable), join({param, delimitedField(1, asData("q"))})},
      {"an unknown tag of every wire type", classFor(MSRPBEventTable),
       join({field(99, 0, {5}), field(98, 1, {1, 2, 3, 4, 5, 6, 7, 8}), field(97, 5, {1, 2, 3, 4}),
             delimitedField(96, asData("x")), param})},
      {"an int32 past its range", classFor(MSRPBDynamicFilterResultTimestampTable),
       field(1, 0, {0xff, 0xff, 0xff, 0xff, 0x0f})},
      {"a negative int32", classFor(MSRPBDynamicFilterResultTimestampTable),
       field(1, 0, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {"a bool of 2", classFor(MSRPBAudienceLeafFilterResultTable), field(4, 0, {2})},
      {"a varint of eleven bytes", classFor(MSRPBEventTable),
       field(4, 0, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {"a value of the wrong wire type", classFor(MSRPBEventTable), field(4, 2, {1, 0})},
      {"tag zero", classFor(MSRPBEventTable), field(0, 0, {1})},
      {"configuration tag 16", classFor(MSRPBMeasurementConfigTable), delimitedField(16, field(1, 0, {1}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectReadAlike(c.messageClass, c.bytes);
  }
}

}  // namespace
