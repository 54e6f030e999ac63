/*
 * Exercises the event type and its clock snapshots: creation defaults, copying, archiving,
 * equality, ordering, and the JSON kept in an event's custom bytes. The fixture runs on a virtual
 * clock, so expirations and snapshots can be compared exactly, and a test moves time by advancing
 * that clock. A small hand-written archive takes the place of an incomplete stored event to show
 * how decoding fills gaps or gives up. The custom bytes tests are tables that build a new event
 * for each row, so no row depends on the one before it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "Libraries/EventTransport/ZTCOREvent.h"
#include "Libraries/EventTransport/ZTCORPlatform.h"
#include "Libraries/EventTransport/tests/TransportTestSupport.h"
#include "Platform/Foundation/KeyedArchiver.h"

namespace {

using ztcor_testing::BytesPayload;
using ztcor_testing::makeEvent;
using ztcor_testing::TransportTest;

// Missing bytes become "(none)", so absent and empty values give different strings and a failed
// comparison stays readable.
std::string text(const std::optional<ns::Data>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
}

ns::Data bytesOf(const std::string& s) { return ns::Data(s.begin(), s.end()); }

// An archive under the event's class name holding only the chosen keys.
class PartialEvent : public ns::Coding {
 public:
  explicit PartialEvent(bool withID, bool withPayload) : withID_(withID), withPayload_(withPayload) {}
  // Borrowing the event's class name makes the archive decode as a ZTCOREvent, so the event's own
  // decoder meets the gaps.
  std::string className() const override { return ZTCOREvent::kClassName; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const override {
    if (withID_) coder.encodeString("0123456789ABCDEF0123456789ABCDEF", kZTCOREventEventIDKey);
    // Mapping ID and target are written in both variants. Tier and expiration are left out of
    // both, which lets a test see what decoding puts in their place.
    coder.encodeString("1974", kZTCOREventMappingIDKey);
    coder.encodeInteger(1001, kZTCOREventTargetKey);
    if (withPayload_) coder.encodeData({7, 8}, kZTCOREventSerializedDataObjectBytesKey);
  }

 private:
  bool withID_, withPayload_;
};

using EventTest = TransportTest;

TEST_F(EventTest, CreationChecksItsArgumentsAndSetsDefaults) {
  // An empty mapping ID or a target of 0 is enough to get a null pointer back, so callers have to
  // check the result.
  EXPECT_EQ(ZTCOREvent::initWithMappingID("", 1001), nullptr);
  EXPECT_EQ(ZTCOREvent::initWithMappingID("1974", 0), nullptr);
  auto odd = ZTCOREvent::initWithMappingID("1974", 5);  // no storage, still an event
  ASSERT_NE(odd, nullptr);

  auto event = ZTCOREvent::initWithMappingID("1974", 1001);
  EXPECT_EQ(event->qosTier(), 3);
  EXPECT_TRUE(std::regex_match(event->eventID(), std::regex("^[0-9A-F]{32}$"))) << event->eventID();
  // The ID becomes part of the event's file name, so two events created alike still need different
  // ones.
  EXPECT_NE(event->eventID(), odd->eventID());
  ASSERT_TRUE(event->expirationDate());
  // 604800 seconds is seven days (7 * 86400). The exact comparison relies on the virtual clock
  // standing still since the event was created.
  EXPECT_DOUBLE_EQ(event->expirationDate()->timeIntervalSince(ns::Date::now()), 604800);
}

TEST_F(EventTest, SettingTheDataObjectTakesItsBytes) {
  auto event = ZTCOREvent::initWithMappingID("1974", 1001);
  event->setDataObject(std::make_shared<BytesPayload>("abc"));
  EXPECT_EQ(text(event->serializedDataObjectBytes()), "abc");
  // Setting null must also clear the bytes taken from the earlier object; otherwise the event
  // could be stored with a payload it no longer has.
  event->setDataObject(nullptr);
  EXPECT_FALSE(event->serializedDataObjectBytes());
}

TEST_F(EventTest, CopyKeepsIdentityButNotExpiration) {
  auto event = makeEvent("1974", 1001, 5);
  event->setClockSnapshot(ZTCORClock::snapshot());
  event->setEventCode(9);
  ns::Clock::advance(60);
  auto copy = event->copy();
  EXPECT_EQ(copy->eventID(), event->eventID());
  EXPECT_EQ(copy->qosTier(), 5);
  EXPECT_TRUE(copy->clockSnapshot()->isEqual(*event->clockSnapshot()));
  EXPECT_EQ(copy->customBytes(), event->customBytes());
  EXPECT_EQ(copy->serializedDataObjectBytes(), event->serializedDataObjectBytes());
  // The copy's lifetime starts at the copy: if the original was made at T it expires at T +
  // 604800, and the copy at T + 60 + 604800.
  EXPECT_DOUBLE_EQ(copy->expirationDate()->timeIntervalSince(*event->expirationDate()), 60);
  // The two are equal although their expirations are 60 seconds apart, so the expiration takes no
  // part in equality.
  EXPECT_TRUE(copy->isEqual(*event));
}

TEST_F(EventTest, ArchiveKeepsEveryFieldButTheDataObject) {
  auto event = makeEvent("map-1/x", 1002, 4, "payload bytes");
  event->setClockSnapshot(std::make_shared<ZTCORClock>(1000, 3600, 5, 6));
  event->setEventCode(42);
  ns::Error error;
  auto archive = ZTCORArchiveObject(event, "", &error);
  ASSERT_TRUE(archive);
  auto back = ZTCORUnarchiveData(ZTCOREvent::kClassName, *archive, &error).objectAs<ZTCOREvent>();
  ASSERT_TRUE(back) << error.description();
  EXPECT_TRUE(back->isEqual(*event));
  EXPECT_EQ(back->mappingID(), "map-1/x");
  EXPECT_EQ(back->target(), 1002);
  EXPECT_EQ(back->qosTier(), 4);
  EXPECT_EQ(back->customBytes(), event->customBytes());
  // Compared on its own because isEqual says nothing about the expiration.
  EXPECT_EQ(back->expirationDate(), event->expirationDate());
  EXPECT_EQ(text(back->serializedDataObjectBytes()), "payload bytes");
  // The payload comes back as bytes; the object that produced them is not archived.
  EXPECT_EQ(back->dataObject(), nullptr);
}

TEST_F(EventTest, ArchivesWithoutIDOrPayload) {
  ns::Error error;
  auto noID = ns::KeyedArchiver::archivedDataWithRootObject(std::make_shared<PartialEvent>(false, true), true, &error);
  auto event = ZTCORUnarchiveData(ZTCOREvent::kClassName, *noID, &error).objectAs<ZTCOREvent>();
  ASSERT_TRUE(event);
  // The archive held no ID, so decoding has to make one, in the same form as a newly created
  // event's.
  EXPECT_TRUE(std::regex_match(event->eventID(), std::regex("^[0-9A-F]{32}$")));
  // A missing tier decodes as 0, not as the creation default of 3, and a missing expiration stays
  // empty. Code that dereferences a decoded event's expiration has to check it first.
  EXPECT_EQ(event->qosTier(), 0);  // none archived
  EXPECT_FALSE(event->expirationDate());

  auto noPayload =
      ns::KeyedArchiver::archivedDataWithRootObject(std::make_shared<PartialEvent>(true, false), true, &error);
  // The payload is not optional: without its bytes decoding gives no event, even though the ID is
  // present.
  EXPECT_FALSE(ZTCORUnarchiveData(ZTCOREvent::kClassName, *noPayload, &error).objectAs<ZTCOREvent>());
}

// Their XOR hashes agree (1001 ^ 3 == 1002 ^ 0): equality must not rest on them.
TEST_F(EventTest, EventsDifferingOnlyInTargetAndTierAreUnequal) {
  auto first = makeEvent("1974", 1001, 3);
  auto second = std::make_shared<ZTCOREvent>(first->eventID(), "1974", 1002);
  second->setQosTier(0);
  second->setDataObject(std::make_shared<BytesPayload>("payload"));
  // The last four bits of 1001 are 1001 in binary; XOR with 3 (0011) gives 1010, the last four
  // bits of 1002.
  ASSERT_EQ(1001 ^ 3, 1002 ^ 0);
  EXPECT_FALSE(first->isEqual(*second));
  // The pair must still take two places in the set. If they were merged, one of the events would
  // drop out of a batch unnoticed.
  ZTCOREventSet set{first, second};
  EXPECT_EQ(set.size(), 2u);
}

TEST_F(EventTest, ClocksWithSwappedFieldsAreUnequal) {
  // The first two values are exchanged, so a comparison built on a symmetric mix of the fields,
  // such as an XOR, would wrongly find the clocks equal.
  ZTCORClock a(1, 2, 3, 4), b(2, 1, 3, 4);
  EXPECT_FALSE(a.isEqual(b));
  EXPECT_TRUE(a.isEqual(ZTCORClock(1, 2, 3, 4)));
}

TEST_F(EventTest, IsAfterComparesBootsThenUTCMillis) {
  // Same boot: the zone offset is not a time.
  ZTCORClock earlierWithZone(1000, 3600, 7, 0), later(1500, 0, 7, 0);
  // Adding the offset to the time would give 1000 + 3,600,000 ms against 1500 and reverse the
  // answer.
  EXPECT_FALSE(earlierWithZone.isAfter(later));
  EXPECT_TRUE(later.isAfter(earlierWithZone));
  // A later boot is after whatever the wall times say.
  ZTCORClock oldBoot(9999999, 0, 1, 0), newBoot(1, 0, 2, 0);
  // The boot time decides first: 2 comes after 1, although the wall times are 1 and 9999999. A
  // wall clock can be set back between boots, so it counts just within one boot.
  EXPECT_TRUE(newBoot.isAfter(oldBoot));
  EXPECT_FALSE(oldBoot.isAfter(newBoot));
}

TEST_F(EventTest, SnapshotUnderTheVirtualClock) {
  auto first = ZTCORClock::snapshot();
  EXPECT_EQ(first->timeMillis(), static_cast<int64_t>(ztcor_testing::kStartUnixTime * 1000));
  EXPECT_GE(first->uptimeNanoseconds(), 0);
  // The boot time is in nanoseconds and the wall time in milliseconds, hence the factor of
  // 1,000,000.
  EXPECT_LT(first->kernelBootTimeNanoseconds(), first->timeMillis() * 1000000);
  EXPECT_EQ(first->timezoneOffsetSeconds(), 0);  // the device's zone is UTC
  ns::Clock::advance(10);
  auto second = ZTCORClock::snapshot();
  // The boot time must stay the same between snapshots of one boot, because isAfter would
  // otherwise order them by boot and ignore the time. The 10 seconds show up in the uptime alone.
  EXPECT_EQ(second->kernelBootTimeNanoseconds(), first->kernelBootTimeNanoseconds());
  EXPECT_EQ(second->uptimeNanoseconds() - first->uptimeNanoseconds(), 10000000000);
  EXPECT_EQ(second->uptimeMilliseconds(), second->uptimeNanoseconds() / 1000000);
  EXPECT_EQ(ZTCORClock::clockSnapshotInTheFuture(500)->timeMillis(), second->timeMillis() + 500);
  EXPECT_TRUE(second->isAfter(*first));
}

// Each row: custom bytes before (nullopt: none), one change, the bytes after.
TEST_F(EventTest, CustomBytesChanges) {
  using Change = std::function<void(ZTCOREvent&)>;
  // The helpers capture their argument by value because the change runs later, from the loop, when
  // the helper's parameter is gone.
  auto setCode = [](std::optional<int64_t> code) { return Change([=](ZTCOREvent& e) { e.setEventCode(code); }); };
  auto setFlag = [](bool flag) { return Change([=](ZTCOREvent& e) { e.setNeedsNetworkConnectionInfoPopulated(flag); }); };
  auto setInfo = [](std::optional<ns::Data> data) {
    return Change([=](ZTCOREvent& e) { e.setNetworkConnectionInfoData(data); });
  };
  struct Case {
    std::optional<std::string> before;
    Change change;
    std::optional<std::string> after;
  } cases[] = {
      {std::nullopt, setCode(42), R"({"event_code_info":"42"})"},
      {R"({"event_code_info":"42"})", setCode(std::nullopt), "{}"},
      {std::nullopt, setCode(std::nullopt), std::nullopt},
      {std::nullopt, setFlag(true), R"({"needs_network_connection_info":true})"},
      {std::nullopt, setFlag(false), std::nullopt},
      {R"({"needs_network_connection_info":true,"event_code_info":"7"})", setFlag(false), R"({"event_code_info":"7"})"},
      // The network information goes with the flag.
      {R"({"needs_network_connection_info":true,"network_connection_info":"/wAQ","event_code_info":"7"})",
       setFlag(false), R"({"event_code_info":"7"})"},
      {R"({"event_code_info":"7"})", setInfo(ns::Data{0xff, 0x00, 0x10}),
       // The platform's serializer escapes "/".
       R"({"event_code_info":"7","network_connection_info":"\/wAQ"})"},
      {R"({"event_code_info":"7"})", setInfo(std::nullopt), R"({"event_code_info":"7"})"},
      // Bytes that do not parse: no setter changes them.
      {"not json", setCode(1), "not json"},
      {"not json", setFlag(true), "not json"},
      {"not json", setInfo(ns::Data{1}), "not json"},
      {"[1]", setCode(1), "[1]"},
  };
  for (const auto& c : cases) {
    auto event = makeEvent("1974", 1001);
    if (c.before) event->setCustomBytes(bytesOf(*c.before));
    c.change(*event);
    // The comparison is on exact text, so key order, escaping and the quotes around the event code
    // all matter.
    EXPECT_EQ(text(event->customBytes()), c.after.value_or("(none)")) << c.before.value_or("(none)");
  }
}

// Each row: custom bytes, then what the three readers answer.
TEST_F(EventTest, CustomBytesReads) {
  struct Case {
    std::optional<std::string> bytes;
    bool needsInfo;
    std::optional<ns::Data> info;
    std::optional<int64_t> code;
  } cases[] = {
      {std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"needs_network_connection_info":true,"network_connection_info":"/wAQ","event_code_info":"42"})", true,
       ns::Data{0xff, 0x00, 0x10}, 42},
      {R"({"event_code_info":"-3"})", false, std::nullopt, -3},
      {"not json", false, std::nullopt, std::nullopt},
  };
  // The event code is held as a decimal string and read as an integer, "-3" giving -3, and the
  // network information is held as base64. Bytes that do not parse read the same as no bytes:
  // false and two empty values.
  for (const auto& c : cases) {
    auto event = makeEvent("1974", 1001);
    if (c.bytes) event->setCustomBytes(bytesOf(*c.bytes));
    EXPECT_EQ(event->needsNetworkConnectionInfoPopulated(), c.needsInfo) << c.bytes.value_or("(none)");
    EXPECT_EQ(event->networkConnectionInfoData(), c.info) << c.bytes.value_or("(none)");
    EXPECT_EQ(event->eventCode(), c.code) << c.bytes.value_or("(none)");
  }
}

TEST_F(EventTest, ClearingTheFlagWithoutAnEventCodeClearsIt) {
  auto event = makeEvent("1974", 1001);
  event->setNeedsNetworkConnectionInfoPopulated(true);
  EXPECT_EQ(text(event->customBytes()), R"({"needs_network_connection_info":true})");
  event->setNeedsNetworkConnectionInfoPopulated(false);
  // Checked through the reader, since the flag was the sole key and this test leaves open which
  // bytes remain after it is cleared.
  EXPECT_FALSE(event->needsNetworkConnectionInfoPopulated());
}

}  // namespace
