/*
 * Checks the file-backed event storage against a directory tree on disk: how names are built and
 * parsed, how events move from a target's directory into a batch and back, and how expiry, the
 * size cap, library data and the batch counter behave. Tests store events through the fixture,
 * then compare directory listings, or what the recording delegate and coordinator noted, with
 * names rebuilt from the events. Some effects follow a completion on the storage queue, so a test
 * drains that queue before it looks at them. Time is virtual and moves when a test advances it,
 * which makes expiry exact to the second.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <regex>
#include <thread>

#include "Libraries/EventTransport/ZTCCTUploader.h"
#include "Libraries/EventTransport/tests/TransportTestSupport.h"
#include "Libraries/TelemetryFoundation/PRMPromise.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PropertyList.h"

namespace {

using ztcor_testing::makeEvent;
using ztcor_testing::TransportTest;

// Takes the place of the upload coordinator and notes the targets the storage wants uploaded,
// without uploading. The list has no lock, so a test has to drain the storage queue before reading
// it.
class RecordingCoordinator : public ZTCORUploadCoordinator {
 public:
  void forceUploadForTarget(ZTCORUploadTargetID target) override { forced.push_back(target); }
  std::vector<ZTCORUploadTargetID> forced;  // written on the storage queue
};

// Notes the IDs of events the storage gave up, apart for expiry and for refusal. Neither list has
// a lock, so reads come after a drain, and tests that expect several expired IDs sort both sides
// before comparing.
class RecordingDelegate : public ZTCORStorageDelegate {
 public:
  void storageDidRemoveExpiredEvents(ZTCORStorageProtocol&, const ZTCOREventSet& events) override {
    for (const auto& event : events) expired.push_back(event->eventID());
  }
  void storageDidDropEvent(ZTCORStorageProtocol&, const std::shared_ptr<ZTCOREvent>& event) override {
    dropped.push_back(event->eventID());
  }
  std::vector<std::string> expired, dropped;  // written on the storage queue
};

class FlatFileStorageTest : public TransportTest {
 protected:
  ns::FileManager& files() { return ns::FileManager::defaultManager(); }
  std::string targetDir(ZTCORUploadTargetID target) {
    return ZTCORFlatFileStorage::eventDataStoragePath() + "/" + std::to_string(target);
  }
  // A directory that cannot be listed gives an empty list, so an empty result does not prove that
  // the directory exists.
  std::vector<std::string> list(const std::string& dir) { return files().contentsOfDirectory(dir).value_or(std::vector<std::string>{}); }
  // Rebuilds from the event's own fields the name its file must have. It dereferences the
  // expiration, so the event needs one.
  std::string fileName(const std::shared_ptr<ZTCOREvent>& event) {
    return ZTCOREventFilename(event->eventID(), event->qosTier(), *event->expirationDate(), event->mappingID());
  }
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed store is
  // reported, and the test goes on with the event all the same.
  std::shared_ptr<ZTCOREvent> stored(const std::string& mappingID, ZTCORUploadTargetID target,
                                     ZTCOREventQoSTier tier = 3) {
    auto event = makeEvent(mappingID, target, tier);
    EXPECT_TRUE(store(event).first);
    return event;
  }
  // Makes the storage count `size` bytes without writing them, by reporting an invented file as
  // long as the difference: with 300 bytes tracked and 1000 wanted, a file of 700. The drain lets
  // pending work settle its own sizes first, and the change runs on the storage queue so that it
  // cannot interleave with the storage's work there.
  void setTrackedSize(uint64_t size) {
    drain();
    storage_->storageQueue()->sync([&] {
      auto& tracker = storage_->sizeTracker();
      uint64_t now = tracker.directoryContentSize();
      tracker.fileWasAddedAtPath(tracker.directoryPath() + "/x", size - now);
    });
  }
  // Reads the counter from disk, past the storage; the result is empty when there is no such file.
  std::optional<ns::Data> counterFile() {
    return files().contentsAtPath(ZTCORFlatFileStorage::libraryDataStoragePath() + "/" + kZTCORBatchIDCounterKey);
  }
  void writeCounter(ns::Data bytes) {
    ASSERT_TRUE(files().writeData(
        bytes, ZTCORFlatFileStorage::libraryDataStoragePath() + "/" + kZTCORBatchIDCounterKey, {}));
  }
};

// Escaping works on UTF-8 bytes: the emoji's four bytes become four %XX groups, while non-ASCII
// letters and the combining mark stay as they are. The percent sign is escaped too; otherwise a
// mapping ID that already contains "%2F" would come back with a slash.
TEST(MappingIDEscapingTest, KeepsLettersMarksDigitsAndDash) {
  struct Case {
    const char* mappingID;
    const char* escaped;
  } cases[] = {
      {"1974", "1974"},
      {"a-b", "a-b"},
      {"a/b", "a%2Fb"},
      {"a b.c", "a%20b%2Ec"},
      {"Ünïcode日本", "Ünïcode日本"},
      {"e\xCC\x81", "e\xCC\x81"},  // a combining mark stays
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {"%", "%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZTCOREscapeMappingID(c.mappingID), c.escaped) << c.mappingID;
    EXPECT_EQ(ZTCORUnescapeMappingID(c.escaped), c.mappingID) << c.escaped;
  }
}

TEST(FilenameParsingTest, EventAndBatchNames) {
  // The first three dashes separate the fields and the rest is the mapping ID, dashes included:
  // ABC, 4, 1700000000, map-with-dashes%2F. The parser leaves the mapping ID escaped, so whoever
  // needs the original has to unescape it.
  auto event = ZTCOREventComponentsFromFilename("ABC-4-1700000000-map-with-dashes%2F");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->eventID, "ABC");
  EXPECT_EQ(event->qosTier, 4);
  EXPECT_EQ(event->expiration.timeIntervalSince1970(), 1700000000);
  EXPECT_EQ(event->mappingID, "map-with-dashes%2F");
  EXPECT_FALSE(ZTCOREventComponentsFromFilename("ABC-4-1700000000"));
  // A tier that is not a number makes the whole name invalid instead of being read as 0.
  EXPECT_FALSE(ZTCOREventComponentsFromFilename("ABC-x-1700000000-m"));

  auto batch = ZTCORBatchComponentsFromFilename("1001-7-1700000000");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->target, 1001);
  EXPECT_EQ(batch->batchID, 7);
  // A batch name has exactly three parts. Unlike in an event name, there is no last field that
  // could absorb a further dash.
  EXPECT_FALSE(ZTCORBatchComponentsFromFilename("1001-7-1700000000-extra"));
  EXPECT_FALSE(ZTCORBatchComponentsFromFilename("1001-7"));
}

// Any event ID and tier an event can be given reads back from its file's
// name; the names the transport itself makes are those it always made.
TEST(FilenameParsingTest, EveryEventIDAndTierReadsBack) {
  // The rows include the smallest tier value, whose magnitude does not fit its own type, and an ID
  // that already contains "%2D", which must not come back as a dash.
  struct Case {
    std::string eventID;
    ZTCOREventQoSTier tier;
    const char* name;  // "" where only the round trip matters
  } cases[] = {
      {"0123456789ABCDEF0123456789ABCDEF", 3, "0123456789ABCDEF0123456789ABCDEF-3-1700000000-1974"},
      {"6F9619FF-8B86-D011-B42D-00C04FC964FF", 4, "6F9619FF%2D8B86%2DD011%2DB42D%2D00C04FC964FF-4-1700000000-1974"},
      {"A", -1, "A-%2D1-1700000000-1974"},
      {"A", std::numeric_limits<ZTCOREventQoSTier>::min(), ""},
      {"a/b%2D c", 0, ""},
      {"-", -5, ""},
  };
  const ns::Date expiration = ns::Date::fromUnixTime(1700000000);
  for (const auto& c : cases) {
    // A plain dash separates the fields, so one inside the ID, or the minus sign of a tier, is
    // written as %2D: tier -1 gives A-%2D1-1700000000-1974.
    std::string name = ZTCOREventFilename(c.eventID, c.tier, expiration, "1974");
    if (*c.name) EXPECT_EQ(name, c.name);
    // A slash left in the name would make it a path of two components, pointing into a directory
    // that does not exist.
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    auto parsed = ZTCOREventComponentsFromFilename(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->eventID, c.eventID) << name;
    EXPECT_EQ(parsed->qosTier, c.tier) << name;
    EXPECT_EQ(parsed->expiration.timeIntervalSince1970(), 1700000000) << name;
    EXPECT_EQ(parsed->mappingID, "1974") << name;
  }
}

// An event given a UUID as its ID, or a negative tier, is selected by
// them and expires like any other.
TEST_F(FlatFileStorageTest, AnEventWithADashedIDOrANegativeTierIsSelectedAndExpires) {
  auto delegate = std::make_shared<RecordingDelegate>();
  storage_->setDelegate(delegate);
  auto dashed = makeEvent("1974", 1001, 3);
  dashed->setEventID("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  ASSERT_TRUE(store(dashed).first);
  auto negative = stored("1974", 1001, -1);

  // The event is found by ID alone, so the dashed ID has to come through the file name unchanged
  // for anything to match.
  auto byID = batch(ZTCORStorageEventSelector(1001, std::set<std::string>{dashed->eventID()}, std::nullopt,
                                              std::nullopt));
  ASSERT_TRUE(byID.second);
  EXPECT_EQ(byID.second->size(), 1u);
  EXPECT_TRUE(byID.second->count(dashed));
  // Passing false puts the event back in its target's directory, where the later sweep has to find
  // it.
  removeBatch(*byID.first, false);
  auto byTier = batch(ZTCORStorageEventSelector(1001, std::nullopt, std::nullopt, std::set<int64_t>{-1}));
  ASSERT_TRUE(byTier.second);
  EXPECT_EQ(byTier.second->size(), 1u);
  EXPECT_TRUE(byTier.second->count(negative));
  removeBatch(*byTier.first, false);

  // The extra second matters: at exactly 604800 seconds an event has not expired yet.
  ns::Clock::advance(604800 + 1);
  storage_->checkForExpirations();
  drain();
  std::vector<std::string> expired = delegate->expired;
  std::sort(expired.begin(), expired.end());
  std::vector<std::string> expected{dashed->eventID(), negative->eventID()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expired, expected);
  EXPECT_TRUE(list(targetDir(1001)).empty());
}

TEST_F(FlatFileStorageTest, StoredEventFileIsNamedAndReadableByStandardTools) {
  auto event = makeEvent("cr/ash-map", 1002, 3, "the payload");
  event->setClockSnapshot(ZTCORClock::snapshot());
  event->setEventCode(5);
  ASSERT_TRUE(store(event).first);
  auto names = list(targetDir(1002));
  ASSERT_EQ(names.size(), 1u);
  const std::string& name = names[0];
  EXPECT_TRUE(std::regex_match(name, std::regex("^[0-9A-F]{32}-[0-5]-[0-9]+-.+$"))) << name;
  // The expected name joins the ID, tier 3, the start time plus seven days, and the mapping ID
  // with its slash written as %2F so that it stays one path component.
  EXPECT_EQ(name, event->eventID() + "-3-" + std::to_string(int64_t(ztcor_testing::kStartUnixTime) + 604800) +
                      "-cr%2Fash-map");

  // Python's plistlib finds the archive keys and the payload.
  std::string script = device_.path("read.py");
  // A keyed archive stores references, not nested values. The script takes the root's index from
  // $top, looks it up in $objects, and follows each field's index back into the same list; `.data`
  // is the integer inside a plistlib UID.
  std::ofstream(script) << R"(import plistlib, sys
archive = plistlib.load(open(sys.argv[1], 'rb'))
objects = archive['$objects']
event = objects[archive['$top']['root'].data]
keys = [k for k in event if k.startswith('ZTCOREvent')]
clock = objects[event['ZTCOREventClockSnapshotKey'].data] if 'ZTCOREventClockSnapshotKey' in event else {}
payload = objects[event['ZTCOREventSerializedDataObjectBytesKey'].data]
print(','.join(sorted(keys)))
print(','.join(sorted(k for k in clock if k.startswith('ZTCORClock'))))
print(objects[event['ZTCOREventMappingIDKey'].data], payload.decode())
)";
  std::string command = "python3 " + script + " '" + targetDir(1002) + "/" + name + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char buffer[1024];
  std::string output;
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose returns the exit status of the command, so a value other than 0 means that the script
  // failed, for example on a key the archive lacks.
  ASSERT_EQ(::pclose(pipe), 0) << output;
  // The clock key is present because the test set a snapshot, and the custom data key because the
  // event code is kept in the custom bytes.
  EXPECT_EQ(output,
            "ZTCOREventClockSnapshotKey,ZTCOREventCustomDataKey,ZTCOREventEventIDKey,ZTCOREventExpirationDateKey,"
            "ZTCOREventMappingIDKey,ZTCOREventQoSTierKey,ZTCOREventSerializedDataObjectBytesKey,ZTCOREventTargetKey\n"
            "ZTCORClockKernelBootTime,ZTCORClockTimeMillis,ZTCORClockTimezoneOffsetSeconds,ZTCORClockUptime\n"
            "cr/ash-map the payload\n");
}

TEST_F(FlatFileStorageTest, EventWithoutPayloadIsRefusedAtOnce) {
  bool called = false;
  std::optional<ns::Error> seen;
  // This event has no data object. Capturing the locals by reference works because the completion
  // runs before storeEvent returns.
  storage_->storeEvent(ZTCOREvent::initWithMappingID("1974", 1001), [&](bool written, std::optional<ns::Error> error) {
    called = true;
    EXPECT_FALSE(written);
    seen = error;
  });
  EXPECT_TRUE(called);  // on the caller's thread, before returning
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->domain(), ns::kInternalInconsistencyException);
  EXPECT_EQ(seen->code(), -1);
  storage_->storeEvent(nullptr, nullptr);  // no completion: nothing to call
}

// The cap: 19,999,990 tracked and 10 more stored, 11 refused, in archive terms.
TEST_F(FlatFileStorageTest, SizeCapRefusesTheEventThatWouldPassIt) {
  auto delegate = std::make_shared<RecordingDelegate>();
  storage_->setDelegate(delegate);
  auto fits = makeEvent("1974", 1001);
  auto refused = makeEvent("1974", 1001);
  ns::Error error;
  // The cap is measured on the archive's length. Both events have to archive to the same length,
  // so that the single byte of difference between the two attempts decides the outcome.
  size_t length = ZTCORArchiveObject(fits, "", &error)->size();
  ASSERT_EQ(ZTCORArchiveObject(refused, "", &error)->size(), length);

  // Leaves room for exactly `length` bytes: the store brings the total to the cap itself, which is
  // still accepted.
  setTrackedSize(kZTCORFlatFileStorageMaxSize - length);
  EXPECT_TRUE(store(fits).first);
  // With one more byte tracked, the same length would end at the cap plus 1, so the event is
  // refused.
  setTrackedSize(kZTCORFlatFileStorageMaxSize - length + 1);
  auto [written, failure] = store(refused);
  EXPECT_FALSE(written);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->domain(), "ZTCORFlatFileStorage");
  EXPECT_EQ(failure->code(), 0);
  EXPECT_EQ(failure->userInfo().find(ns::kLocalizedFailureReasonErrorKey)->stringValue(),
            "Storage size limit has been reached.");
  drain();
  // The refused event is reported to the delegate as well as to the completion, and the listing
  // below shows that it left no file behind.
  EXPECT_EQ(delegate->dropped, std::vector<std::string>{refused->eventID()});
  EXPECT_EQ(list(targetDir(1001)), std::vector<std::string>{fileName(fits)});
}

TEST_F(FlatFileStorageTest, FastTierForcesAnUploadOfItsTarget) {
  auto coordinator = std::make_shared<RecordingCoordinator>();
  storage_->setUploadCoordinator(coordinator);
  stored("1206", 1002, 4);
  stored("1974", 1001, 3);
  stored("1974", 1001, 5);
  drain();
  // Tier 4 asks for an upload of its target at once; tiers 3 and 5 do not, so 1001 is missing from
  // the list.
  EXPECT_EQ(coordinator->forced, std::vector<ZTCORUploadTargetID>{1002});
}

TEST_F(FlatFileStorageTest, BatchCounterStartsAtZeroAndIsWrittenLittleEndian) {
  EXPECT_FALSE(counterFile());
  stored("1974", 1001);
  auto [id, events] = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1001));
  EXPECT_EQ(id, 0);
  // The file holds the next ID to hand out, not the last one used: after batch 0 it contains 1, as
  // four bytes with the lowest first.
  EXPECT_EQ(counterFile(), (ns::Data{1, 0, 0, 0}));
  EXPECT_EQ(batchIDs(1001), (std::set<int64_t>{0}));
}

TEST_F(FlatFileStorageTest, BatchCounterEdges) {
  struct Case {
    ns::Data stored;
    int64_t handedOut;
    ns::Data after;
  } cases[] = {
      {{7, 0}, 0, {1, 0, 0, 0}},                                        // shorter than 4 bytes
      {{0x2A, 0, 0, 0, 0xFF}, 42, {0x2B, 0, 0, 0}},                     // first 4 bytes count
      {{0xFF, 0xFF, 0xFF, 0x7F}, 2147483647, {0, 0, 0, 0}},             // wraps, never negative
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0, {1, 0, 0, 0}},                      // a negative value reads as 0
  };
  // Each row replaces the file behind the storage's back, so the expected IDs come out only if the
  // counter is read from disk on each request. For example, 2A is 42, which is handed out, and 43
  // (2B) is written back.
  for (const auto& c : cases) {
    writeCounter(c.stored);
    std::promise<std::optional<int64_t>> done;
    storage_->nextBatchID([&](std::optional<int64_t> id) { done.set_value(id); });
    // The file is read right after this without a drain, so the new counter has to be on disk
    // before the ID is handed out. Otherwise a process ending in between could give the same ID
    // twice.
    EXPECT_EQ(done.get_future().get(), c.handedOut);
    EXPECT_EQ(counterFile(), c.after);
  }
  // The largest ID still makes a batch name that parses.
  auto name = ZTCORBatchDirectoryName(1001, 2147483647, ns::Date::now());
  EXPECT_EQ(ZTCORBatchComponentsFromFilename(name)->batchID, 2147483647);
}

// A counter that is there but cannot be read must not start again at 0,
// handing out IDs that batches on disk still carry.
TEST_F(FlatFileStorageTest, AnUnreadableCounterMakesNoBatch) {
  auto event = stored("1974", 1001);
  // A directory under the counter's name gives something that exists but cannot be read as a file.
  ASSERT_TRUE(files().createDirectory(ZTCORFlatFileStorage::libraryDataStoragePath() + "/" + kZTCORBatchIDCounterKey,
                                      true));
  auto [id, events] = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1001));
  EXPECT_FALSE(id);
  EXPECT_FALSE(events);
  // The ID is needed before events are moved, so without one the event stays where a later batch
  // can still take it.
  EXPECT_EQ(list(targetDir(1001)), std::vector<std::string>{fileName(event)});
}

TEST_F(FlatFileStorageTest, SelectorsChooseByTierMappingIDAndEventID) {
  auto fast = stored("1974", 1001, 4);
  auto normal = stored("a/b", 1001, 3);
  auto wifi = stored("1974", 1001, 5);
  auto other = stored("1974", 1002, 3);

  // A criterion left as nullopt does not restrict the selection, and a set matches an event that
  // has any one of its values, here tier 4 or 3.
  auto [id, events] = batch(ZTCORStorageEventSelector(1001, std::nullopt, std::nullopt, std::set<int64_t>{4, 3}));
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 2u);
  EXPECT_TRUE(events->count(fast) && events->count(normal));
  EXPECT_EQ(list(targetDir(1001)), std::vector<std::string>{fileName(wifi)});
  // Batched events are out of their target's directory and cannot be selected again, so each batch
  // is returned before the next selection.
  removeBatch(*id, false);

  // The selector takes the mapping ID as the event has it, "a/b", although the file name carries
  // it as a%2Fb.
  auto byMapping = batch(ZTCORStorageEventSelector(1001, std::nullopt, std::set<std::string>{"a/b"}, std::nullopt));
  ASSERT_TRUE(byMapping.second);
  EXPECT_EQ(byMapping.second->size(), 1u);
  EXPECT_TRUE(byMapping.second->count(normal));
  removeBatch(*byMapping.first, false);

  // Empty sets restrict nothing, just like nullopt. If they were taken literally, no event could
  // match them and this batch would be empty.
  auto byID = batch(ZTCORStorageEventSelector(1001, std::set<std::string>{wifi->eventID()}, std::set<std::string>{},
                                              std::set<int64_t>{}));
  ASSERT_TRUE(byID.second);
  EXPECT_TRUE(byID.second->count(wifi));
  removeBatch(*byID.first, false);

  auto all = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1001));
  ASSERT_TRUE(all.second);
  EXPECT_EQ(all.second->size(), 3u);
  EXPECT_TRUE(list(targetDir(1001)).empty());
  EXPECT_EQ(list(targetDir(1002)), std::vector<std::string>{fileName(other)});
}

TEST_F(FlatFileStorageTest, UnparseableAndUndecodableFiles) {
  stored("1974", 1001);
  ASSERT_TRUE(files().writeData({1, 2, 3}, targetDir(1001) + "/junk", {}));
  // A name the store made whose contents cannot be read now: it must stay.
  std::string unreadable = targetDir(1001) + "/" + ZTCOREvent::nextEventID() + "-3-1900000000-1974";
  // A directory in place of the file: its name parses like a stored event's, but reading it as
  // data fails.
  ASSERT_TRUE(files().createDirectory(unreadable, true));

  auto [id, events] = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1001));
  ASSERT_TRUE(events);
  // Neither bad entry stops the batch; the one good event is still delivered.
  EXPECT_EQ(events->size(), 1u);
  EXPECT_FALSE(files().fileExists(targetDir(1001) + "/junk"));  // read, did not decode: deleted
  EXPECT_TRUE(files().fileExists(unreadable));                  // never read: kept
}

TEST_F(FlatFileStorageTest, RemovingABatchReturnsOrDeletesItsFiles) {
  auto a = stored("1974", 1001);
  auto b = stored("1974", 1001);
  auto first = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1001));
  ASSERT_TRUE(first.first);
  EXPECT_TRUE(list(targetDir(1001)).empty());
  removeBatch(*first.first, false);
  auto names = list(targetDir(1001));
  // Event IDs do not follow the order of creation, so the expected names are sorted to match the
  // listing.
  std::vector<std::string> expected{fileName(a), fileName(b)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(list(ZTCORFlatFileStorage::batchDataStoragePath()).empty());

  auto second = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1001));
  // Passing true deletes the event files together with the batch, so nothing returns to the
  // target's directory.
  removeBatch(*second.first, true);
  EXPECT_TRUE(list(targetDir(1001)).empty());
  EXPECT_TRUE(list(ZTCORFlatFileStorage::batchDataStoragePath()).empty());
}

TEST_F(FlatFileStorageTest, AnEventThatCannotMoveIntoTheBatchStaysOut) {
  auto blocked = stored("1974", 1001);
  auto moved = stored("1974", 1001);
  ns::Date expiration = ns::Date::now().addingTimeInterval(3600);
  // The obstacle works only if this is the very path the storage will use, so the ID has to be the
  // counter's first value, 0, and the expiration the one batch() asks for, an hour ahead.
  std::string batchPath = ZTCORFlatFileStorage::batchPathForTarget(1001, 0, expiration);
  ASSERT_TRUE(files().createDirectory(batchPath + "/" + fileName(blocked), true));  // the name is taken

  auto [id, events] = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1001));
  ASSERT_EQ(id, 0);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 1u);
  // The result names just the events whose files really moved. Listing the blocked one too would
  // let it be uploaded now and again with a later batch.
  EXPECT_TRUE(events->count(moved));
  // Deleting the uploaded batch keeps the event that never joined it.
  ASSERT_TRUE(files().removeItem(batchPath + "/" + fileName(blocked)));
  removeBatch(0, true);
  EXPECT_EQ(list(targetDir(1001)), std::vector<std::string>{fileName(blocked)});
}

TEST_F(FlatFileStorageTest, ABatchWhoseFilesCannotGoBackIsKeptUntilTheyCan) {
  auto a = stored("1974", 1001);
  auto b = stored("1974", 1001);
  auto [id, events] = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1001));
  ASSERT_TRUE(id);
  ASSERT_TRUE(files().createDirectory(targetDir(1001) + "/" + fileName(a), true));  // blocks a's way back

  removeBatch(*id, false);
  // b went back and a could not, so the batch directory stays under the same ID and the removal
  // can be repeated.
  EXPECT_EQ(batchIDs(1001), (std::set<int64_t>{*id}));  // not destroyed with a still inside
  EXPECT_TRUE(files().fileExists(targetDir(1001) + "/" + fileName(b)));

  ASSERT_TRUE(files().removeItem(targetDir(1001) + "/" + fileName(a)));
  // The second attempt moves only what is still inside, which is a; b, already back in place, is
  // left alone.
  removeBatch(*id, false);
  EXPECT_FALSE(batchIDs(1001));  // no batch directory left at all
  EXPECT_EQ(list(targetDir(1001)).size(), 2u);
}

TEST_F(FlatFileStorageTest, BatchIDsNilVersusEmptyAndFourPartNamesIgnored) {
  // An empty optional means that there is no batch directory for any target. Once another target
  // has a batch, the answer for 1001 becomes an empty set instead.
  EXPECT_FALSE(batchIDs(1001));  // empty batch directory
  std::string other = ZTCORFlatFileStorage::batchPathForTarget(1002, 5, ns::Date::now().addingTimeInterval(-10));
  ASSERT_TRUE(files().createDirectory(other, true));
  EXPECT_EQ(batchIDs(1001), std::set<int64_t>{});

  // If the fourth part were ignored, this would read as batch 5 of target 1001 with an expiration
  // long past, and both removeBatch(5, true) and the sweep would delete its contents.
  std::string fourParts = ZTCORFlatFileStorage::batchDataStoragePath() + "/1001-5-1000-extra";
  ASSERT_TRUE(files().createDirectory(fourParts, true));
  ASSERT_TRUE(files().writeData({1}, fourParts + "/kept", {}));
  EXPECT_EQ(batchIDs(1001), std::set<int64_t>{});
  removeBatch(5, true);  // removes the 1002 batch only
  storage_->checkForExpirations();
  drain();
  EXPECT_EQ(list(ZTCORFlatFileStorage::batchDataStoragePath()), std::vector<std::string>{"1001-5-1000-extra"});
  EXPECT_TRUE(files().fileExists(fourParts + "/kept"));
}

TEST_F(FlatFileStorageTest, SweepAfterSevenDays) {
  auto delegate = std::make_shared<RecordingDelegate>();
  storage_->setDelegate(delegate);
  auto old = stored("1974", 1001);
  auto batched = stored("1974", 1002);
  // The batch gets a lifetime of one hour, far shorter than the seven days of the event inside it,
  // so that the two expire at different times.
  auto [id, events] = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1002), 3600);
  ASSERT_TRUE(id);
  ns::Clock::advance(7200);
  // Stored at second 7200, so it expires at 612000 counted from the start, and outlives the last
  // sweep at 604801.
  auto young = stored("1974", 1001);

  // The batch expired, its events not yet: they go back.
  storage_->checkForExpirations();
  drain();
  EXPECT_FALSE(batchIDs(1002));
  EXPECT_EQ(list(targetDir(1002)), std::vector<std::string>{fileName(batched)});
  EXPECT_TRUE(delegate->expired.empty());

  ns::Clock::advance(604800 - 7200);  // exactly the old events' expiration: not yet expired
  storage_->checkForExpirations();
  drain();
  EXPECT_TRUE(delegate->expired.empty());

  ns::Clock::advance(1);
  storage_->checkForExpirations();
  drain();
  std::vector<std::string> expired = delegate->expired;
  std::sort(expired.begin(), expired.end());
  // The event that had been batched expires by its own date: its stay in a batch neither
  // lengthened nor shortened its life.
  std::vector<std::string> expected{old->eventID(), batched->eventID()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expired, expected);
  EXPECT_EQ(list(targetDir(1001)), std::vector<std::string>{fileName(young)});
  EXPECT_TRUE(list(targetDir(1002)).empty());
}

TEST_F(FlatFileStorageTest, HiddenLeftoversAreNeitherCountedNorKept) {
  stored("1974", 1001);
  std::string leftover = targetDir(1001) + "/.interrupted.XXXXXX";
  ASSERT_TRUE(files().writeData(ns::Data(5000, 1), leftover, {}));
  // The leftover was written past the storage, so a cached total would not include it and the size
  // check would prove nothing. Dropping the cache forces a new count of the files.
  storage_->storageQueue()->sync([&] { storage_->sizeTracker().resetCachedSize(); });
  std::promise<uint64_t> size;
  storage_->storageSizeWithCallback([&](uint64_t bytes) { size.set_value(bytes); });
  // The leftover alone has 5000 bytes, so a smaller total shows that it was skipped.
  EXPECT_LT(size.get_future().get(), 5000u);
  auto [id, events] = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1001));
  EXPECT_EQ(events->size(), 1u);

  storage_->checkForExpirations();
  drain();
  EXPECT_FALSE(files().fileExists(leftover));
}

// A run killed while writing leaves hidden temporaries (the metrics
// record's, an event's): the next run's storage removes them before it
// writes anything, without waiting for a return to the foreground.
TEST_F(FlatFileStorageTest, HiddenLeftoversOfAnEarlierRunGoWhenTheStorageStarts) {
  stored("1974", 1001);
  const std::string leftovers[] = {ZTCORFlatFileStorage::libraryDataStoragePath() + "/.metrics_metadata.k3Pq9Z",
                                   targetDir(1001) + "/.interrupted.Xy7Wv2"};
  for (const auto& leftover : leftovers) ASSERT_TRUE(files().writeData(ns::Data(300, 1), leftover, {}));
  // Waits for the first storage's queued work, so that it cannot touch the directories once the
  // next one has started.
  storage_->storageQueue()->sync([] {});
  // The fixture holds a reference of its own, which would keep the old instance alive past the
  // reset.
  storage_.reset();
  ZTCORFlatFileStorage::resetSharedInstanceForTesting();  // the next launch's storage
  storage_ = ZTCORFlatFileStorage::sharedInstance();
  // The clean-up runs on the new storage's queue; this empty block gets its turn once the work
  // queued at the start is done.
  storage_->storageQueue()->sync([] {});
  for (const auto& leftover : leftovers) EXPECT_FALSE(files().fileExists(leftover)) << leftover;
  EXPECT_EQ(list(targetDir(1001)).size(), 1u) << "the stored event stays";
}

TEST_F(FlatFileStorageTest, LibraryData) {
  std::optional<ns::Error> refused;
  // Empty data is turned down before the call returns, so a plain local can receive the error
  // without waiting.
  storage_->storeLibraryData({}, "key", [&](std::optional<ns::Error> error) { refused = error; });
  ASSERT_TRUE(refused);  // at once
  EXPECT_EQ(refused->code(), -1);

  std::promise<std::optional<ns::Error>> stored;
  storage_->storeLibraryData({1, 2, 3}, "key", [&](std::optional<ns::Error> error) { stored.set_value(error); });
  EXPECT_FALSE(stored.get_future().get());

  std::promise<std::optional<ns::Data>> fetched;
  // The last argument supplies a replacement value. The callback still gets the old bytes, 1 2 3,
  // and the key's file holds 9 afterwards.
  storage_->libraryDataForKey(
      "key", [&](std::optional<ns::Data> data, std::optional<ns::Error>) { fetched.set_value(data); },
      [] { return ns::Data{9}; });
  EXPECT_EQ(fetched.get_future().get(), (ns::Data{1, 2, 3}));
  // The replacement may still be on its way to disk when the fetch callback runs, so the queue is
  // drained before the file is read.
  drain();
  EXPECT_EQ(files().contentsAtPath(ZTCORFlatFileStorage::libraryDataStoragePath() + "/key"), ns::Data{9});

  std::promise<std::optional<ns::Error>> removed;
  storage_->removeLibraryDataForKey("key", [&](std::optional<ns::Error> error) { removed.set_value(error); });
  EXPECT_FALSE(removed.get_future().get());
  std::promise<std::optional<ns::Error>> again;
  storage_->removeLibraryDataForKey("key", [&](std::optional<ns::Error> error) { again.set_value(error); });
  EXPECT_FALSE(again.get_future().get());  // nothing there is no error
}

TEST_F(FlatFileStorageTest, Promises) {
  std::optional<ns::Error> error;
  PRMObject empty = PRMPromiseAwait(storage_->batchWithEventSelector(
                                        ZTCORStorageEventSelector::eventSelectorForTarget(1001),
                                        ns::Date::now().addingTimeInterval(60)),
                                    &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "ZTCORFlatFileStorage");
  // A selection without events fails with code -1, while a full storage fails with 0 in the same
  // domain. Callers have to look at the code to tell them apart.
  EXPECT_EQ(error->code(), -1);
  EXPECT_EQ(error->userInfo().find(ns::kLocalizedFailureReasonErrorKey)->stringValue(),
            "There are no events for the selector.");

  EXPECT_FALSE(PRMPromiseAwait(storage_->hasEventsForTarget(1001)).value()->boolValue());
  stored("1974", 1001);
  stored("1974", 1001, 5);
  EXPECT_TRUE(PRMPromiseAwait(storage_->hasEventsForTarget(1001)).value()->boolValue());

  error.reset();
  PRMObject made = PRMPromiseAwait(storage_->batchWithEventSelector(
      ZTCORStorageEventSelector(1001, std::nullopt, std::nullopt, std::set<int64_t>{3}),
      ns::Date::now().addingTimeInterval(60)));
  auto uploadBatch = made.object<ZTCORUploadBatch>();
  ASSERT_TRUE(uploadBatch);
  EXPECT_EQ(uploadBatch->events().size(), 1u);
  // The first batch took the tier 3 event, so this one gets the tier 5 event that was left, and
  // the target ends up with two batches.
  PRMPromiseAwait(storage_->batchWithEventSelector(ZTCORStorageEventSelector::eventSelectorForTarget(1001),
                                                   ns::Date::now().addingTimeInterval(60)));
  PRMObject ids = PRMPromiseAwait(storage_->batchIDsForTarget(1001));
  ASSERT_TRUE(ids.value());
  EXPECT_EQ(ids.value()->asArray()->size(), 2u);

  PRMObject removed = PRMPromiseAwait(storage_->removeAllBatchesForTarget(1001, false));
  ASSERT_TRUE(removed.value());
  EXPECT_TRUE(removed.value()->isNull());  // the null object
  EXPECT_EQ(list(targetDir(1001)).size(), 2u);
  // With the last batch directory gone there is no set to return, so this promise gives an empty
  // object. Removing, by contrast, succeeds with the null object even when nothing is left to
  // remove.
  EXPECT_TRUE(PRMPromiseAwait(storage_->batchIDsForTarget(1001)).isNull());
  EXPECT_TRUE(PRMPromiseAwait(storage_->removeAllBatchesForTarget(1001, true)).value()->isNull());

  auto metadata = PRMPromiseAwait(storage_->fetchStorageMetadata()).object<ZTCORStorageMetadata>();
  ASSERT_TRUE(metadata);
  EXPECT_GT(metadata->currentCacheSize(), 0u);
  EXPECT_EQ(metadata->maxCacheSize(), 20000000u);
}

}  // namespace

// Batching and returning events grows with what piled up offline; the
// screen's settling (which waits while other queues are busy) must not
// wait for it, nor for an upload's steps.
TEST_F(FlatFileStorageTest, StorageAndUploadWorkIsNeverAwaitedByTheScreen) {
  for (int i = 0; i < 3; ++i) stored("1974", 1001);
  drain();
  struct Case {
    const char* name;
    std::shared_ptr<dispatch::Queue> queue;
  };
  for (const Case& c : {Case{"storage", storage_->storageQueue()},
                        Case{"uploader", ZTCCTUploader::sharedInstance()->uploadQueue()}}) {
    SCOPED_TRACE(c.name);
    while (dispatch::otherQueuesBusy()) std::this_thread::yield();
    dispatch::Semaphore started, release;
    // The block occupies the queue until it is released, so the question below is asked while work
    // is certainly running there.
    c.queue->async([&] {
      started.signal();
      release.wait();
    });
    // Without this wait the check could come before the block has started, and would pass on an
    // idle queue.
    started.wait();
    EXPECT_FALSE(dispatch::otherQueuesBusy());
    release.signal();
    // The block uses the semaphores by reference, so it has to finish before they go out of scope
    // at the end of this round.
    c.queue->sync([] {});
  }
  // The work itself is done as before.
  PRMObject made = PRMPromiseAwait(storage_->batchWithEventSelector(
      ZTCORStorageEventSelector::eventSelectorForTarget(1001), ns::Date::now().addingTimeInterval(600)));
  auto batch = made.object<ZTCORUploadBatch>();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->events().size(), 3u);
  EXPECT_TRUE(list(targetDir(1001)).empty());
}
