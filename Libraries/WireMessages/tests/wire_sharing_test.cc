// Messages handed out by the getters and messages stored into fields share
// their records with the other side until one of them writes: every write,
// at every level, must still stay with the object written.
#include <gtest/gtest.h>

#include <thread>

#include "Libraries/WireMessages/tests/WireTestSupport.h"

namespace {

using namespace wire_testing;

// batch > bundle > event > param > nested param, two of each.
std::shared_ptr<MSRPBMeasurementBatch> makeBatch() {
  auto batch = MSRPBMeasurementBatch::initWithBuffer(std::nullopt);
  MSRPBArray bundles;
  for (int b = 0; b < 2; ++b) {
    auto bundle = MSRPBMeasurementBundle::initWithBuffer(std::nullopt);
    MSRPBMessageSetString(bundle.get(), 14, "app" + std::to_string(b));
    MSRPBArray events;
    for (int e = 0; e < 2; ++e) {
      auto event = MSRPBEvent::initWithBuffer(std::nullopt);
      MSRPBMessageSetString(event.get(), 1, "event" + std::to_string(e));
      MSRPBArray params;
      for (int p = 0; p < 2; ++p) {
        auto param = MSRPBEventParam::initWithBuffer(std::nullopt);
        MSRPBMessageSetString(param.get(), 0, "param" + std::to_string(p));
        // Every field set, so that each write below changes it.
        auto leaf = MSRPBEventParam::initWithBuffer(std::nullopt);
        MSRPBMessageSetString(leaf.get(), 0, "leaf");
        auto nested = MSRPBEventParam::initWithBuffer(std::nullopt);
        MSRPBMessageSetString(nested.get(), 0, "nested");
        MSRPBMessageSetInt64(nested.get(), 2, p);
        MSRPBMessageSetDouble(nested.get(), 4, 0.25);
        MSRPBMessageSetArray(nested.get(), 5, {leaf});
        MSRPBMessageSetArray(param.get(), 5, {nested, nested});
        params.push_back(param);
      }
      MSRPBMessageSetArray(event.get(), 0, params);
      events.push_back(event);
    }
    MSRPBMessageSetArray(bundle.get(), 1, events);
    bundles.push_back(bundle);
  }
  MSRPBMessageSetArray(batch.get(), 0, bundles);
  return batch;
}

template <class T>
std::shared_ptr<T> first(const NANOMessageBase* message, int32_t index) {
  auto elements = MSRPBMessageGetArray<T>(message, index);
  return elements && !elements->empty() ? MSRPBArrayElementMessage<T>(elements->front()) : nullptr;
}

// Every way of writing a message, applied to an EventParam.
const std::vector<std::pair<const char*, std::function<void(MSRPBEventParam*)>>> kWrites = {
    {"a string", [](MSRPBEventParam* p) { MSRPBMessageSetString(p, 0, "changed"); }},
    {"an integer", [](MSRPBEventParam* p) { MSRPBMessageSetInt64(p, 2, 99); }},
    {"a double", [](MSRPBEventParam* p) { MSRPBMessageSetDouble(p, 4, 0.5); }},
    {"a cleared field", [](MSRPBEventParam* p) { MSRPBMessageClearField(p, 0); }},
    {"a cleared array", [](MSRPBEventParam* p) { MSRPBMessageClearField(p, 5); }},
    {"an array", [](MSRPBEventParam* p) {
       MSRPBMessageSetArray(p, 5, {MSRPBEventParam::initWithBuffer(std::nullopt)});
     }},
    {"the record itself", [](MSRPBEventParam* p) { MSRPBFieldSetDouble(&p->messageInfo()->fields[4], 2.5); }},
};

TEST(WireSharingTest, AWriteAtAnyLevelStaysWithTheObjectWritten) {
  for (const auto& [what, write] : kWrites) {
    SCOPED_TRACE(what);
    auto batch = makeBatch();
    const auto original = batch->protoBuffer();
    auto bundle = first<MSRPBMeasurementBundle>(batch.get(), 0);
    auto event = first<MSRPBEvent>(bundle.get(), 1);
    auto param = first<MSRPBEventParam>(event.get(), 0);
    auto nested = first<MSRPBEventParam>(param.get(), 5);
    auto sibling = MSRPBMessageGetArray<MSRPBEventParam>(param.get(), 5);
    const auto paramBefore = param->protoBuffer();
    const auto nestedBefore = nested->protoBuffer();

    // Down the tree: the element changes, nothing above it does, nor the
    // element beside it that held the same record.
    write(nested.get());
    EXPECT_NE(nested->protoBuffer(), nestedBefore);
    EXPECT_EQ(MSRPBArrayElementMessage<MSRPBEventParam>(sibling->at(1))->protoBuffer(), nestedBefore);
    EXPECT_EQ(param->protoBuffer(), paramBefore);
    EXPECT_EQ(batch->protoBuffer(), original);

    // Up the tree: a message handed out earlier keeps its value.
    write(param.get());
    EXPECT_EQ(first<MSRPBEventParam>(event.get(), 0)->protoBuffer(), paramBefore);
    EXPECT_EQ(batch->protoBuffer(), original);
    auto eventBefore = event->protoBuffer();
    MSRPBMessageSetArray(event.get(), 0, {param});
    EXPECT_EQ(batch->protoBuffer(), original);
    write(param.get());  // after being stored: the stored value stays
    MSRPBMessageSetArray(bundle.get(), 1, {event});
    EXPECT_EQ(batch->protoBuffer(), original);
    EXPECT_NE(event->protoBuffer(), eventBefore);

    // Set back level by level, the change arrives at the top only then.
    MSRPBMessageSetArray(batch.get(), 0, {bundle});
    auto again = first<MSRPBEventParam>(first<MSRPBEvent>(first<MSRPBMeasurementBundle>(batch.get(), 0).get(), 1).get(), 0);
    EXPECT_EQ(again->protoBuffer(), first<MSRPBEventParam>(event.get(), 0)->protoBuffer());
    EXPECT_NE(batch->protoBuffer(), original);
  }
}

TEST(WireSharingTest, ASubMessageSetAndReadBackIsItsOwnValue) {
  for (const auto& [what, write] : kWrites) {
    SCOPED_TRACE(what);
    // A message stored into itself, singular and repeated, holds the value
    // it had: a later write reaches neither copy.
    auto param = MSRPBEventParam::initWithBuffer(std::nullopt);
    MSRPBMessageSetString(param.get(), 0, "self");
    MSRPBMessageSetArray(param.get(), 5, {param});
    MSRPBMessageSetArray(param.get(), 5, {param, param});
    auto before = param->protoBuffer();
    auto inner = first<MSRPBEventParam>(param.get(), 5);
    write(inner.get());
    EXPECT_EQ(param->protoBuffer(), before);
    EXPECT_EQ(decodeText("EventParam", *before).output,
              "name: \"self\"\nparam_value {\n  name: \"self\"\n  param_value {\n    name: \"self\"\n  }\n}\n"
              "param_value {\n  name: \"self\"\n  param_value {\n    name: \"self\"\n  }\n}\n");

    auto result = MSRPBAudienceLeafFilterResult::initWithBuffer(std::nullopt);
    auto data = MSRPBResultData::initWithBuffer(std::nullopt);
    MSRPBMessageSetArray(data.get(), 0, {ns::Value(1ull)});
    MSRPBMessageSetMessage(result.get(), 1, *data);
    MSRPBMessageSetMessage(result.get(), 2, *data);
    auto one = MSRPBMessageGetMessage<MSRPBResultData>(result.get(), 1);
    MSRPBMessageSetArray(one.get(), 0, {ns::Value(2ull)});
    MSRPBMessageSetArray(data.get(), 1, {ns::Value(3ull)});
    EXPECT_EQ(MSRPBMessageGetArray(MSRPBMessageGetMessage<MSRPBResultData>(result.get(), 1).get(), 0),
              (MSRPBArray{ns::Value(1ull)}));
    EXPECT_EQ(MSRPBMessageGetArray(MSRPBMessageGetMessage<MSRPBResultData>(result.get(), 2).get(), 1), MSRPBArray{});
    EXPECT_EQ(MSRPBMessageGetArray(one.get(), 0), (MSRPBArray{ns::Value(2ull)}));
  }
}

// Copies handed to other threads share records with each other: taking
// and dropping owners there must neither free a record still held nor
// keep one nobody holds (the memory test and the sanitizers see both).
TEST(WireSharingTest, CopiesOnOtherThreadsShareAndLetGoSafely) {
  auto batch = makeBatch();
  const auto original = batch->protoBuffer();
  auto bundle = first<MSRPBMeasurementBundle>(batch.get(), 0);
  std::vector<std::thread> threads;
  std::vector<std::optional<ns::Data>> written(4);
  for (int t = 0; t < 4; ++t) {
    auto mine = MSRPBMessageGetArray<MSRPBEvent>(bundle.get(), 1);  // taken here, used there
    threads.emplace_back([&written, t, mine = std::move(mine)] {
      for (int round = 0; round < 2000; ++round) {
        auto event = MSRPBArrayElementMessage<MSRPBEvent>(mine->at(round % 2));
        auto params = MSRPBMessageGetArray<MSRPBEventParam>(event.get(), 0);
        auto param = MSRPBArrayElementMessage<MSRPBEventParam>(params->at(0));
        MSRPBMessageSetInt64(param.get(), 2, t);
        MSRPBMessageSetArray(event.get(), 0, {param});
        if (round == 1999) written[t] = event->protoBuffer();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    auto event = MSRPBEvent::initWithBuffer(written[t]);
    ASSERT_TRUE(event);
    EXPECT_EQ(MSRPBMessageGetInt64(first<MSRPBEventParam>(event.get(), 0).get(), 2), t);
  }
  EXPECT_EQ(batch->protoBuffer(), original);
}

}  // namespace

namespace {

// The objects of one array's elements come in one allocation: one kept
// after its siblings, its array and its parents are gone keeps its value,
// its writes stay its own, and elements handed out again are new objects
// whatever the earlier ones went through.
TEST(WireSharingTest, AnElementOutlivesItsSiblingsAndParentsAndKeepsItsOwnValue) {
  auto batch = MSRPBMeasurementBatch::initWithBuffer(*makeBatch()->protoBuffer());
  ASSERT_TRUE(batch);
  auto event = first<MSRPBEvent>(first<MSRPBMeasurementBundle>(batch.get(), 0).get(), 1);
  ASSERT_TRUE(event);
  std::shared_ptr<MSRPBEventParam> kept;
  {
    auto params = MSRPBMessageGetArray<MSRPBEventParam>(event.get(), 0).value_or(MSRPBArray{});
    ASSERT_EQ(params.size(), 2u);
    kept = MSRPBArrayElementMessage<MSRPBEventParam>(params[1]);
    auto sibling = MSRPBArrayElementMessage<MSRPBEventParam>(params[0]);
    MSRPBMessageSetString(sibling.get(), 0, "sibling changed");
  }
  batch.reset();
  event.reset();
  ASSERT_TRUE(kept);
  EXPECT_EQ(MSRPBMessageGetString(kept.get(), 0), "param1");
  auto nested = first<MSRPBEventParam>(kept.get(), 5);
  ASSERT_TRUE(nested);
  EXPECT_EQ(MSRPBMessageGetInt64(nested.get(), 2), 1);

  MSRPBMessageSetString(kept.get(), 0, "kept changed");
  MSRPBMessageSetInt64(nested.get(), 2, 7);
  EXPECT_EQ(MSRPBMessageGetString(kept.get(), 0), "kept changed");
  EXPECT_EQ(MSRPBMessageGetInt64(first<MSRPBEventParam>(kept.get(), 5).get(), 2), 1);
  auto again = MSRPBMessageGetArray<MSRPBEventParam>(kept.get(), 5).value_or(MSRPBArray{});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_NE(MSRPBArrayElementMessage<MSRPBEventParam>(again[0]), nested);
  EXPECT_EQ(MSRPBMessageGetInt64(nested.get(), 2), 7);
}

// Element objects read the records their parent holds without owning them:
// the parent cleared, refilled or freed while they live leaves them as they
// were read, and an element written then is a copy of its own.
TEST(WireSharingTest, ElementsReadBeforeTheirParentChangesKeepTheirValues) {
  auto event = MSRPBEvent::initWithBuffer(*first<MSRPBEvent>(first<MSRPBMeasurementBundle>(makeBatch().get(), 0).get(), 1)->protoBuffer());
  ASSERT_TRUE(event);
  const auto eventBefore = event->protoBuffer();
  auto params = MSRPBMessageGetArray<MSRPBEventParam>(event.get(), 0).value_or(MSRPBArray{});
  ASSERT_EQ(params.size(), 2u);
  auto* second = MSRPBArrayElementAs<MSRPBEventParam>(params[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second, MSRPBArrayElementMessage<MSRPBEventParam>(params[1]).get());
  EXPECT_EQ(MSRPBArrayElementAs<MSRPBEvent>(params[1]), nullptr);

  MSRPBMessageClearField(event.get(), 0);
  EXPECT_EQ(MSRPBMessageGetString(second, 0), "param1");
  auto fresh = MSRPBEventParam::initWithBuffer(std::nullopt);
  MSRPBMessageSetString(fresh.get(), 0, "fresh");
  MSRPBMessageSetArray(event.get(), 0, {fresh, params[0]});
  event.reset();
  EXPECT_EQ(MSRPBMessageGetString(second, 0), "param1");
  EXPECT_EQ(MSRPBMessageGetInt64(first<MSRPBEventParam>(second, 5).get(), 2), 1);

  MSRPBMessageSetString(second, 0, "changed");
  EXPECT_EQ(MSRPBMessageGetString(second, 0), "changed");
  auto reread = MSRPBEvent::initWithBuffer(*eventBefore);
  EXPECT_EQ(MSRPBMessageGetString(first<MSRPBEventParam>(reread.get(), 0).get(), 0), "param0");
}

// An array handed to a setter to keep gives the field the records of the
// elements nothing else holds; every element something else holds (its
// object kept, the same object twice, the message itself, a record shared
// by two objects) is shared as ever, and a refused array leaves every
// element whole.
TEST(WireSharingTest, AnArrayTakenGivesOnlyTheRecordsNothingElseHolds) {
  auto named = [](const std::string& name) {
    auto param = MSRPBEventParam::initWithBuffer(std::nullopt);
    MSRPBMessageSetString(param.get(), 0, name);
    return param;
  };
  auto event = MSRPBEvent::initWithBuffer(std::nullopt);
  auto kept = named("kept");
  auto twice = named("twice");
  auto shared = named("shared");
  auto sharer = MSRPBEventParam::initWithMessageInfo(nullptr);
  MSRPBMessageSetArray(sharer.get(), 5, {shared});  // the record of `shared` has two owners
  MSRPBArray array = {named("alone"), kept, twice, twice, shared};
  MSRPBMessageSetArray(event.get(), 0, std::move(array));

  auto names = [](const NANOMessageBase* message, int32_t index) {
    std::vector<std::string> out;
    for (const auto& element : MSRPBMessageGetArray<MSRPBEventParam>(message, index).value_or(MSRPBArray{})) {
      out.push_back(MSRPBMessageGetString(MSRPBArrayElementAs<MSRPBEventParam>(element), 0).value_or("?"));
    }
    return out;
  };
  EXPECT_EQ(names(event.get(), 0), (std::vector<std::string>{"alone", "kept", "twice", "twice", "shared"}));
  // The kept objects are whole and their writes their own.
  MSRPBMessageSetString(kept.get(), 0, "kept changed");
  MSRPBMessageSetString(twice.get(), 0, "twice changed");
  MSRPBMessageSetString(shared.get(), 0, "shared changed");
  EXPECT_EQ(names(event.get(), 0), (std::vector<std::string>{"alone", "kept", "twice", "twice", "shared"}));
  EXPECT_EQ(names(sharer.get(), 5), (std::vector<std::string>{"shared"}));

  // The message itself among them: it is stored as it was.
  std::shared_ptr<MSRPBEventParam> self = named("self");
  MSRPBArray withSelf = {named("other"), self};
  auto* raw = self.get();
  self.reset();
  MSRPBMessageSetArray(raw, 5, std::move(withSelf));
  EXPECT_EQ(MSRPBMessageGetString(raw, 0), "self");
  EXPECT_EQ(names(raw, 5), (std::vector<std::string>{"other", "self"}));

  // A refused array: the field empties, the elements it held stay whole.
  MSRPBArray refused = {named("first"), ns::Value("no message")};
  MSRPBMessageSetArray(event.get(), 0, std::move(refused));
  EXPECT_TRUE(names(event.get(), 0).empty());
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(MSRPBMessageGetString(MSRPBArrayElementAs<MSRPBEventParam>(refused[0]), 0), "first");
}

// A walk reads every element in place, in order, as the array getter
// does; the parent written or emptied by the visit itself leaves the walk
// reading the records as they were, and the parent keeps the writes.
TEST(WireSharingTest, AWalkReadsEveryElementInPlaceWhateverTheVisitWrites) {
  auto batch = makeBatch();
  std::vector<std::string> walked;
  EXPECT_TRUE(MSRPBMessageForEachElement<MSRPBMeasurementBundle>(batch.get(), 0, [&](const MSRPBMeasurementBundle& bundle) {
    walked.emplace_back(MSRPBMessageGetStringView(&bundle, 14).value_or("?"));
    MSRPBMessageForEachElement<MSRPBEvent>(&bundle, 1, [&](const MSRPBEvent& event) {
      walked.emplace_back(MSRPBMessageGetStringView(&event, 1).value_or("?"));
      MSRPBMessageForEachElement<MSRPBEventParam>(&event, 0, [&](const MSRPBEventParam& param) {
        walked.emplace_back(MSRPBMessageGetStringView(&param, 0).value_or("?"));
      });
    });
  }));
  EXPECT_EQ(walked, (std::vector<std::string>{"app0", "event0", "param0", "param1", "event1", "param0", "param1",
                                              "app1", "event0", "param0", "param1", "event1", "param0", "param1"}));

  // An event that alone holds its record, emptied and refilled by the visit.
  auto event = MSRPBEvent::initWithBuffer(*first<MSRPBEvent>(first<MSRPBMeasurementBundle>(batch.get(), 0).get(), 1)->protoBuffer());
  ASSERT_TRUE(event);
  std::vector<std::string> names;
  MSRPBMessageForEachElement<MSRPBEventParam>(event.get(), 0, [&](const MSRPBEventParam& param) {
    std::string_view name = MSRPBMessageGetStringView(&param, 0).value_or("?");
    MSRPBMessageClearField(event.get(), 0);
    MSRPBMessageSetString(event.get(), 1, "renamed");
    auto fresh = MSRPBEventParam::initWithBuffer(std::nullopt);
    MSRPBMessageSetString(fresh.get(), 0, "fresh");
    MSRPBMessageSetArray(event.get(), 0, {fresh});
    names.emplace_back(name);
    names.emplace_back(MSRPBMessageGetStringView(first<MSRPBEventParam>(&param, 5).get(), 0).value_or("?"));
  });
  EXPECT_EQ(names, (std::vector<std::string>{"param0", "nested", "param1", "nested"}));
  EXPECT_EQ(MSRPBMessageGetString(event.get(), 1), "renamed");
  EXPECT_EQ(MSRPBMessageGetString(first<MSRPBEventParam>(event.get(), 0).get(), 0), "fresh");

  // An empty array is walked without a visit.
  auto empty = MSRPBEvent::initWithBuffer(std::nullopt);
  EXPECT_TRUE(MSRPBMessageForEachElement<MSRPBEventParam>(empty.get(), 0, [](const MSRPBEventParam&) { FAIL(); }));
}

}  // namespace
