// An upload of a busy day: one batch of 20 bundles, each of 50 events with
// 10 parameters (strings, integers, doubles and an array of nested
// parameters), 15 user properties and audience results. Our protoBuffer
// and initWithBuffer against the C++ classes protoc makes from the same
// schema serializing and parsing the same bytes. Checks the two encodings
// are identical; prints MB/s and our time against theirs.
//
// Then the whole of an upload batch as the engine handles one, at 50, 500
// and 5,000 events (bundles of 50): built from its values and encoded, and
// decoded and every value read back, ours through the accessors, theirs
// through the generated classes; the bytes of both compared at each size,
// and each size's ratio printed. nanopb alone walking the same bytes
// (NanopbFloor.h) gives the floor of decode and read for a runtime over
// nanopb, and nanopb's writers alone writing the batch's bytes
// (NanopbEncodeFloor.h) the floor of encoding; both are printed against
// protoc's classes too, and our encode against the floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Libraries/WireMessages/MSRPBUploadMessages.h"
#include "UploadMessages.pb.h"  // protoc's C++ classes, made by bench/CMakeLists.txt
#include "bench/NanopbEncodeFloor.h"
#include "bench/NanopbFloor.h"
#include "bench/RatioReporter.h"

namespace {

// Puts the same values through two encoders, ours with fields set by index and protoc's with named
// setters, and times both. The fixed batch from prepare() serves the plain encode and decode
// benchmarks, with protoc's copy parsed from our bytes. The sized benchmarks build their own
// batches and fold what they read back into a sum, so that two decoders can be compared by one
// number. main checks encodings and sums before it times anything and leaves with 1 at a mismatch,
// so the ratios printed are for work with equal results.
constexpr int kBundles = 20;
constexpr int kEvents = 50;
constexpr int kUserProperties = 15;
constexpr int kAudiences = 4;

// Starts a parameter with its name at index 0. The caller adds one value at the index for its
// type: 1 for a string, 2 for an integer, 4 for a double, 5 for nested parameters. These are
// string_value, int_value, double_value and param_value in protoc's class.
std::shared_ptr<MSRPBEventParam> param(const std::string& name) {
  auto param = MSRPBEventParam::initWithBuffer(std::nullopt);
  MSRPBMessageSetString(param.get(), 0, name);
  return param;
}

std::shared_ptr<MSRPBEvent> makeEvent(int bundle, int number) {
  auto event = MSRPBEvent::initWithBuffer(std::nullopt);
  MSRPBMessageSetString(event.get(), 1, number % 5 ? "screen_view" : "_e");
  // Events are a second apart and bundles 100 seconds, so the 50 events of a bundle end before the
  // next bundle begins. Event 3 of bundle 2 gets 1700000203000 here, and 1700000202500 in the next
  // field, half a second less.
  MSRPBMessageSetInt64(event.get(), 2, 1700000000000LL + bundle * 100000 + number * 1000);
  MSRPBMessageSetInt64(event.get(), 3, 1700000000000LL + bundle * 100000 + number * 1000 - 500);
  MSRPBArray params;
  const char* texts[] = {"_o", "screen_class", "_si", "item_name"};
  for (int i = 0; i < 4; ++i) {
    auto text = param(texts[i]);
    MSRPBMessageSetString(text.get(), 1, "value of " + std::string(texts[i]) + " " + std::to_string(number));
    params.push_back(text);
  }
  const char* integers[] = {"_et", "_r", "quantity"};
  for (int i = 0; i < 3; ++i) {
    auto integer = param(integers[i]);
    // Grows with the event, so integers of several encoded lengths occur: 0, 1 and 2 in event 0,
    // 49000 to 49002 in event 49.
    MSRPBMessageSetInt64(integer.get(), 2, 1000LL * number + i);
    params.push_back(integer);
  }
  const char* reals[] = {"value", "price"};
  for (int i = 0; i < 2; ++i) {
    auto real = param(reals[i]);
    MSRPBMessageSetDouble(real.get(), 4, number * 1.25 + i);
    params.push_back(real);
  }
  auto items = param("items");
  MSRPBArray nested;
  for (int i = 0; i < 3; ++i) {
    auto item = param("item_id");
    // Ten numbers are set aside per event and three used, so event 7 has SKU-70 to SKU-72 and no
    // two events of a bundle share one.
    MSRPBMessageSetString(item.get(), 1, "SKU-" + std::to_string(number * 10 + i));
    nested.push_back(item);
  }
  MSRPBMessageSetArray(items.get(), 5, nested);
  // The tenth parameter, after four strings, three integers and two doubles. Unlike those it
  // carries a list and no value of its own.
  params.push_back(items);
  MSRPBMessageSetArray(event.get(), 0, params);
  return event;
}

std::shared_ptr<MSRPBAudienceLeafFilterResult> makeAudience(int number) {
  auto data = MSRPBResultData::initWithBuffer(std::nullopt);
  // The second number has 40 bits set, so the elements have to be wider than 32 bits to keep it.
  MSRPBMessageSetArray(data.get(), 0, {ns::Value(0x5555ull), ns::Value(0xffffffffffull)});
  MSRPBMessageSetArray(data.get(), 1, {ns::Value(0x1111ull), ns::Value(3ull)});
  auto dynamic = MSRPBDynamicFilterResultTimestamp::initWithBuffer(std::nullopt);
  MSRPBMessageSetInt32(dynamic.get(), 0, number);
  MSRPBMessageSetInt64(dynamic.get(), 1, 1700000000000LL);
  auto sequence = MSRPBSequenceFilterResultTimestamp::initWithBuffer(std::nullopt);
  MSRPBMessageSetInt32(sequence.get(), 0, number + 1);
  MSRPBMessageSetArray(sequence.get(), 1, {ns::Value(1700000000000LL), ns::Value(1700000001000LL)});
  // The same object is listed twice, which gives two equal entries in the encoding without
  // building a second one.
  MSRPBMessageSetArray(data.get(), 2, {dynamic, dynamic});
  MSRPBMessageSetArray(data.get(), 3, {sequence});
  auto result = MSRPBAudienceLeafFilterResult::initWithBuffer(std::nullopt);
  MSRPBMessageSetInt32(result.get(), 0, 100 + number);
  // One set of results fills both message fields, so its content is encoded twice for each
  // audience.
  MSRPBMessageSetMessage(result.get(), 1, *data);
  MSRPBMessageSetMessage(result.get(), 2, *data);
  // Set for odd numbers too, where the value is false, so the setter is called for each audience.
  MSRPBMessageSetBool(result.get(), 3, number % 2 == 0);
  return result;
}

std::shared_ptr<MSRPBMeasurementBundle> makeBundle(int number) {
  auto bundle = MSRPBMeasurementBundle::initWithBuffer(std::nullopt);
  MSRPBMessageSetInt32(bundle.get(), 0, 1);
  MSRPBArray events;
  // The bundle's number goes into its events' times, while their names and parameters are the same
  // in each bundle.
  for (int i = 0; i < kEvents; ++i) events.push_back(makeEvent(number, i));
  MSRPBMessageSetArray(bundle.get(), 1, events);
  MSRPBArray properties;
  for (int i = 0; i < kUserProperties; ++i) {
    auto property = MSRPBUserAttribute::initWithBuffer(std::nullopt);
    MSRPBMessageSetInt64(property.get(), 0, 1700000000000LL + i);
    MSRPBMessageSetString(property.get(), 1, "property_" + std::to_string(i));
    // Each property takes one of three value types by turns, five of each among the 15. Property 3
    // is "text value 3", property 4 the integer 28 and property 5 the double 2.5.
    if (i % 3 == 0) MSRPBMessageSetString(property.get(), 2, "text value " + std::to_string(i));
    if (i % 3 == 1) MSRPBMessageSetInt64(property.get(), 3, i * 7);
    if (i % 3 == 2) MSRPBMessageSetDouble(property.get(), 5, i * 0.5);
    properties.push_back(property);
  }
  MSRPBMessageSetArray(bundle.get(), 2, properties);
  // Adding the index gives each of these fields a number of its own: index 3 gets 1700000000003
  // and index 34 gets 1700000000034.
  for (int index : {3, 4, 5, 6, 7, 17, 18, 34}) MSRPBMessageSetInt64(bundle.get(), index, 1700000000000LL + index);
  const char* texts[] = {"ios", "17.2", "iPhone15,3", "en-gb"};
  // Fills indexes 8 to 11 in the order of the list, from "ios" at 8 to "en-gb" at 11.
  for (int i = 0; i < 4; ++i) MSRPBMessageSetString(bundle.get(), 8 + i, texts[i]);
  MSRPBMessageSetInt32(bundle.get(), 12, 60);
  MSRPBMessageSetString(bundle.get(), 14, "com.example.quillbox");
  MSRPBMessageSetString(bundle.get(), 16, "2.4.1");
  MSRPBMessageSetString(bundle.get(), 22, "0123456789abcdef0123456789abcdef");
  MSRPBMessageSetInt32(bundle.get(), 24, number);
  MSRPBMessageSetString(bundle.get(), 26, "1:1234567890:ios:abcdef");
  MSRPBMessageSetString(bundle.get(), 29, "fedcba9876543210");
  MSRPBMessageSetArray(bundle.get(), 37, {ns::Value(1001), ns::Value(1002), ns::Value(1003)});
  MSRPBMessageSetInt32(bundle.get(), 41, 3);
  MSRPBArray audiences;
  for (int i = 0; i < kAudiences; ++i) audiences.push_back(makeAudience(i));
  MSRPBMessageSetArray(bundle.get(), 28, audiences);
  return bundle;
}

// Shared by the fixed-batch benchmarks and only read once prepare() has filled them. The encoding
// is held twice, as ns::Data and as a string, so that each decoder gets the type it takes and no
// conversion is timed.
std::shared_ptr<MSRPBMeasurementBatch> batch;
ns::Data encoded;
std::string encodedText;
msrpb::MeasurementBatch theirBatch;

void prepare() {
  batch = MSRPBMeasurementBatch::initWithBuffer(std::nullopt);
  MSRPBArray bundles;
  for (int i = 0; i < kBundles; ++i) bundles.push_back(makeBundle(i));
  MSRPBMessageSetArray(batch.get(), 0, bundles);
  encoded = *batch->protoBuffer();
  encodedText.assign(encoded.begin(), encoded.end());
  // Parsing our bytes saves building the batch a second time with protoc's setters. It also means
  // that main's comparison of the two encodings tests whether protoc reads our bytes and writes
  // them back unchanged.
  theirBatch.ParseFromString(encodedText);
}

// The batch is built beforehand, so only the encoding is timed; OurBuildEncode times building as
// well.
void OurEncode(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = batch->protoBuffer();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}

void TheirEncode(benchmark::State& state) {
  for (auto _ : state) {
    // Made anew in each iteration, so that the time includes allocating the output and no earlier
    // buffer is reused.
    std::string bytes;
    theirBatch.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}

void NanopbEncode(benchmark::State& state) {
  // Static because the library may call this function several times while it looks for an
  // iteration count. The floor is made once, outside the timed loop, from theirBatch, so prepare()
  // has to have run.
  static const nanopb_floor::EncodeFloor floor(theirBatch);
  for (auto _ : state) {
    auto bytes = floor.write();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}

void OurDecode(benchmark::State& state) {
  for (auto _ : state) {
    // No field is read here, so this is the cost of initWithBuffer and of releasing the message;
    // OurDecodeRead adds the reading.
    auto message = MSRPBMeasurementBatch::initWithBuffer(encoded);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}

void TheirDecode(benchmark::State& state) {
  for (auto _ : state) {
    // Declared inside the loop, so creating and destroying the message count as part of each
    // decode.
    msrpb::MeasurementBatch message;
    message.ParseFromString(encodedText);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}

// ---- Build and encode, decode and read, at a number of events.

constexpr int kEventsPerBundle = 50;
// With 50 events to a bundle these make 1, 10 and 100 bundles.
const int kBatchSizes[] = {50, 500, 5000};

// The same values on both sides.
std::string eventName(int n) { return n % 5 ? "screen_view" : "_e"; }
// Here n counts through the whole batch, not within a bundle, so the times go on rising from one
// bundle to the next. Event 4999 gets 1700004999000.
int64_t eventTime(int n) { return 1700000000000LL + n * 1000; }
const char* const kTextParams[] = {"_o", "screen_class", "_si", "item_name"};
const char* const kIntegerParams[] = {"_et", "_r", "quantity"};
const char* const kRealParams[] = {"value", "price"};
// Both builders call this, so the cost of making the strings weighs on each side alike.
// textValue(1, 7) is "value of screen_class 7".
std::string textValue(int i, int n) { return "value of " + std::string(kTextParams[i]) + " " + std::to_string(n); }

// Has to set the same values as theirBuildAndEncode, field for field, or main stops at the
// comparison of the bytes. A change to one needs its counterpart in the other, and in the three
// readers if a field is added.
ns::Data ourBuildAndEncode(int events) {
  auto batch = MSRPBMeasurementBatch::initWithBuffer(std::nullopt);
  MSRPBArray bundles;
  for (int first = 0; first < events; first += kEventsPerBundle) {
    auto bundle = MSRPBMeasurementBundle::initWithBuffer(std::nullopt);
    MSRPBMessageSetInt32(bundle.get(), 0, 1);
    MSRPBArray list;
    // The second condition ends the last bundle early when the count is no multiple of 50: 120
    // events would make bundles of 50, 50 and 20. The three sizes in use fill their bundles.
    for (int n = first; n < first + kEventsPerBundle && n < events; ++n) {
      auto event = MSRPBEvent::initWithBuffer(std::nullopt);
      MSRPBMessageSetString(event.get(), 1, eventName(n));
      MSRPBMessageSetInt64(event.get(), 2, eventTime(n));
      MSRPBArray params;
      for (int i = 0; i < 4; ++i) {
        auto p = param(kTextParams[i]);
        MSRPBMessageSetString(p.get(), 1, textValue(i, n));
        params.push_back(std::move(p));
      }
      for (int i = 0; i < 3; ++i) {
        auto p = param(kIntegerParams[i]);
        MSRPBMessageSetInt64(p.get(), 2, 1000LL * n + i);
        params.push_back(std::move(p));
      }
      for (int i = 0; i < 2; ++i) {
        auto p = param(kRealParams[i]);
        MSRPBMessageSetDouble(p.get(), 4, n * 1.25 + i);
        params.push_back(std::move(p));
      }
      auto items = param("items");
      MSRPBArray nested;
      for (int i = 0; i < 3; ++i) {
        auto item = param("item_id");
        MSRPBMessageSetString(item.get(), 1, "SKU-" + std::to_string(n * 10 + i));
        nested.push_back(std::move(item));
      }
      // Has to come before the next line, which moves `items` away and leaves the pointer null.
      MSRPBMessageSetArray(items.get(), 5, std::move(nested));
      params.push_back(std::move(items));
      MSRPBMessageSetArray(event.get(), 0, std::move(params));
      list.push_back(std::move(event));
    }
    MSRPBMessageSetArray(bundle.get(), 1, std::move(list));
    MSRPBMessageSetString(bundle.get(), 8, "ios");
    MSRPBMessageSetString(bundle.get(), 14, "com.example.quillbox");
    // The bundle's place in the batch: the one that starts at event 450 gets 9.
    MSRPBMessageSetInt32(bundle.get(), 24, first / kEventsPerBundle);
    bundles.push_back(std::move(bundle));
  }
  MSRPBMessageSetArray(batch.get(), 0, std::move(bundles));
  // An encoding that fails becomes empty data, which can't equal protoc's bytes, so main's check
  // catches it.
  return batch->protoBuffer().value_or(ns::Data{});
}

// The add_ calls return pointers to elements that the batch owns, so nothing is freed here, and
// values are written straight into their place instead of being built apart and moved in.
std::string theirBuildAndEncode(int events) {
  msrpb::MeasurementBatch batch;
  for (int first = 0; first < events; first += kEventsPerBundle) {
    msrpb::MeasurementBundle* bundle = batch.add_bundles();
    bundle->set_protocol_version(1);
    for (int n = first; n < first + kEventsPerBundle && n < events; ++n) {
      msrpb::Event* event = bundle->add_events();
      for (int i = 0; i < 4; ++i) {
        msrpb::EventParam* p = event->add_params();
        p->set_name(kTextParams[i]);
        p->set_string_value(textValue(i, n));
      }
      for (int i = 0; i < 3; ++i) {
        msrpb::EventParam* p = event->add_params();
        p->set_name(kIntegerParams[i]);
        p->set_int_value(1000LL * n + i);
      }
      for (int i = 0; i < 2; ++i) {
        msrpb::EventParam* p = event->add_params();
        p->set_name(kRealParams[i]);
        p->set_double_value(n * 1.25 + i);
      }
      msrpb::EventParam* items = event->add_params();
      items->set_name("items");
      for (int i = 0; i < 3; ++i) {
        msrpb::EventParam* item = items->add_param_value();
        item->set_name("item_id");
        item->set_string_value("SKU-" + std::to_string(n * 10 + i));
      }
      // Set after the parameters, where our builder sets them before. The order of the calls
      // doesn't show in the bytes, as protoc's classes write fields by number.
      event->set_name(eventName(n));
      event->set_timestamp_millis(eventTime(n));
    }
    bundle->set_platform("ios");
    bundle->set_app_id("com.example.quillbox");
    bundle->set_bundle_sequence_index(first / kEventsPerBundle);
  }
  return batch.SerializeAsString();
}

// Every value of the batch, folded into a number so nothing is skipped.
uint64_t ourDecodeAndRead(const ns::Data& bytes) {
  // Unsigned, so a sum that grows too large wraps in a defined way and comes out the same for each
  // reader that adds the same values.
  uint64_t sum = 0;
  auto size = [](const NANOMessageBase& message, int32_t index) {
    // Only the length is added. An absent string counts as 0, which matches the empty default that
    // protoc's getters return.
    return MSRPBMessageGetStringView(&message, index).value_or("").size();
  };
  auto batch = MSRPBMeasurementBatch::initWithBuffer(bytes);
  MSRPBMessageForEachElement<MSRPBMeasurementBundle>(batch.get(), 0, [&](const MSRPBMeasurementBundle& bundle) {
    sum += MSRPBMessageGetInt32(&bundle, 0) + size(bundle, 8) + size(bundle, 14) + MSRPBMessageGetInt32(&bundle, 24);
    MSRPBMessageForEachElement<MSRPBEvent>(&bundle, 1, [&](const MSRPBEvent& event) {
      sum += size(event, 1) + MSRPBMessageGetInt64(&event, 2);
      MSRPBMessageForEachElement<MSRPBEventParam>(&event, 0, [&](const MSRPBEventParam& param) {
        sum += size(param, 0);
        // The "items" parameter has none of these three values and is counted by its name and its
        // nested list alone.
        if (MSRPBMessageHasField(&param, 1)) sum += size(param, 1);
        if (MSRPBMessageHasField(&param, 2)) sum += MSRPBMessageGetInt64(&param, 2);
        // Cut to a whole number before it is added, in both readers: event 3 has 3.75 and 4.75,
        // which add 3 and 4. Adding them as doubles would give another sum.
        if (MSRPBMessageHasField(&param, 4)) sum += static_cast<uint64_t>(MSRPBMessageGetDouble(&param, 4));
        // Goes one level down, which is as deep as the builders nest parameters.
        MSRPBMessageForEachElement<MSRPBEventParam>(&param, 5, [&](const MSRPBEventParam& item) {
          sum += size(item, 0) + size(item, 1);
        });
      });
    });
  });
  return sum;
}

uint64_t theirDecodeAndRead(const std::string& bytes) {
  // Adds the same fields as ourDecodeAndRead with the same conversions, since main compares the
  // two sums for equality.
  uint64_t sum = 0;
  msrpb::MeasurementBatch batch;
  batch.ParseFromString(bytes);
  for (const auto& bundle : batch.bundles()) {
    sum += bundle.protocol_version() + bundle.platform().size() + bundle.app_id().size() +
           bundle.bundle_sequence_index();
    for (const auto& event : bundle.events()) {
      sum += event.name().size() + event.timestamp_millis();
      for (const auto& param : event.params()) {
        sum += param.name().size();
        if (param.has_string_value()) sum += param.string_value().size();
        if (param.has_int_value()) sum += param.int_value();
        if (param.has_double_value()) sum += static_cast<uint64_t>(param.double_value());
        for (const auto& item : param.param_value()) sum += item.name().size() + item.string_value().size();
      }
    }
  }
  return sum;
}

void OurBuildEncode(benchmark::State& state) {
  // The argument is the number of events, passed by registerBatchBenchmarks(). Building, encoding
  // and releasing the batch all fall inside the timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(ourBuildAndEncode(static_cast<int>(state.range(0))));
}
void TheirBuildEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(theirBuildAndEncode(static_cast<int>(state.range(0))));
}
void OurDecodeRead(benchmark::State& state) {
  // Encoded before the loop, so only decoding and reading are timed.
  ns::Data bytes = ourBuildAndEncode(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ourDecodeAndRead(bytes));
}
void TheirDecodeRead(benchmark::State& state) {
  std::string bytes = theirBuildAndEncode(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(theirDecodeAndRead(bytes));
}
void NanopbDecodeRead(benchmark::State& state) {
  // Reads our encoding; main has already found it equal to protoc's at this size.
  ns::Data bytes = ourBuildAndEncode(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nanopb_floor::decodeAndRead(bytes));
}

// One benchmark per size under its own name ("OurBuildEncode500"), so the
// ratio reporter keeps each size apart.
void registerBatchBenchmarks() {
  const std::pair<const char*, void (*)(benchmark::State&)> all[] = {{"OurBuildEncode", OurBuildEncode},
                                                                     {"TheirBuildEncode", TheirBuildEncode},
                                                                     {"OurDecodeRead", OurDecodeRead},
                                                                     {"TheirDecodeRead", TheirDecodeRead},
                                                                     {"NanopbDecodeRead", NanopbDecodeRead}};
  for (int events : kBatchSizes) {
    for (const auto& [name, function] : all) {
      // main puts the same names together again when it asks for the ratios, so a change to the
      // pattern has to be made in both places.
      benchmark::RegisterBenchmark((name + std::to_string(events)).c_str(), function)
          ->Arg(events)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

BENCHMARK(OurEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TheirEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NanopbEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OurDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TheirDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Millions of bytes, not MiB: 500,000 bytes in 2 ms are 250 MB/s. A benchmark that didn't run, for
// example because a filter left it out, gives 0.
double megabytesPerSecond(const RatioReporter& reporter, const char* name) {
  auto found = reporter.seconds.find(name);
  return found == reporter.seconds.end() ? 0.0 : encoded.size() / found->second / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Comes first because the checks below and the fixed-batch benchmarks read what it fills in.
  prepare();
  std::string theirs = theirBatch.SerializeAsString();
  bool identical = theirs == encodedText;
  auto decoded = MSRPBMeasurementBatch::initWithBuffer(encoded);
  // Tests the pointer before using it, so a decode that returns null is reported as "NO".
  bool roundTrip = decoded && decoded->protoBuffer() == encoded;
  bool floorSame = nanopb_floor::EncodeFloor(theirBatch).write() == encoded;
  std::printf(
      "batch: %zu bytes; their encoding of our bytes identical: %s; ours read back identical: %s; "
      "nanopb's writers alone identical: %s\n",
      encoded.size(), identical ? "yes" : "NO", roundTrip ? "yes" : "NO", floorSame ? "yes" : "NO");
  // Ends before any timing, since a ratio between encoders that write different bytes would
  // compare different work.
  if (!identical || !roundTrip || !floorSame) return 1;

  for (int events : kBatchSizes) {
    ns::Data ours = ourBuildAndEncode(events);
    std::string theirs = theirBuildAndEncode(events);
    bool same = theirs == std::string(ours.begin(), ours.end());
    uint64_t theirSum = theirDecodeAndRead(theirs);
    // protoc's sum is the reference for both other readers, and both are given our bytes, so this
    // also covers reading what our encoder wrote.
    bool readSame = ourDecodeAndRead(ours) == theirSum && nanopb_floor::decodeAndRead(ours) == theirSum;
    std::printf("%d events: %zu bytes; identical: %s; read back alike: %s\n", events, ours.size(), same ? "yes" : "NO",
                readSame ? "yes" : "NO");
    if (!same || !readSame) return 1;
  }

  // These have to be registered before RunSpecifiedBenchmarks(), which runs only what is
  // registered by then. The fixed-batch ones are already there through the BENCHMARK macros.
  registerBatchBenchmarks();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nMB/s     ours encode %7.1f  theirs encode %7.1f  ours decode %7.1f  theirs decode %7.1f\n",
              megabytesPerSecond(reporter, "OurEncode"), megabytesPerSecond(reporter, "TheirEncode"),
              megabytesPerSecond(reporter, "OurDecode"), megabytesPerSecond(reporter, "TheirDecode"));
  bench::printRatio(reporter, "encode", "OurEncode", "TheirEncode", "protoc C++");
  // Measures the floor against protoc as well, so our encode ratio above can be read next to what
  // nanopb's writers reach by themselves.
  bench::printRatio(reporter, "floor", "NanopbEncode", "TheirEncode", "protoc C++");
  // What ours pays above nanopb's writers alone: its walk over the records.
  bench::printRatio(reporter, "walk", "OurEncode", "NanopbEncode", "floor");
  bench::printRatio(reporter, "decode", "OurDecode", "TheirDecode", "protoc C++");
  for (int events : kBatchSizes) {
    std::string n = std::to_string(events);
    bench::printRatio(reporter, ("build " + n).c_str(), ("OurBuildEncode" + n).c_str(),
                      ("TheirBuildEncode" + n).c_str(), "protoc C++");
    bench::printRatio(reporter, ("read " + n).c_str(), ("OurDecodeRead" + n).c_str(), ("TheirDecodeRead" + n).c_str(),
                      "protoc C++");
    // The floor for the "read" ratio just above it, at the same size and against the same protoc
    // time.
    bench::printRatio(reporter, ("floor " + n).c_str(), ("NanopbDecodeRead" + n).c_str(),
                      ("TheirDecodeRead" + n).c_str(), "protoc C++");
  }
  return 0;
}
