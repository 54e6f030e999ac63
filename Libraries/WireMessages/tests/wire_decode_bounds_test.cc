// What decoding outside input may cost: input made of empty elements,
// each of which would become a record of every field slot, is refused
// before it outgrows a small multiple of its input; real messages of the
// same size decode, and what they keep stays within that multiple; a
// repeated string is bounded like a single one.
#include <gtest/gtest.h>
#include <malloc.h>

#include "Libraries/WireMessages/MSRPBCoderSteps.h"
#include "Libraries/WireMessages/tests/WireTestSupport.h"

namespace {

using namespace wire_testing;

constexpr size_t kMebibyte = 1048576;

// `count` copies of the empty length-delimited field of `tag`.
ns::Data emptyElements(uint32_t tag, size_t count) {
  ns::Data one = delimitedField(tag, {});
  ns::Data out;
  out.reserve(one.size() * count);
  for (size_t i = 0; i < count; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

// The heap's bytes in use.
size_t heapInUse() { return mallinfo2().uordblks; }

size_t bound(size_t inputLength) { return MSRPBDecodeBaseBytes + inputLength * MSRPBDecodeBytesPerInputByte; }

TEST(WireDecodeBoundsTest, AMebibyteOfEmptyElementsIsRefused) {
  struct Case {
    const char* name;
    std::function<bool(const ns::Data&)> decodes;
    uint32_t tag;
  } cases[] = {
      {"bundles in a batch", [](const ns::Data& d) { return MSRPBMeasurementBatch::initWithBuffer(d) != nullptr; }, 1},
      {"events in a bundle", [](const ns::Data& d) { return MSRPBMeasurementBundle::initWithBuffer(d) != nullptr; }, 2},
      {"audiences in a configuration",
       [](const ns::Data& d) { return MSRPBMeasurementConfig::initWithBuffer(d) != nullptr; }, 6},
      {"parameters of an event", [](const ns::Data& d) { return MSRPBEvent::initWithBuffer(d) != nullptr; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedTexts capture;
    EXPECT_FALSE(c.decodes(emptyElements(c.tag, kMebibyte / 2)));
    EXPECT_NE(capture.printed().find("decoded message outgrows its input's memory bound"), std::string::npos)
        << capture.printed();
    // A few of them are a message like any other.
    EXPECT_TRUE(c.decodes(emptyElements(c.tag, 100)));
  }
}

TEST(WireDecodeBoundsTest, AMebibyteOfRealEventsDecodesAndKeepsWithinTheBound) {
  // Events as the engine writes them: a name, a time and ten short
  // parameters, the smallest of them a one-letter name and a one-byte
  // number, in bundles of a thousand.
  auto batch = MSRPBMeasurementBatch::initWithBuffer(std::nullopt);
  MSRPBArray bundles;
  size_t size = 0;
  for (int b = 0; size < kMebibyte; ++b) {
    auto bundle = MSRPBMeasurementBundle::initWithBuffer(std::nullopt);
    MSRPBMessageSetString(bundle.get(), 8, "ios");
    MSRPBArray events;
    for (int e = 0; e < 1000; ++e) {
      auto event = MSRPBEvent::initWithBuffer(std::nullopt);
      MSRPBMessageSetString(event.get(), 1, "level_up");
      MSRPBMessageSetInt64(event.get(), 2, 1700000000000 + e);
      MSRPBArray params;
      for (int p = 0; p < 10; ++p) {
        auto param = MSRPBEventParam::initWithBuffer(std::nullopt);
        MSRPBMessageSetString(param.get(), 0, std::string(1, static_cast<char>('a' + p)));
        MSRPBMessageSetInt64(param.get(), 2, p);
        params.push_back(std::shared_ptr<NANOMessageBase>(param));
      }
      MSRPBMessageSetArray(event.get(), 0, params);
      events.push_back(std::shared_ptr<NANOMessageBase>(event));
    }
    MSRPBMessageSetArray(bundle.get(), 1, events);
    bundles.push_back(std::shared_ptr<NANOMessageBase>(bundle));
    MSRPBMessageSetArray(batch.get(), 0, bundles);
    size = batch->protoBuffer()->size();
  }
  ns::Data bytes = *batch->protoBuffer();
  batch.reset();
  bundles.clear();

  size_t before = heapInUse();
  auto decoded = MSRPBMeasurementBatch::initWithBuffer(bytes);
  size_t kept = heapInUse() - before;
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->protoBuffer(), bytes);
  EXPECT_LE(kept, bound(bytes.size())) << kept << " bytes kept for " << bytes.size();
}

// A property filter holds a filter, which holds a string and a number
// filter: nanopb's decode makes them ahead of reading each element and
// drops the ones the input lacks. Only what is kept counts against the
// bound, so empty elements a few hundred bytes apart decode, and so does
// the message written back from them.
TEST(WireDecodeBoundsTest, SubMessagesAnElementLacksDoNotCountAgainstTheBound) {
  ns::Data bytes = emptyElements(2, 2000);
  CapturedTexts capture;
  MSRPBMessageInfo* record = MSRPBNewRecord(MSRPBAudienceTable);
  EXPECT_EQ(MSRPBTableDecode(MSRPBAudienceTable, bytes.data(), bytes.size(), record), 1) << capture.printed();
  ns::Data again;
  EXPECT_EQ(MSRPBTableEncode(MSRPBAudienceTable, record, &again), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(again, bytes);
  MSRPBTableDeallocMessageInfo(MSRPBAudienceTable, record);
}

TEST(WireDecodeBoundsTest, ARepeatedStringOfOneMebibyteDecodesAndOneByteMoreFailsTheWholeDecode) {
  CapturedTexts capture;
  std::string longest(kMebibyte, 'x');
  // The bundle's redacted field names, tag 64.
  ns::Data accepted = delimitedField(64, asData(longest));
  auto bundle = MSRPBMeasurementBundle::initWithBuffer(accepted);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->protoBuffer(), accepted);
  EXPECT_TRUE(capture.logged().empty());

  EXPECT_FALSE(MSRPBMeasurementBundle::initWithBuffer(delimitedField(64, asData(longest + "x"))));
  EXPECT_EQ(capture.logged(), std::vector<std::string>{"Unable to process proto stream. Buffer is too big. "
                                                       "1048577 > 1048576"});
}

}  // namespace
