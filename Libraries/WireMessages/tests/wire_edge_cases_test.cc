// The runtime's rules at their edges: what is written for empty, zero and
// cleared values, what is read from duplicated, packed, negative and
// oversized input, and what peers write (made with protoc).
#include <gtest/gtest.h>

#include "Libraries/WireMessages/tests/WireTestSupport.h"

namespace {

using namespace wire_testing;

// Taking int lets hex values and characters stand in one list; each is cut to its low eight bits.
ns::Data bytesOf(std::initializer_list<int> values) {
  ns::Data data;
  for (int value : values) data.push_back(static_cast<uint8_t>(value));
  return data;
}

// A length-delimited field: tag, varint length, the bytes.
ns::Data delimited(uint32_t tag, const std::string& bytes) { return delimitedField(tag, asData(bytes)); }

// Each case builds a message through the setters and compares its whole encoding. Together they
// fix the rule that presence decides what is written for a singular field, not its value, while a
// repeated field writes one entry for each element.
TEST(WireEdgeCasesTest, WhatIsWrittenForEmptyZeroAndClearedValues) {
  struct Case {
    const char* name;
    // A function rather than a finished message, so building happens inside the case's trace.
    std::function<std::shared_ptr<NANOMessageBase>()> make;
    ns::Data expected;
  };
  const std::vector<Case> cases = {
      {"nil data gives an empty message, written as nothing",
       [] { return MSRPBEvent::initWithBuffer(std::nullopt); }, {}},
      {"empty data likewise", [] { return MSRPBEvent::initWithBuffer(ns::Data{}); }, {}},
      {"int32 set to 0 writes its tag and a zero",
       [] {
         auto event = MSRPBEvent::initWithBuffer(std::nullopt);
         // Index 4 is tag 5 here, and 5 * 8 + 0 gives the key 0x28. A field set to zero is present
         // and takes two bytes.
         MSRPBMessageSetInt32(event.get(), 4, 0);
         return event;
       },
       bytesOf({0x28, 0x00})},
      {"a cleared int32 writes nothing",
       [] {
         auto event = MSRPBEvent::initWithBuffer(std::nullopt);
         MSRPBMessageSetInt32(event.get(), 4, 7);
         // The earlier value 7 must leave nothing behind, neither its bytes nor a zero in its
         // place.
         MSRPBMessageClearField(event.get(), 4);
         return event;
       },
       {}},
      {"NO is written",
       [] {
         auto result = MSRPBAudienceLeafFilterResult::initWithBuffer(std::nullopt);
         MSRPBMessageSetBool(result.get(), 3, false);
         return result;
       },
       bytesOf({0x20, 0x00})},
      {"the empty string writes its tag and a zero length",
       [] {
         auto event = MSRPBEvent::initWithBuffer(std::nullopt);
         MSRPBMessageSetString(event.get(), 1, "");
         return event;
       },
       bytesOf({0x12, 0x00})},
      {"a string set to nil is cleared",
       [] {
         auto event = MSRPBEvent::initWithBuffer(std::nullopt);
         MSRPBMessageSetString(event.get(), 1, "x");
         // Setting no value over "x" acts as a clear, unlike setting the empty string, which the
         // case above expects to be written.
         MSRPBMessageSetString(event.get(), 1, std::nullopt);
         return event;
       },
       {}},
      {"a repeated field set to an empty array is not written",
       [] {
         auto event = MSRPBEvent::initWithBuffer(std::nullopt);
         // With no elements there is no key to write, so on the wire an empty array and an
         // untouched field look the same.
         MSRPBMessageSetArray(event.get(), 0, {});
         return event;
       },
       {}},
      {"int32 -1 takes ten bytes",
       [] {
         auto event = MSRPBEvent::initWithBuffer(std::nullopt);
         // The value is sign-extended to 64 bits before it is written. Nine varint bytes carry 63
         // of those bits and the tenth carries the last one, hence the closing 0x01.
         MSRPBMessageSetInt32(event.get(), 4, -1);
         return event;
       },
       bytesOf({0x28, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {"enum -1 takes five: the unsigned 32-bit value",
       [] {
         auto bundle = MSRPBMeasurementBundle::initWithBuffer(std::nullopt);
         // Enums are not sign-extended: 0xffffffff needs four bytes of seven bits and a fifth for
         // the remaining four, 0x0f. The key 0xa8 0x03 is 424 = 53 * 8, so index 41 stands for tag
         // 53 and an index cannot be turned into a tag by adding one.
         MSRPBMessageSetInt32(bundle.get(), 41, -1);
         return bundle;
       },
       bytesOf({0xa8, 0x03, 0xff, 0xff, 0xff, 0xff, 0x0f})},
      {"a batch without bundles but with index 1 writes tag 7 alone",
       [] {
         auto batch = MSRPBMeasurementBatch::initWithBuffer(std::nullopt);
         // The key 0x3a is 7 * 8 + 2. Index 1 follows the bundles directly although its tag is 7,
         // and the empty bundles write nothing before it.
         MSRPBMessageSetString(batch.get(), 1, "b");
         return batch;
       },
       bytesOf({0x3a, 0x01, 'b'})},
      {"repeated integers are written unpacked, one tag each",
       [] {
         auto data = MSRPBResultData::initWithBuffer(std::nullopt);
         // 300 is 2 * 128 + 44, written low part first as 0xac 0x02. The key 0x08 is repeated
         // before each value.
         MSRPBMessageSetArray(data.get(), 0, {ns::Value(1), ns::Value(300)});
         return data;
       },
       bytesOf({0x08, 0x01, 0x08, 0xac, 0x02})},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto message = testCase.make();
    ASSERT_TRUE(message);
    auto bytes = message->protoBuffer();
    // An empty message must still give data, of length zero, and not the missing value that would
    // stand for a failure.
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, testCase.expected);
  }
}

// One event shows both rules: the repeated field at index 0 is present without being set, and the
// string at index 1 follows its setter and its clear.
TEST(WireEdgeCasesTest, HasFieldIsYesForEveryRepeatedFieldAndFollowsSetAndClearOtherwise) {
  auto event = MSRPBEvent::initWithBuffer(std::nullopt);
  EXPECT_TRUE(MSRPBMessageHasField(event.get(), 0));
  EXPECT_FALSE(MSRPBMessageHasField(event.get(), 1));
  MSRPBMessageSetString(event.get(), 1, "");
  EXPECT_TRUE(MSRPBMessageHasField(event.get(), 1));
  MSRPBMessageClearField(event.get(), 1);
  EXPECT_FALSE(MSRPBMessageHasField(event.get(), 1));
  // An unset string reads as no value but an unset number reads as 0, so for numbers only the
  // has-field check tells unset from zero.
  EXPECT_EQ(MSRPBMessageGetString(event.get(), 1), std::nullopt);
  EXPECT_EQ(MSRPBMessageGetInt64(event.get(), 2), 0);
}

// Input that this encoder would not write itself must still be read: repeated singular fields,
// ten-byte enums and packed integers. Writing it back gives this encoder's own form, not the
// peer's.
TEST(WireEdgeCasesTest, WhatIsReadFromDuplicatedNegativeAndPeerWrittenInput) {
  auto capture = std::make_unique<CapturedTexts>();
  // A string twice keeps the first; a number twice the last (the codec's).
  ns::Data twice = bytesOf({0x12, 0x01, 'a', 0x18, 0x01, 0x12, 0x01, 'b', 0x18, 0x02});
  auto event = MSRPBEvent::initWithBuffer(twice);
  ASSERT_TRUE(event);
  // The two duplicated fields go opposite ways: the first string "a" wins over "b", while the
  // later number 2 replaces 1.
  EXPECT_EQ(MSRPBMessageGetString(event.get(), 1), "a");
  EXPECT_EQ(MSRPBMessageGetInt64(event.get(), 2), 2);

  // A peer's int32 -1 and enum -1 (ten bytes each), and our five-byte enum.
  ProtocRun peer = encodeText("MeasurementBundle", "timezone_offset_minutes: -1\n", "");
  ASSERT_EQ(peer.status, 0);
  auto bundle = MSRPBMeasurementBundle::initWithBuffer(asData(peer.output));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(MSRPBMessageGetInt32(bundle.get(), 12), -1);
  ProtocRun peerEnum = encodeText("msrpbtest.PeerBundle", "tracking_authorization_status: MINUS_ONE\n",
                                  "PeerMessages.proto");
  ASSERT_EQ(peerEnum.status, 0);
  EXPECT_EQ(peerEnum.output.size(), 12u);  // tag of two bytes, ten bytes of value
  bundle = MSRPBMeasurementBundle::initWithBuffer(asData(peerEnum.output));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(MSRPBMessageGetInt32(bundle.get(), 41), -1);
  // Ten bytes of value came in and five go out, so a message read from a peer need not encode to
  // the bytes it came from even though its values are unchanged.
  EXPECT_EQ(bundle->protoBuffer(), bytesOf({0xa8, 0x03, 0xff, 0xff, 0xff, 0xff, 0x0f}));
  // protoc reads our five-byte form as the same enum value.
  ProtocRun asPeer = runProtoc("-I'" + testSchemaFolder() + "' --decode=msrpbtest.PeerBundle PeerMessages.proto",
                               asText(*bundle->protoBuffer()));
  EXPECT_EQ(asPeer.output, "tracking_authorization_status: MINUS_ONE\n");

  // Packed and unpacked repeated integers read alike and are written unpacked.
  ProtocRun packed = encodeText("msrpbtest.PackedResultData", "status: [1, 300, 5]\n",
                                "PeerMessages.proto");
  ProtocRun unpacked = encodeText("ResultData", "status: [1, 300, 5]\n");
  ASSERT_EQ(packed.status, 0);
  ASSERT_EQ(unpacked.status, 0);
  // Guards the comparison below: if protoc wrote both alike, nothing packed would be tested.
  // Packed is one key, the length 4 and the bytes 01 ac 02 05; unpacked has a key before each of
  // the three values.
  ASSERT_NE(packed.output, unpacked.output);
  auto fromPacked = MSRPBResultData::initWithBuffer(asData(packed.output));
  auto fromUnpacked = MSRPBResultData::initWithBuffer(asData(unpacked.output));
  ASSERT_TRUE(fromPacked);
  ASSERT_TRUE(fromUnpacked);
  MSRPBArray expected = {ns::Value(1ull), ns::Value(300ull), ns::Value(5ull)};
  EXPECT_EQ(MSRPBMessageGetArray(fromPacked.get(), 0), expected);
  EXPECT_EQ(MSRPBMessageGetArray(fromUnpacked.get(), 0), expected);
  EXPECT_EQ(fromPacked->protoBuffer(), asData(unpacked.output));
  // An empty packed run holds no value.
  auto emptyRun = MSRPBResultData::initWithBuffer(bytesOf({0x0a, 0x00, 0x08, 0x02}));
  ASSERT_TRUE(emptyRun);
  // The run 0x0a 0x00 adds nothing, and the single value after it, 0x08 0x02, must then be the
  // only element.
  EXPECT_EQ(MSRPBMessageGetArray(emptyRun.get(), 0), (MSRPBArray{ns::Value(2ull)}));
  EXPECT_EQ(capture->printed(), "");
}

// Elements are appended as they are read, their arrays growing on the way:
// every element of every kind stays, in input order, at every count around
// the points where an array grows.
TEST(WireEdgeCasesTest, ElementsOfEveryKindKeepTheirOrderAsTheirArraysGrow) {
  CapturedTexts capture;
  for (int count : {0, 1, 3, 4, 5, 8, 9, 17, 1000}) {
    SCOPED_TRACE(count);
    // A bundle: `count` events (each a named parameter and a name),
    // experiment IDs and redacted field names, in tag order.
    ns::Data events, ids, names, packedIds;
    for (int i = 0; i < count; ++i) {
      // The event is put together by hand, inner first: the parameter's name under tag 1, that
      // parameter under the event's tag 1, then the event's own name under tag 2.
      ns::Data event = delimited(1, asText(delimited(1, "p" + std::to_string(i))));
      ns::Data name = delimited(2, "e" + std::to_string(i));
      event.insert(event.end(), name.begin(), name.end());
      ns::Data field = delimitedField(2, event);
      events.insert(events.end(), field.begin(), field.end());
      // The key is 45 * 8 with wire type 0, which marks an unpacked integer. The packed run
      // collects the same values without keys.
      appendVarint(ids, 45 << 3);
      // Starting at 300 makes each ID a two-byte varint, up to 1299 for the largest count, so a
      // reader that mistakes bytes for elements gives a wrong count.
      appendVarint(ids, 300 + i);
      appendVarint(packedIds, 300 + i);
      field = delimited(64, "r" + std::to_string(i));
      names.insert(names.end(), field.begin(), field.end());
    }
    // Joined in rising tag order, 2, 45 and 64, because the encoder's output is later compared
    // with this input byte for byte.
    ns::Data input = events;
    input.insert(input.end(), ids.begin(), ids.end());
    input.insert(input.end(), names.begin(), names.end());

    auto bundle = MSRPBMeasurementBundle::initWithBuffer(input);
    ASSERT_TRUE(bundle);
    MSRPBArray decodedEvents = MSRPBMessageGetArray<MSRPBEvent>(bundle.get(), 1).value_or(MSRPBArray{});
    // A wrong count ends the test here, before the loop below indexes past the end.
    ASSERT_EQ(decodedEvents.size(), static_cast<size_t>(count));
    MSRPBArray expectedIds, expectedNames;
    for (int i = 0; i < count; ++i) {
      auto event = MSRPBArrayElementMessage<MSRPBEvent>(decodedEvents[i]);
      ASSERT_TRUE(event);
      EXPECT_EQ(MSRPBMessageGetString(event.get(), 1), "e" + std::to_string(i));
      auto params = MSRPBMessageGetArray<MSRPBEventParam>(event.get(), 0).value_or(MSRPBArray{});
      ASSERT_EQ(params.size(), 1u);
      EXPECT_EQ(MSRPBMessageGetString(MSRPBArrayElementMessage<MSRPBEventParam>(params[0]).get(), 0),
                "p" + std::to_string(i));
      expectedIds.push_back(ns::Value(static_cast<unsigned long long>(300 + i)));
      expectedNames.push_back(ns::Value("r" + std::to_string(i)));
    }
    // Index 37 is tag 45 and index 44 is tag 64.
    EXPECT_EQ(MSRPBMessageGetArray(bundle.get(), 37), expectedIds);
    EXPECT_EQ(MSRPBMessageGetArray(bundle.get(), 44), expectedNames);
    EXPECT_EQ(bundle->protoBuffer(), input);

    // The same IDs as one packed run after one unpacked ID: one array.
    ns::Data mixed;
    appendVarint(mixed, 45 << 3);
    // 299 precedes the run's first value, 300, so the expected list only needs it put in front. It
    // also shows that the packed run is appended to the existing array and does not replace it.
    appendVarint(mixed, 299);
    // With a count of 0 no run is added, and the result must be the lone 299.
    if (count > 0) {
      ns::Data run = delimitedField(45, packedIds);
      mixed.insert(mixed.end(), run.begin(), run.end());
    }
    auto fromMixed = MSRPBMeasurementBundle::initWithBuffer(mixed);
    ASSERT_TRUE(fromMixed);
    expectedIds.insert(expectedIds.begin(), ns::Value(299ull));
    EXPECT_EQ(MSRPBMessageGetArray(fromMixed.get(), 37), expectedIds);
  }
  EXPECT_EQ(capture.printed(), "");
}

// The limit is inclusive: 1048576 bytes are read and written back unchanged, and one byte more
// gives no event at all instead of a shortened string.
TEST(WireEdgeCasesTest, AStringOfOneMebibyteDecodesAndOneByteMoreFailsTheWholeDecode) {
  CapturedTexts capture;
  std::string longest(1048576, 'x');
  ns::Data accepted = delimited(2, longest);
  auto event = MSRPBEvent::initWithBuffer(accepted);
  ASSERT_TRUE(event);
  EXPECT_EQ(MSRPBMessageGetString(event.get(), 1)->size(), 1048576u);
  EXPECT_EQ(event->protoBuffer(), accepted);
  EXPECT_TRUE(capture.logged().empty());

  EXPECT_FALSE(MSRPBEvent::initWithBuffer(delimited(2, longest + "x")));
  // The logged text names both the offending length and the limit.
  EXPECT_EQ(capture.logged(), std::vector<std::string>{"Unable to process proto stream. Buffer is too big. "
                                                       "1048577 > 1048576"});
  // The same failure shows up twice, by separate ways: the size message is logged, and the
  // decoder's own error is printed.
  EXPECT_EQ(capture.printed(), "<ERROR> Event decoder failed: callback failed\n");
}

// The coder copies short runs of bytes by their length (one byte, up to 8,
// 16, 32, longer), in a string's value and in the keys and lengths around
// it: every length across those steps, in a singular string and in a
// repeated one, is written and read back byte for byte.
TEST(WireEdgeCasesTest, StringsOfEveryShortLengthAreWrittenAndReadByteForByte) {
  // Running to 70 goes past each of the listed steps, with room for lengths above 32 and above 64.
  for (size_t length = 0; length <= 70; ++length) {
    SCOPED_TRACE(length);
    std::string text;
    // Steps of 7 through 26 letters repeat none within 26 places, and the start shifts with the
    // length: length 3 gives "dkr". A byte skipped, doubled or copied from the wrong place
    // therefore changes the text.
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + (i * 7 + length) % 26));
    auto event = MSRPBEvent::initWithBuffer(std::nullopt);
    MSRPBMessageSetString(event.get(), 1, text);
    auto bundle = MSRPBMeasurementBundle::initWithBuffer(std::nullopt);
    // The second element is one byte longer, so two neighbouring lengths are copied one after the
    // other and an overrun of the first would damage the second.
    MSRPBMessageSetArray(bundle.get(), 44, {ns::Value(text), ns::Value(text + "!")});

    ns::Data expectedEvent = delimited(2, text);
    EXPECT_EQ(event->protoBuffer(), expectedEvent);
    ns::Data expectedBundle = delimitedField(64, asData(text));
    ns::Data second = delimitedField(64, asData(text + "!"));
    expectedBundle.insert(expectedBundle.end(), second.begin(), second.end());
    EXPECT_EQ(bundle->protoBuffer(), expectedBundle);

    // Reading starts from the expected bytes, not from the message's own output, so a mistake made
    // alike in writing and reading cannot hide itself.
    auto readEvent = MSRPBEvent::initWithBuffer(expectedEvent);
    ASSERT_TRUE(readEvent);
    EXPECT_EQ(MSRPBMessageGetString(readEvent.get(), 1), text);
    auto readBundle = MSRPBMeasurementBundle::initWithBuffer(expectedBundle);
    ASSERT_TRUE(readBundle);
    EXPECT_EQ(readBundle->protoBuffer(), expectedBundle);
  }
}

// Bytes that are not valid UTF-8 do not fail the decode. The field stays present and is written
// back unchanged, and only reading it as a string gives no value.
TEST(WireEdgeCasesTest, BytesThatAreNotUtf8ReadAsNoString) {
  ns::Data bytes = delimited(2, std::string("\xff\xfe", 2));
  auto event = MSRPBEvent::initWithBuffer(bytes);
  ASSERT_TRUE(event);
  EXPECT_TRUE(MSRPBMessageHasField(event.get(), 1));
  // No value here does not mean unset, as the has-field check just above shows. A caller that
  // needs to know must ask for both.
  EXPECT_EQ(MSRPBMessageGetString(event.get(), 1), std::nullopt);
  EXPECT_EQ(MSRPBMessageGetStringView(event.get(), 1), std::nullopt);
  EXPECT_EQ(event->protoBuffer(), bytes);  // kept as they came

  // In an array such an element is left out, the others kept.
  ns::Data fields = delimited(64, "ok");
  ns::Data bad = delimited(64, std::string("\xc0", 1));
  fields.insert(fields.end(), bad.begin(), bad.end());
  auto bundle = MSRPBMeasurementBundle::initWithBuffer(fields);
  ASSERT_TRUE(bundle);
  // The array read here can thus be shorter than the number of elements on the wire, so its
  // positions need not match theirs.
  EXPECT_EQ(MSRPBMessageGetArray(bundle.get(), 44), (MSRPBArray{ns::Value("ok")}));

  // A byte past ASCII is seen wherever it stands, whatever the length: a
  // bad one refuses the string, a good character keeps it.
  auto message = MSRPBEvent::initWithBuffer(std::nullopt);
  for (size_t length = 1; length <= 20; ++length) {
    // Each position of each length gets its turn, so a check that tests several bytes at once is
    // tried at its edges and in its remainder.
    for (size_t at = 0; at < length; ++at) {
      std::string bad(length, 'a');
      bad[at] = '\xff';
      MSRPBMessageSetString(message.get(), 1, bad);
      EXPECT_EQ(MSRPBMessageGetString(message.get(), 1), std::nullopt) << length << " " << at;
      // The good character takes two bytes, so it does not fit at the last position.
      if (at + 1 == length) continue;
      std::string good(length, 'a');
      // These two bytes form one valid character. Replacing two letters by them leaves the length
      // as it was, so only the content differs from the bad string.
      good.replace(at, 2, "\xc3\xa9");
      MSRPBMessageSetString(message.get(), 1, good);
      EXPECT_EQ(MSRPBMessageGetString(message.get(), 1), good) << length << " " << at;
    }
  }
}

TEST(WireEdgeCasesTest, NestedEventParamsKeepEveryFieldAtEveryLevel) {
  // Three levels of parameters, each with every field set.
  std::function<std::shared_ptr<MSRPBEventParam>(int)> level = [&](int depth) {
    auto param = MSRPBEventParam::initWithBuffer(std::nullopt);
    fillMessage(param.get(), 0);
    // Set after fillMessage so that the name tells the depth; the other fields keep the filled
    // values.
    MSRPBMessageSetString(param.get(), 0, "level" + std::to_string(depth));
    // Depths 0 to 3 make four messages on a path and 1 + 2 + 4 + 8 = 15 in the tree. The deepest
    // ones get no children.
    if (depth < 3) MSRPBMessageSetArray(param.get(), 5, {level(depth + 1), level(depth + 1)});
    return param;
  };
  auto top = level(0);
  auto bytes = top->protoBuffer();
  ASSERT_TRUE(bytes);
  ProtocRun text = decodeText("EventParam", *bytes);
  ASSERT_EQ(text.status, 0);
  // protoc's text form, encoded again, must give the same bytes, so a field that protoc could not
  // place would show up here.
  EXPECT_EQ(encodeText("EventParam", text.output).output, asText(*bytes));

  auto back = MSRPBEventParam::initWithBuffer(*bytes);
  ASSERT_TRUE(back);
  std::shared_ptr<MSRPBEventParam> param = back;
  for (int depth = 0; depth <= 3; ++depth) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(MSRPBMessageGetString(param.get(), 0), "level" + std::to_string(depth));
    EXPECT_EQ(MSRPBMessageGetString(param.get(), 1), stringFor(1));
    EXPECT_EQ(MSRPBMessageGetInt64(param.get(), 2), int64For(2));
    EXPECT_EQ(MSRPBMessageGetDouble(param.get(), 4), doubleFor(4));
    auto children = MSRPBMessageGetArray<MSRPBEventParam>(param.get(), 5);
    ASSERT_TRUE(children);
    if (depth == 3) {
      EXPECT_TRUE(children->empty());
      break;
    }
    ASSERT_EQ(children->size(), 2u);
    // The walk follows the last child at each depth. The siblings it passes by are covered by the
    // comparison of whole encodings at the end.
    param = MSRPBArrayElementMessage<MSRPBEventParam>(children->back());
    ASSERT_TRUE(param);
  }
  EXPECT_EQ(back->protoBuffer(), bytes);
}

// Each encode starts from the size the message's last encode wrote: one
// that outgrows it, by a little or by more than twice at a single value,
// and one far smaller than it, are still written exactly, and a small one
// keeps no large buffer behind.
TEST(WireEdgeCasesTest, EncodingsLargerAndSmallerThanTheLastAreExact) {
  // The order matters, not just the values: growth from 5 to 100000 and from 200 to a mebibyte,
  // sharp drops to 3 and 0, and a step of a single byte from 70000 to 70001.
  const size_t lengths[] = {0, 300, 5, 100000, 200, 1 << 20, 3, 70000, 70001, 0};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string value(length, 'v');
    // A letter at each 97th byte breaks the run of 'v': for length 300, 'a', 't', 'm' and 'f' at
    // 0, 97, 194 and 291. A block moved or copied from the wrong offset then no longer matches.
    for (size_t i = 0; i < length; i += 97) value[i] = static_cast<char>('a' + i % 26);
    // A parameter holding the long string, nested two levels below its
    // parent: every enclosing length follows the string's.
    auto inner = MSRPBEventParam::initWithBuffer(std::nullopt);
    MSRPBMessageSetString(inner.get(), 0, "inner");
    MSRPBMessageSetString(inner.get(), 1, value);
    auto middle = MSRPBEventParam::initWithBuffer(std::nullopt);
    MSRPBMessageSetString(middle.get(), 0, "middle");
    // The same parameter stands in the list twice, so its value is written twice and the encoding
    // is more than double the string's length.
    MSRPBMessageSetArray(middle.get(), 5, {inner, inner});
    auto outer = MSRPBEventParam::initWithBuffer(std::nullopt);
    MSRPBMessageSetString(outer.get(), 0, "outer");
    MSRPBMessageSetArray(outer.get(), 5, {middle});

    // The expected bytes are built from the inside out, because each enclosing length can be known
    // only when its content is complete.
    ns::Data innerBytes = delimited(1, "inner");
    ns::Data valueField = delimited(2, value);
    innerBytes.insert(innerBytes.end(), valueField.begin(), valueField.end());
    ns::Data middleBytes = delimited(1, "middle");
    for (int i = 0; i < 2; ++i) {
      ns::Data element = delimitedField(6, innerBytes);
      middleBytes.insert(middleBytes.end(), element.begin(), element.end());
    }
    ns::Data expected = delimited(1, "outer");
    ns::Data middleField = delimitedField(6, middleBytes);
    expected.insert(expected.end(), middleField.begin(), middleField.end());

    std::optional<ns::Data> bytes = outer->protoBuffer();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected);
    // For length 3 the message takes 45 bytes, so at most 4186 may be reserved, although the
    // encoding just before it took over two mebibytes.
    EXPECT_LE(bytes->capacity(), 2 * bytes->size() + 4096);
  }
}

// A message held singly carries its own arrays, one of numbers and one of messages that hold
// numbers in turn. All of them must survive being placed in a parent, encoded and decoded.
TEST(WireEdgeCasesTest, SingularSubMessagesKeepTheirArraysThroughEncodingAndDecoding) {
  auto current = MSRPBResultData::initWithBuffer(std::nullopt);
  MSRPBMessageSetArray(current.get(), 0, {ns::Value(7ull)});
  auto timestamp = MSRPBSequenceFilterResultTimestamp::initWithBuffer(std::nullopt);
  MSRPBMessageSetInt32(timestamp.get(), 0, 4);
  MSRPBMessageSetArray(timestamp.get(), 1, {ns::Value(10LL), ns::Value(-20LL)});
  MSRPBMessageSetArray(current.get(), 3, {timestamp});
  auto result = MSRPBAudienceLeafFilterResult::initWithBuffer(std::nullopt);
  MSRPBMessageSetInt32(result.get(), 0, 12);
  MSRPBMessageSetMessage(result.get(), 1, *current);

  auto bytes = result->protoBuffer();
  ASSERT_TRUE(bytes);
  // Comparing protoc's full text also shows that nothing else was written, such as an empty
  // message for the field at index 2.
  EXPECT_EQ(decodeText("AudienceLeafFilterResult", *bytes).output,
            "audience_id: 12\n"
            "current_data {\n"
            "  status: 7\n"
            "  sequence_filter_timestamps {\n"
            "    filter_id: 4\n"
            "    eval_timestamps: 10\n"
            "    eval_timestamps: -20\n"
            "  }\n"
            "}\n");
  auto back = MSRPBAudienceLeafFilterResult::initWithBuffer(*bytes);
  ASSERT_TRUE(back);
  EXPECT_FALSE(MSRPBMessageHasField(back.get(), 2));
  // Index 2 has the same type as the filled index 1, so content read into the wrong one would show
  // here.
  EXPECT_EQ(MSRPBMessageGetMessage<MSRPBResultData>(back.get(), 2), nullptr);
  auto data = MSRPBMessageGetMessage<MSRPBResultData>(back.get(), 1);
  ASSERT_TRUE(data);
  auto timestamps = MSRPBMessageGetArray<MSRPBSequenceFilterResultTimestamp>(data.get(), 3);
  ASSERT_TRUE(timestamps);
  ASSERT_EQ(timestamps->size(), 1u);
  auto first = MSRPBArrayElementMessage<MSRPBSequenceFilterResultTimestamp>(timestamps->front());
  // The negative timestamp must come back signed, and after the positive one, as it was set.
  EXPECT_EQ(MSRPBMessageGetArray(first.get(), 1), (MSRPBArray{ns::Value(10LL), ns::Value(-20LL)}));
  EXPECT_EQ(back->protoBuffer(), bytes);
}

}  // namespace
