/*
 * Exercises ZULKeychainStorage, whose calls answer through promises and go to an in-memory cache
 * before the keychain, and below it ZULKeychainUtils, which turns keychain statuses into answers
 * or errors. The cases replace the process-wide table of keychain functions to count calls, hold
 * one back or return a chosen status, and each must put the real functions back before it ends.
 * Whether an answer came from the cache or the keychain is read off the recorded calls. The
 * concurrency cases order the storage's cache and keychain steps with a semaphore, or race them
 * over many rounds.
 */
#include "Libraries/TelemetryFoundation/ZULKeychainStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/TelemetryFoundation/ZULKeychainUtils.h"
#include "Libraries/TelemetryFoundation/ZULSecureCoding.h"
#include "Libraries/TelemetryFoundation/tests/PromiseTestSupport.h"
#include "Libraries/TelemetryFoundation/testing/ZULKeychainUtilsTesting.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Foundation/KeyedArchiveRegistry.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"
#include "Platform/Security/ItemKeys.h"
#include "Platform/Security/Keychain.h"

namespace {

// A small record of a coding class, as the installations keep theirs.
class StoredToken : public ns::Coding {
 public:
  // Two tokens with equal text are still distinct objects, which lets a case tell the cached
  // object from a decoded copy by comparing pointers.
  explicit StoredToken(std::string token) : token(std::move(token)) {}
  // Must match the name registered below and the class name the reads ask for, since the archive
  // stores this text and decoding looks the class up by it.
  std::string className() const override { return "ZULTestStoredToken"; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const override { coder.encodeString(token, "token"); }
  static std::shared_ptr<ns::Coding> initWithCoder(ns::KeyedUnarchiver& coder) {
    // An archive without the field gives a token with empty text rather than a failed decode.
    return std::make_shared<StoredToken>(coder.decodeString("token").value_or(""));
  }
  std::string token;
};

// SetUp calls this before every case, but the registry is shared by the whole process. The static
// initialiser registers the class on the first call and later calls do nothing.
void registerStoredToken() {
  static const bool registered = [] {
    ns::KeyedArchiveRegistry::shared().registerClass(
        {.name = "ZULTestStoredToken", .decode = StoredToken::initWithCoder});
    return true;
  }();
  (void)registered;
}

// Wraps the real keychain functions, counting the calls and keeping the
// data each write carried, in order.
class KeychainCalls {
 public:
  KeychainCalls() {
    // A default record holds the real functions. Each wrapper keeps a copy, so forwarding does not
    // go back through the replaced table.
    ZULKeychainItemFunctions real;
    ZULKeychainItemFunctions counting;
    counting.copyMatching = [this, real](const ns::Dictionary& query, ns::Value* result) {
      // Recorded before forwarding, so a call that fails is counted as well.
      note("copy", nullptr);
      return real.copyMatching(query, result);
    };
    counting.add = [this, real](const ns::Dictionary& attributes) {
      note("add", attributes.find(sec::kValueData));
      return real.add(attributes);
    };
    counting.update = [this, real](const ns::Dictionary& query, const ns::Dictionary& changes) {
      note("update", changes.find(sec::kValueData));
      return real.update(query, changes);
    };
    counting.remove = [this, real](const ns::Dictionary& query) {
      note("remove", nullptr);
      return real.remove(query);
    };
    // The wrappers hold this object's address, so it must outlive every keychain call made through
    // them. Cases await their promises before it goes out of scope.
    ZULKeychainUtilsSetFunctionsForTesting(counting);
  }
  // An empty record takes the default members, which are the real functions.
  ~KeychainCalls() { ZULKeychainUtilsSetFunctionsForTesting({}); }

  size_t count() const {
    std::lock_guard lock(mutex_);
    return names_.size();
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  std::vector<ns::Data> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  // Searches and removals pass no data, so names_ can grow longer than written_ and the two must
  // not be matched by index.
  void note(const char* name, const ns::Value* data) {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
    if (data && data->isData()) written_.push_back(*data->asData());
  }
  // Storage work runs away from the test's thread, so recording and reading both lock. The
  // accessors return copies that stay valid after the lock is released.
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<ns::Data> written_;
};

// The inherited TearDown also applies: a case fails if it leaves a promise pending or a callback
// queued.
class KeychainStorageTest : public prm::testing::PromiseTest {
 protected:
  void SetUp() override { registerStoredToken(); }

  // The promise's outcome, waited for on this thread.
  static PRMObject await(const PRMPromise::Ptr& promise, std::optional<ns::Error>* error = nullptr) {
    // Blocks this thread instead of pumping the main run loop. A rejection shows in the error
    // argument, while the returned value is null, the same as for a missing key, so cases that
    // must tell the two apart pass an error.
    return PRMPromiseAwait(promise, error);
  }
  // Null when the value holds no object of this class, which is why some cases assert on the
  // pointer before using it.
  static std::shared_ptr<StoredToken> tokenIn(const PRMObject& value) {
    return ZULKeychainStorage::objectFromValue(value).objectAs<StoredToken>();
  }
  static std::string failureReason(const ns::Error& error) {
    const ns::Value* reason = error.userInfo().find(ns::kLocalizedFailureReasonErrorKey);
    return reason ? reason->stringValue() : "";
  }

  // A fresh device for each case means an empty keychain, so cases can reuse the same service and
  // keys.
  ns::testing::TemporaryDevice device_;
  const std::string service_ = "com.example.storage";
};

TEST_F(KeychainStorageTest, ARecentKeyIsAnsweredFromMemoryAndAnotherStorageReadsTheKeychain) {
  ZULKeychainStorage writer(service_);
  auto token = std::make_shared<StoredToken>("abc");
  // A successful write fulfils with null, not with the object written.
  ASSERT_TRUE(await(writer.setObject(token, "fid", std::nullopt)) == PRMObject(ns::Null{}));

  // Installed after the write, so the counts below cover the reads alone.
  KeychainCalls calls;
  PRMObject hit = await(writer.getObjectForKey("fid", "ZULTestStoredToken", std::nullopt));
  EXPECT_EQ(tokenIn(hit), token) << "the very object written, from the cache";
  EXPECT_EQ(calls.count(), 0u);

  ZULKeychainStorage reader(service_);
  PRMObject read = await(reader.getObjectForKey("fid", "ZULTestStoredToken", std::nullopt));
  ASSERT_NE(tokenIn(read), nullptr);
  // A different object with the same text proves it was decoded from the archive and not handed
  // over by the first storage.
  EXPECT_NE(tokenIn(read), token);
  EXPECT_EQ(tokenIn(read)->token, "abc");
  EXPECT_EQ(calls.names(), std::vector<std::string>{"copy"});

  // Now cached there too.
  await(reader.getObjectForKey("fid", "ZULTestStoredToken", std::nullopt));
  // Still one call: the first read through this storage filled its cache, so the second did not
  // search.
  EXPECT_EQ(calls.count(), 1u);

  // Another service is another item.
  ZULKeychainStorage other("com.example.other");
  EXPECT_TRUE(await(other.getObjectForKey("fid", "ZULTestStoredToken", std::nullopt)).isNull());
}

TEST_F(KeychainStorageTest, AKeyNeverWrittenIsNilAndLeavesTheCacheEmpty) {
  auto cache = std::make_shared<ZULKeychainStorage::Cache>(5);
  // The case passes in the cache and keeps a handle on it, so it can look inside without going
  // through the storage.
  ZULKeychainStorage storage(service_, cache);
  KeychainCalls calls;
  // The second round shows that a miss is not remembered. If it were, the count would stop at one,
  // and a key written by another storage could stay hidden.
  for (int round = 0; round < 2; ++round) {
    std::optional<ns::Error> error;
    PRMObject value = await(storage.getObjectForKey("never", "ZULTestStoredToken", std::nullopt), &error);
    EXPECT_TRUE(value.isNull());
    EXPECT_FALSE(error.has_value());
    EXPECT_FALSE(cache->objectForKey("never").has_value());
  }
  EXPECT_EQ(calls.count(), 2u) << "each read of a missing key asks the keychain";
}

TEST_F(KeychainStorageTest, AWriteTheKeychainRefusesRejectsYetIsAnsweredFromTheCache) {
  ZULKeychainStorage storage(service_);
  // The keychain file cannot be opened, let alone written.
  std::filesystem::create_directory(ns::Device::current().keychainPath());

  std::optional<ns::Error> error;
  await(storage.setObject(ns::Value("secret"), "k", std::nullopt), &error);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain(), kZULKeychainErrorDomain);
  EXPECT_EQ(error->code(), 0);
  // The write fails at its first step, the search that decides between adding and updating, so the
  // reason names the search and not the add.
  EXPECT_EQ(failureReason(*error), "SecItemCopyMatching (-25291)");

  error.reset();
  // The value went into the cache before the keychain was tried, and the refusal does not take it
  // out again.
  PRMObject value = await(storage.getObjectForKey("k", "NSString", std::nullopt), &error);
  EXPECT_FALSE(error.has_value());
  const ns::KeyedArchiveObject object = ZULKeychainStorage::objectFromValue(value);
  const ns::Value* text = object.value();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->stringValue(), "secret");

  // Once the cache is gone the keychain's failure shows on reads too.
  storage.resetInMemoryCache();
  await(storage.getObjectForKey("k", "NSString", std::nullopt), &error);
  // The error was reset and then asserted absent above, so one found here belongs to this last
  // read.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain(), kZULKeychainErrorDomain);
}

TEST_F(KeychainStorageTest, RemovingTakesTheKeyOutOfCacheAndKeychainAndAMissingKeyIsFine) {
  ZULKeychainStorage storage(service_);
  ASSERT_TRUE(await(storage.setObject(ns::Value("v"), "k", std::nullopt)) == PRMObject(ns::Null{}));

  std::optional<ns::Error> error;
  EXPECT_TRUE(await(storage.removeObjectForKey("k", std::nullopt), &error) == PRMObject(ns::Null{}));
  EXPECT_FALSE(error.has_value());
  EXPECT_TRUE(await(storage.removeObjectForKey("never-there", std::nullopt), &error) == PRMObject(ns::Null{}));
  EXPECT_FALSE(error.has_value());

  EXPECT_TRUE(await(storage.getObjectForKey("k", "NSString", std::nullopt)).isNull());
  ns::Value ignored;
  // The query names no account, so it would match any item of the service. Not found therefore
  // means that nothing at all is left there, whatever key it might be filed under.
  EXPECT_EQ(sec::copyMatching({{sec::kClass, sec::kClassGenericPassword}, {sec::kAttrService, service_}}, &ignored),
            sec::kItemNotFound);
}

TEST_F(KeychainStorageTest, DataThatIsNotTheExpectedClassRejectsWithTheArchivingError) {
  ZULKeychainStorage storage(service_);
  ASSERT_FALSE(await(storage.setObject(ns::Value("plain text"), "text", std::nullopt)).isError());
  // Added directly through the keychain, because the storage would have archived the bytes first.
  // "text" is thus a sound archive of the wrong class, and "garbage" is no archive at all.
  ASSERT_EQ(sec::addItem({{sec::kClass, sec::kClassGenericPassword},
                          {sec::kAttrService, service_},
                          {sec::kAttrAccount, "garbage"},
                          {sec::kValueData, ns::Data{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c'}}}),
            sec::kSuccess);
  // Without this "text" would still be in the cache from its write, and the read would never
  // decode the keychain's data.
  storage.resetInMemoryCache();

  for (const char* key : {"text", "garbage"}) {
    std::optional<ns::Error> error;
    // Both failures must look alike to a caller: a null value with the corrupt-data code of the
    // archiving error domain, not the keychain's own domain.
    PRMObject value = await(storage.getObjectForKey(key, "ZULTestStoredToken", std::nullopt), &error);
    EXPECT_TRUE(value.isNull()) << key;
    ASSERT_TRUE(error.has_value()) << key;
    EXPECT_EQ(error->domain(), ns::kCocoaErrorDomain) << key;
    EXPECT_EQ(error->code(), ns::kCoderReadCorruptError) << key;
  }
}

TEST_F(KeychainStorageTest, ResettingTheCacheSendsTheNextReadToTheKeychain) {
  ZULKeychainStorage storage(service_);
  await(storage.setObject(std::make_shared<StoredToken>("t"), "a", std::nullopt));
  await(storage.setObject(ns::Value("b"), "b", std::nullopt));
  KeychainCalls calls;
  await(storage.getObjectForKey("a", "ZULTestStoredToken", std::nullopt));
  await(storage.getObjectForKey("b", "NSString", std::nullopt));
  // Zero calls first, to show that both keys really were cached. Otherwise the two searches after
  // the reset would prove nothing.
  EXPECT_EQ(calls.count(), 0u);

  storage.resetInMemoryCache();
  EXPECT_EQ(tokenIn(await(storage.getObjectForKey("a", "ZULTestStoredToken", std::nullopt)))->token, "t");
  EXPECT_EQ(ZULKeychainStorage::objectFromValue(await(storage.getObjectForKey("b", "NSString", std::nullopt)))
                .value()
                ->stringValue(),
            "b");
  // One search for each key: the reset emptied the whole cache, not just the entry used last.
  EXPECT_EQ(calls.names(), (std::vector<std::string>{"copy", "copy"}));
}

TEST_F(KeychainStorageTest, TheCacheKeepsFiveRecentKeysByDefault) {
  ZULKeychainStorage storage(service_);
  // Six keys for a cache of five, each write awaited, so k0 is the oldest when k5 goes in and is
  // the one dropped.
  for (int i = 0; i < 6; ++i) await(storage.setObject(ns::Value(i), "k" + std::to_string(i), std::nullopt));
  KeychainCalls calls;
  // The five survivors are read before k0, because a read that misses fills the cache too and
  // would push one of them out.
  for (int i = 5; i >= 1; --i) await(storage.getObjectForKey("k" + std::to_string(i), "NSNumber", std::nullopt));
  EXPECT_EQ(calls.count(), 0u);
  PRMObject first = await(storage.getObjectForKey("k0", "NSNumber", std::nullopt));
  // The dropped key is still in the keychain, so eviction costs a search but loses no value.
  EXPECT_EQ(ZULKeychainStorage::objectFromValue(first).value()->integerValue(), 0);
  EXPECT_EQ(calls.names(), std::vector<std::string>{"copy"}) << "the oldest entry was let go";
}

TEST_F(KeychainStorageTest, WritesToOneKeyReachTheKeychainInCallOrder) {
  KeychainCalls calls;
  constexpr int kWrites = 20;
  std::vector<PRMPromise::Ptr> writes;
  {
    // Released at once: the writes under way still finish.
    ZULKeychainStorage writer(service_);
    // Nothing is awaited inside the loop, so all twenty writes can be under way together. Their
    // order has to come from the storage and not from the caller.
    for (int i = 0; i < kWrites; ++i) writes.push_back(writer.setObject(ns::Value(i), "counter", std::nullopt));
  }
  // Each write must have finished before the record is read, or the list could be short.
  for (auto& write : writes) ASSERT_FALSE(await(write).isError());

  std::vector<int64_t> order;
  // The first write adds the item and later ones update it. Both kinds record their data, so
  // decoding the list gives the values in the order the keychain received them, expected as 0 to
  // 19.
  for (const ns::Data& data : calls.written()) {
    ns::Error error;
    order.push_back(ZULSecureCoding::unarchivedObjectOfClass("NSNumber", data, &error).value()->integerValue());
  }
  std::vector<int64_t> expected;
  for (int i = 0; i < kWrites; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);

  // A new storage has no cached value, so the 19 it answers is what the keychain ended up with.
  ZULKeychainStorage storage(service_);
  PRMObject last = await(storage.getObjectForKey("counter", "NSNumber", std::nullopt));
  EXPECT_EQ(ZULKeychainStorage::objectFromValue(last).value()->integerValue(), kWrites - 1);
}

// Two threads write one key (or one writes while the other removes it) at
// the same moment, round after round: whichever the cache ends with, the
// keychain holds too, as a storage that reads it afresh finds.
TEST_F(KeychainStorageTest, ConcurrentWritesAndRemovalsLeaveTheKeychainAsTheCache) {
  // Shared with the case so that the cached value can be read directly after each round, with no
  // storage read that might refill it.
  auto cache = std::make_shared<ZULKeychainStorage::Cache>(5);
  ZULKeychainStorage storage(service_, cache);
  constexpr int kRounds = 400;
  auto describe = [](const std::optional<ns::KeyedArchiveObject>& object) {
    // An absent entry and a cached nil count as the same state, since a removal may be seen as
    // either on the two sides compared.
    return !object || object->isNil() ? std::string("(nil)") : object->value()->stringValue();
  };
  std::vector<std::string> disagreements;
  for (int round = 0; round < kRounds; ++round) {
    // Holds both threads in a spin until the second has arrived, so their calls start as close
    // together as possible. It is made anew for every round.
    std::atomic<int> ready{0};
    PRMPromise::Ptr calls[2];
    auto call = [&](int thread) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      std::string value = "round " + std::to_string(round) + " thread " + std::to_string(thread);
      // Even rounds race two writes; in odd rounds the second thread removes the key instead. Each
      // thread stores its promise in its own slot, so the array needs no lock.
      calls[thread] = thread == 1 && round % 2 ? storage.removeObjectForKey("k", std::nullopt)
                                               : storage.setObject(ns::Value(value), "k", std::nullopt);
    };
    std::thread first(call, 0), second(call, 1);
    first.join();
    // Both threads must be joined before the slots are read and before the locals they capture by
    // reference go away.
    second.join();
    for (const auto& promise : calls) ASSERT_FALSE(await(promise).isError());

    // Read after both promises have settled, when the cache and the keychain have both seen the
    // two calls.
    std::string cached = describe(cache->objectForKey("k"));
    // A new storage in every round, because one kept across rounds would answer from its own cache
    // instead of the keychain.
    ZULKeychainStorage reader(service_);
    std::string kept =
        describe(ZULKeychainStorage::objectFromValue(await(reader.getObjectForKey("k", "NSString", std::nullopt))));
    // Disagreements are collected rather than failed at once, so the message can say how many
    // rounds went wrong.
    if (cached != kept) disagreements.push_back(cached + " / keychain: " + kept);
  }
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " rounds, the first: cache: " << disagreements[0];
}

// A read that missed the cache answers what the keychain held, but leaves
// a write made meanwhile in the cache.
TEST_F(KeychainStorageTest, AReadThatMissedTheCacheDoesNotReplaceAWriteMadeMeanwhile) {
  ZULKeychainStorage storage(service_);
  ASSERT_FALSE(await(storage.setObject(ns::Value("old"), "k", std::nullopt)).isError());
  // Empties the cache so that the read below has to go on to the keychain, where it can be held.
  storage.resetInMemoryCache();
  // The read's keychain step waits until the write's cache step has run.
  dispatch::Semaphore writeCached(0);
  // The exchange lets exactly one search see true. The search that the write makes before storing
  // its value also comes through here and must not wait, or it would need a second signal.
  std::atomic<bool> firstRead{true};
  ZULKeychainItemFunctions waiting;
  waiting.copyMatching = [&](const ns::Dictionary& query, ns::Value* result) {
    if (firstRead.exchange(false)) writeCached.wait();
    return sec::copyMatching(query, result);
  };
  ZULKeychainUtilsSetFunctionsForTesting(waiting);
  // Asked before the write, so that its search is the one held back and its cache lookup comes
  // before the new value exists.
  auto read = storage.getObjectForKey("k", "NSString", std::nullopt);
  auto write = storage.setObject(ns::Value("new"), "k", std::nullopt);
  // Answered by the cache step that follows the write's.
  EXPECT_EQ(ZULKeychainStorage::objectFromValue(await(storage.getObjectForKey("k", "NSString", std::nullopt)))
                .value()
                ->stringValue(),
            "new");
  // Given only after "new" has been answered, which proves that the write's cache step is done
  // while the first read is still waiting.
  writeCached.signal();
  // The held read reports what the keychain contained when it searched, and the write had not
  // reached it yet.
  EXPECT_EQ(ZULKeychainStorage::objectFromValue(await(read)).value()->stringValue(), "old");
  ASSERT_FALSE(await(write).isError());
  // The waiting function refers to locals of this case, so it is replaced once both promises have
  // settled and before those locals end. Doing it before the counter is made also keeps it from
  // undoing the counter's wrappers.
  ZULKeychainUtilsSetFunctionsForTesting({});
  KeychainCalls calls;
  EXPECT_EQ(ZULKeychainStorage::objectFromValue(await(storage.getObjectForKey("k", "NSString", std::nullopt)))
                .value()
                ->stringValue(),
            "new");
  EXPECT_EQ(calls.count(), 0u) << "answered from the cache";
}

// A removal counts as a write: a read that missed the cache before it, and
// is answered by the keychain after it, does not put the removed value
// back into the cache.
TEST_F(KeychainStorageTest, AReadThatMissedTheCacheDoesNotBringBackAKeyRemovedMeanwhile) {
  ZULKeychainStorage storage(service_);
  ASSERT_FALSE(await(storage.setObject(ns::Value("old"), "k", std::nullopt)).isError());
  storage.resetInMemoryCache();
  // Leaves a second key in the cache as a probe. The removed key cannot serve, because reading it
  // would miss and end up behind the held search.
  ASSERT_FALSE(await(storage.setObject(ns::Value("other"), "o", std::nullopt)).isError());
  // The read's keychain step waits until the removal's cache step has run.
  dispatch::Semaphore removalCached(0);
  std::atomic<bool> firstRead{true};
  ZULKeychainItemFunctions waiting;
  waiting.copyMatching = [&](const ns::Dictionary& query, ns::Value* result) {
    // As before, one search alone is held, so later ones cannot block on a semaphore that is
    // signalled once.
    if (firstRead.exchange(false)) removalCached.wait();
    return sec::copyMatching(query, result);
  };
  ZULKeychainUtilsSetFunctionsForTesting(waiting);
  auto read = storage.getObjectForKey("k", "NSString", std::nullopt);
  auto removal = storage.removeObjectForKey("k", std::nullopt);
  // Answered from the cache, by a step queued after the removal's.
  EXPECT_EQ(ZULKeychainStorage::objectFromValue(await(storage.getObjectForKey("o", "NSString", std::nullopt)))
                .value()
                ->stringValue(),
            "other");
  // The probe's answer shows that the removal has passed the cache, so the held read now finishes
  // after it with the old value in hand.
  removalCached.signal();
  EXPECT_EQ(ZULKeychainStorage::objectFromValue(await(read)).value()->stringValue(), "old");
  ASSERT_FALSE(await(removal).isError());
  ZULKeychainUtilsSetFunctionsForTesting({});
  KeychainCalls calls;
  // Nil here and the single search below go together: had the old read refilled the cache, this
  // would answer "old" with no call at all.
  EXPECT_TRUE(ZULKeychainStorage::objectFromValue(await(storage.getObjectForKey("k", "NSString", std::nullopt))).isNil());
  EXPECT_EQ(calls.names(), std::vector<std::string>{"copy"}) << "asked of the keychain, not the cache";
}

TEST_F(KeychainStorageTest, TheItemIsAKeyedArchiveThatAPropertyListToolReads) {
  ZULKeychainStorage storage(service_);
  // The one write in these cases that names an access group, which the direct search below has to
  // name as well.
  await(storage.setObject(std::make_shared<StoredToken>("tok-1"), "fid", std::string("group.example")));

  ns::Value attributes;
  // Goes to the keychain directly and asks for attributes and data together, so the item is
  // checked as any other reader would find it.
  ASSERT_EQ(sec::copyMatching({{sec::kClass, sec::kClassGenericPassword},
                               {sec::kAttrService, service_},
                               {sec::kAttrAccount, "fid"},
                               {sec::kAttrAccessGroup, "group.example"},
                               {sec::kReturnAttributes, true},
                               {sec::kReturnData, true}},
                              &attributes),
            sec::kSuccess);
  const ns::Dictionary& item = *attributes.asDictionary();
  // Reading after the first unlock lets work in the background use the item, and the class ties it
  // to this device.
  EXPECT_EQ(item.find(sec::kAttrAccessible)->stringValue(), sec::kAccessibleAfterFirstUnlockThisDeviceOnly);

  ns::testing::TempDir dir;
  // The stored bytes go to a file unchanged, so the outside tool judges exactly what the keychain
  // holds.
  ns::testing::writeBytes(dir.file("item.bplist"), *item.find(sec::kValueData)->asData());
  int status = -1;
  std::string xml = ns::testing::runCommand(
      "plistutil -i '" + dir.file("item.bplist") + "' -o - -f xml 2>&1", &status);
  ASSERT_EQ(status, 0) << xml;
  for (const char* expected : {"<key>$archiver</key>", "<string>NSKeyedArchiver</string>", "<key>$top</key>",
                               "<key>root</key>", "<string>ZULTestStoredToken</string>", "<string>tok-1</string>"}) {
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << " in\n" << xml;
  }
}

// ZULKeychainUtils over keychain functions that answer the statuses of the
// table (the data of a successful search is "stored" unless the row says
// the search returned nothing).
TEST(KeychainUtilsTest, EachStatusBecomesAnAnswerOrAnError) {
  // Setting with and without an error argument are separate calls because the null pointer changes
  // the path, not just the report.
  enum class Call { Get, Set, SetWithoutError, Remove };
  struct Case {
    const char* what;
    Call call;
    sec::Status copyStatus = sec::kSuccess;
    bool copyReturnsData = true;
    sec::Status writeStatus = sec::kSuccess;  // add, update or delete
    bool expectedOk;                          // data read, item set or removed
    std::string expectedReason;               // "" for no error
    std::vector<std::string> expectedCalls;
  };
  // A set always searches first: found leads to an update, not found to an add. With an error
  // argument, any other status ends the call there, so -25308 gives just "copy". Without one, the
  // same status goes on to "add" and the call succeeds. A removal that finds nothing counts as
  // done, while a read that finds nothing is no data and no error.
  const std::vector<Case> cases = {
      {"read", Call::Get, sec::kSuccess, true, 0, true, "", {"copy"}},
      {"read nothing found", Call::Get, sec::kItemNotFound, false, 0, false, "", {"copy"}},
      {"read success without data", Call::Get, sec::kSuccess, false, 0, false, "SecItemCopyMatching (0)", {"copy"}},
      {"read unavailable", Call::Get, sec::kNotAvailable, false, 0, false, "SecItemCopyMatching (-25291)", {"copy"}},
      {"add", Call::Set, sec::kItemNotFound, false, sec::kSuccess, true, "", {"copy", "add"}},
      {"add duplicate", Call::Set, sec::kItemNotFound, false, sec::kDuplicateItem, false, "SecItemAdd (-25299)",
       {"copy", "add"}},
      {"update", Call::Set, sec::kSuccess, true, sec::kSuccess, true, "", {"copy", "update"}},
      {"update vanished", Call::Set, sec::kSuccess, true, sec::kItemNotFound, false, "SecItemUpdate (-25300)",
       {"copy", "update"}},
      {"read before write fails", Call::Set, sec::kInteractionNotAllowed, false, sec::kSuccess, false,
       "SecItemCopyMatching (-25308)", {"copy"}},
      {"read before write fails, error not asked", Call::SetWithoutError, sec::kInteractionNotAllowed, false,
       sec::kSuccess, true, "", {"copy", "add"}},
      {"remove", Call::Remove, 0, false, sec::kSuccess, true, "", {"remove"}},
      {"remove missing", Call::Remove, 0, false, sec::kItemNotFound, true, "", {"remove"}},
      {"remove unavailable", Call::Remove, 0, false, sec::kNotAvailable, false, "SecItemDelete (-25291)", {"remove"}},
  };
  const ns::Data stored = {'d', 'a', 't', 'a'};
  const ns::Dictionary query = {{sec::kClass, sec::kClassGenericPassword}, {sec::kAttrAccount, "a"}};
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    std::vector<ns::Dictionary> queries;
    ZULKeychainItemFunctions fake;
    // These functions capture locals of one loop round by reference, so they are taken out again
    // before the round ends.
    fake.copyMatching = [&](const ns::Dictionary& q, ns::Value* result) {
      calls.push_back("copy");
      queries.push_back(q);
      // The result is left untouched for the row where the search succeeds without data. That row
      // expects an error whose reason carries status 0.
      if (c.copyStatus == sec::kSuccess && c.copyReturnsData) *result = stored;
      return c.copyStatus;
    };
    fake.add = [&](const ns::Dictionary& attributes) {
      calls.push_back("add");
      // An add carries its attributes where the others carry a query; they are kept in the same
      // list so that the flag check below covers them too.
      queries.push_back(attributes);
      return c.writeStatus;
    };
    fake.update = [&](const ns::Dictionary& q, const ns::Dictionary&) {
      calls.push_back("update");
      queries.push_back(q);
      return c.writeStatus;
    };
    fake.remove = [&](const ns::Dictionary& q) {
      calls.push_back("remove");
      queries.push_back(q);
      return c.writeStatus;
    };
    ZULKeychainUtilsSetFunctionsForTesting(fake);

    // A stale error from an earlier call must not survive a success.
    std::optional<ns::Error> error = ns::Error("stale", 1);
    bool ok = false;
    switch (c.call) {
      case Call::Get: {
        auto data = ZULKeychainUtils::getItemWithQuery(query, &error);
        ok = data.has_value();
        if (ok) {
          EXPECT_EQ(*data, stored) << c.what;
        }
        break;
      }
      case Call::Set:
        ok = ZULKeychainUtils::setItem(stored, query, &error);
        break;
      case Call::SetWithoutError:
        ok = ZULKeychainUtils::setItem(stored, query, nullptr);
        // This call was never given the error, so the stale one is cleared by hand to let the
        // shared check below apply to every row.
        error.reset();
        break;
      case Call::Remove:
        ok = ZULKeychainUtils::removeItemWithQuery(query, &error);
        break;
    }
    ZULKeychainUtilsSetFunctionsForTesting({});

    EXPECT_EQ(ok, c.expectedOk) << c.what;
    EXPECT_EQ(calls, c.expectedCalls) << c.what;
    if (c.expectedReason.empty()) {
      EXPECT_FALSE(error.has_value()) << c.what;
    } else if (!error) {
      // Reported without reading the error, since dereferencing an empty optional would be
      // undefined.
      ADD_FAILURE() << c.what << ": no error";
    } else {
      // Compared with the literal text and not the constant, so a change to the domain that
      // callers see fails here.
      EXPECT_EQ(error->domain(), "com.zul.keychain.ErrorDomain") << c.what;
      // The code is 0 for each failure; the function and its status are told apart by the reason
      // text alone.
      EXPECT_EQ(error->code(), 0) << c.what;
      const ns::Value* reason = error->userInfo().find(ns::kLocalizedFailureReasonErrorKey);
      EXPECT_EQ(reason ? reason->stringValue() : "", c.expectedReason) << c.what;
    }
    for (const auto& q : queries) {
      // The query handed in does not contain this flag, so finding it shows that ZULKeychainUtils
      // adds it on the way, for every kind of call.
      const ns::Value* flag = q.find(sec::kUseDataProtectionKeychain);
      EXPECT_TRUE(flag && flag->boolValue()) << c.what << ": every call asks for the data-protection keychain";
    }
  }
}

}  // namespace
