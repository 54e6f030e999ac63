// In-app purchases through the engine on the real database, with products
// described by the store catalogue of the device directory: the "_iap"
// parameters read back with sqlite3 and protoc, one product request per
// batch answered (on the virtual clock) before the event, the bounded
// product cache, a failed request reporting what is cached and leaving the
// rest to a later delivery, and a purchase made through the payment queue
// ending in the event and the currency's lifetime value.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "Libraries/Measurement/Core/tests/BundleTestSupport.h"
#include "Libraries/Measurement/Core/tests/EngineTestSupport.h"
#include "Libraries/Measurement/Reporters/MSRInAppPurchaseProductCache.h"
#include "Libraries/Measurement/Reporters/MSRInAppPurchaseTransactionReporter.h"
#include "Platform/StoreKit/PaymentQueue.h"
#include "Platform/StoreKit/ProductsRequest.h"

namespace {

using namespace msr_testing;
using Params = std::map<std::string, std::string>;

// Feeds purchases to the reporter, either as queue transactions or as a ready product, and
// compares what reaches the database. The product cache is shared by the whole process, so it is
// emptied before and after each test; otherwise a product learned in one test would spare the next
// its store request. A test writes the catalogue before it delivers, since the store answers from
// that file. Delivery finishes asynchronously, so tests wait on a condition before they check rows
// and log counts.
class MSRInAppPurchaseTransactionReporterTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MSRInAppPurchaseProductCache::sharedInstance()->removeAllForTesting();
    startEngine();
  }
  void TearDown() override {
    MSRInAppPurchaseProductCache::sharedInstance()->removeAllForTesting();
    EngineTest::TearDown();
  }

  // Replaces the whole catalogue, so a test can change the store's answers between two deliveries.
  // The directory is made first because ofstream does not create one.
  void writeCatalog(const std::string& json) {
    std::filesystem::create_directories(device_.path("StoreKit"));
    std::ofstream(sk::ProductsRequest::catalogPath()) << json;
  }
  // The identifier is what duplicates are recognised by, and its MD5 is the stored fingerprint, so
  // tests give each new purchase its own. Tests that need another state overwrite it afterwards.
  static std::shared_ptr<sk::PaymentTransaction> purchased(const std::string& product, const std::string& id,
                                                           int64_t quantity = 1) {
    auto transaction = std::make_shared<sk::PaymentTransaction>();
    transaction->transactionState = sk::PaymentTransactionState::Purchased;
    transaction->payment = sk::Payment{product, quantity};
    transaction->transactionIdentifier = id;
    return transaction;
  }
  // The transactions as the payment-queue observer hands them on.
  void deliver(const sk::PaymentTransactionList& transactions) {
    MSRAnalytics::paymentQueueUpdatedTransactions(transactions);
  }
  // Runs the main loop until the condition holds or the limit of 60 is reached, letting pending
  // analytics work finish before each check. The flush comes on a timeout too; the result tells
  // the caller which it was.
  bool until(const std::function<bool()>& done) {
    bool reached = dispatch::RunLoop::main().runUntil(
        [&] {
          MSRAnalyticsWaitForTesting();
          return done();
        },
        60);
    flush();
    return reached;
  }
  // -1 while the database is busy (sqlite3 then prints its error).
  static int64_t iapCount() {
    std::string count = query("SELECT count(*) FROM raw_events WHERE name = '_iap'");
    // Looking at the first character keeps stoll from throwing on an error text. No test waits for
    // -1, so a busy database just means another round of polling.
    return count.empty() || !std::isdigit(static_cast<unsigned char>(count[0])) ? -1 : std::stoll(count);
  }
  // The stored "_iap" events' parameters, oldest first.
  static std::vector<Params> storedPurchases() {
    std::vector<Params> out;
    for (const std::string& text : decodedEventsNamed("_iap")) {
      // The decoded text is the inside of one event, so it is wrapped in an events block to make a
      // bundle the parser accepts.
      out.push_back(parseBundleText("events {\n" + text + "}\n").events.at(0).params);
    }
    return out;
  }
  static std::string fingerprintsOf(std::vector<std::string> ids) {
    std::string out;
    // Sorted by hash and not by identifier, to match the ORDER BY of storedFingerprints; the two
    // orders generally differ.
    std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return msr_MD5String(a).value_or("") < msr_MD5String(b).value_or(""); });
    for (const auto& id : ids) out += (out.empty() ? "" : "\n") + msr_MD5String(id).value_or("");
    return out;
  }
  static std::string storedFingerprints() {
    return query("SELECT fingerprint FROM purchase_transactions ORDER BY fingerprint");
  }
};

// The price is parsed from text to stay an exact decimal, and the locale decides the currency:
// en_US gives USD, while plain "en" gives none and the purchase is refused.
std::shared_ptr<const sk::Product> product(const std::string& id, const std::string& price, const std::string& locale,
                                           std::optional<std::string> title = std::nullopt) {
  auto made = std::make_shared<sk::Product>();
  made->productIdentifier = id;
  made->price = ns::DecimalNumber::fromString(price);
  made->priceLocale = ns::Locale(locale);
  made->localizedTitle = std::move(title);
  return made;
}

TEST_F(MSRInAppPurchaseTransactionReporterTest, APurchaseCarriesItsPricesInMicros) {
  struct Case {
    const char* what;
    std::shared_ptr<const sk::Product> product;
    int64_t quantity;
    // Nullopt means the purchase must store nothing.
    std::optional<Params> logged;
  } cases[] = {
      {"one at 0.99",
       product("coins", "0.99", "en_US", "Coins"),
       1,
       Params{{"_c", "1"},
              {"_o", "\"auto\""},
              {"product_id", "\"coins\""},
              {"product_name", "\"Coins\""},
              {"price", "990000"},
              {"value", "990000"},
              {"quantity", "1"},
              {"currency", "\"USD\""}}},
      {"three at 0.99, no title",
       product("coins", "0.99", "de_DE"),
       3,
       Params{{"_c", "1"},
              {"_o", "\"auto\""},
              {"product_id", "\"coins\""},
              {"price", "990000"},
              {"value", "2970000"},
              {"quantity", "3"},
              {"currency", "\"EUR\""}}},
      {"0.1 exactly, as a decimal", product("gems", "0.1", "en_GB"), 7,
       Params{{"_c", "1"},
              {"_o", "\"auto\""},
              {"product_id", "\"gems\""},
              {"price", "100000"},
              {"value", "700000"},
              {"quantity", "7"},
              {"currency", "\"GBP\""}}},
      {"quantity 0", product("coins", "0.99", "en_US"), 0, std::nullopt},
      {"a locale without a currency", product("coins", "0.99", "en"), 1, std::nullopt},
      {"a price past int64 in micros", product("coins", "1e20", "en_US"), 1, std::nullopt},
      {"no product", nullptr, 1, std::nullopt},
      {"no product identifier", product("", "0.99", "en_US"), 1, std::nullopt},
  };
  // Grows with each accepted case and is compared whole, so a refused case must leave the earlier
  // events untouched and add none. Price is per unit and value is price times quantity: 0.99 is
  // 990000 micros, and three of them 2970000.
  std::vector<Params> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MSRInAppPurchaseTransactionReporter::sharedInstance()->reportTransactionWithProduct(c.product, c.quantity, "1",
                                                                                        std::nullopt, std::nullopt);
    flush();
    if (c.logged) expected.push_back(*c.logged);
    EXPECT_EQ(storedPurchases(), expected);
  }
  // Five cases are refused, yet each of these two codes is logged just once.
  EXPECT_EQ(countOf(40026), 1);
  EXPECT_EQ(countOf(40027), 1);
}

TEST_F(MSRInAppPurchaseTransactionReporterTest, OneRequestForTheMissingProductsAndTheEventsAfterTheReply) {
  writeCatalog(R"({"delay": 5, "products": [
      {"identifier": "coins", "price": "0.99", "locale": "en_US", "title": "Coins"},
      {"identifier": "gems", "price": "4.99", "locale": "en_US"}]})");
  // The counter is static and may include requests from earlier tests, so checks are made against
  // this starting value.
  const size_t requests = sk::ProductsRequest::startedRequestCount();
  // Restored and failed transactions must yield no event: of the five delivered, only the first
  // two are reported.
  auto restored = purchased("gems", "300000000000003");
  restored->transactionState = sk::PaymentTransactionState::Restored;
  auto failed = purchased("gems", "300000000000004");
  failed->transactionState = sk::PaymentTransactionState::Failed;
  deliver({purchased("coins", "300000000000001"), purchased("gems", "300000000000002", 2), restored, failed,
           purchased("unknown", "300000000000005")});
  // The request must have started before the clock moves. Advancing earlier could use up the 5
  // seconds before the delayed reply is scheduled, and the reply would then never come due.
  ASSERT_TRUE(until([&] { return sk::ProductsRequest::startedRequestCount() == requests + 1; }));
  EXPECT_EQ(iapCount(), 0) << "the store has not answered yet";
  ns::Clock::advance(5);
  ASSERT_TRUE(until([&] { return iapCount() == 2; }));
  EXPECT_EQ(sk::ProductsRequest::startedRequestCount(), requests + 1) << "one request for the batch";
  EXPECT_EQ(countOf(40026), 1) << "the invalid product";
  auto stored = storedPurchases();
  std::set<std::string> values;
  // Collected in a set because the order of the two events is not part of the check. Two gems at
  // 4.99 make 9980000.
  for (auto& p : stored) values.insert(p["product_id"] + "=" + p["value"]);
  EXPECT_EQ(values, (std::set<std::string>{"\"coins\"=990000", "\"gems\"=9980000"}));
  // Cached now: the next purchase of both asks nothing of the store.
  deliver({purchased("coins", "300000000000006"), purchased("gems", "300000000000007")});
  ASSERT_TRUE(until([&] { return iapCount() == 4; }));
  EXPECT_EQ(sk::ProductsRequest::startedRequestCount(), requests + 1);
  EXPECT_EQ(countOf(21027), 0);
}

TEST_F(MSRInAppPurchaseTransactionReporterTest, AFailedRequestReportsTheCachedAndLeavesTheRestForLater) {
  writeCatalog(R"({"products": [{"identifier": "coins", "price": "0.99", "locale": "en_US"},
                                {"identifier": "gems", "price": "4.99", "locale": "en_US"}]})");
  // Puts coins in the cache, so the next batch needs the store for gems alone.
  deliver({purchased("coins", "400000000000001")});
  ASSERT_TRUE(until([&] { return iapCount() == 1; }));
  // Gems stay listed, so it is the failure, not an unknown product, that holds their purchase
  // back.
  writeCatalog(R"({"fail": true, "products": [{"identifier": "gems", "price": "4.99", "locale": "en_US"}]})");
  deliver({purchased("coins", "400000000000002"), purchased("gems", "400000000000003")});
  ASSERT_TRUE(until([&] { return countOf(21027) == 1 && iapCount() == 2; }));
  EXPECT_EQ(storedPurchases().back()["product_id"], "\"coins\"");
  // The fingerprint of the gems purchase must be gone, or its redelivery below would be dropped as
  // a duplicate.
  EXPECT_EQ(storedFingerprints(), fingerprintsOf({"400000000000001", "400000000000002"}))
      << "the unreported purchase is no longer known";
  // The store answers again: the same transactions delivered again report
  // the one left over, and the other is a duplicate.
  writeCatalog(R"({"products": [{"identifier": "gems", "price": "4.99", "locale": "en_US"}]})");
  deliver({purchased("coins", "400000000000002"), purchased("gems", "400000000000003")});
  ASSERT_TRUE(until([&] { return iapCount() == 3; }));
  EXPECT_EQ(storedPurchases().back()["product_id"], "\"gems\"");
  EXPECT_EQ(countOf(23141), 1);
  EXPECT_EQ(storedFingerprints(), fingerprintsOf({"400000000000001", "400000000000002", "400000000000003"}));
}

TEST_F(MSRInAppPurchaseTransactionReporterTest, AReplyThatFillsTheCacheIsAllThatStays) {
  auto cache = MSRInAppPurchaseProductCache::sharedInstance();
  writeCatalog(R"({"products": [{"identifier": "kept", "price": "1", "locale": "en_US"},
                                {"identifier": "early", "price": "1", "locale": "en_US"}]})");
  // Asks the cache and blocks until the reply, which arrives on another queue. The count is
  // written before the atomic flag is set, so it is complete once the flag is seen. Invalid
  // identifiers count as answered too.
  auto ask = [&](const std::set<std::string>& ids) {
    std::atomic<bool> answered{false};
    size_t replied = 0;
    cache->requestProductsWithProductIdentifiers(
        ids, dispatch::Queue::global(),
        [&](const MSRProductMap& products, const std::set<std::string>& invalid, const std::optional<ns::Error>&) {
          replied = products.size() + invalid.size();
          answered = true;
        });
    EXPECT_TRUE(dispatch::RunLoop::main().runUntil([&] { return answered.load(); }, 60));
    return replied;
  };
  // Only "early" and "kept" are in the catalogue; the filler identifiers come back invalid but
  // still take cache entries. That gives 60 and then 40, exactly 100 together.
  std::set<std::string> first{"early"}, second{"kept"};
  for (int i = 0; i < 59; ++i) first.insert("a" + std::to_string(i));
  for (int i = 0; i < 39; ++i) second.insert("b" + std::to_string(i));
  EXPECT_EQ(ask(first), 60u);
  EXPECT_EQ(ask(second), 40u) << "the reply alone, not the cache";
  EXPECT_EQ(cache->entryCountForTesting(), 100u) << "100 entries stay whole";
  EXPECT_NE(cache->cachedProductForProductIdentifier("early"), nullptr);
  // This one is unknown to the store as well, yet as entry 101 it pushes out both real products.
  std::set<std::string> third{"c"};
  EXPECT_EQ(ask(third), 1u);
  EXPECT_EQ(cache->entryCountForTesting(), 1u) << "101 entries: only the last reply stays";
  EXPECT_EQ(cache->cachedProductForProductIdentifier("early"), nullptr);
  EXPECT_EQ(cache->cachedProductForProductIdentifier("kept"), nullptr);
}

TEST_F(MSRInAppPurchaseTransactionReporterTest, APurchaseThroughThePaymentQueueIsReportedOnceAndCounted) {
  writeCatalog(R"({"products": [{"identifier": "pro", "price": "2.49", "locale": "fr_FR", "title": "Pro"}]})");
  auto observer = MSRAnalytics::sharedInstance();
  // The observer has to be registered before the purchase, since the queue is its only route to
  // the reporter here.
  sk::PaymentQueue::defaultQueue().addTransactionObserver(observer);
  auto transaction = sk::PaymentQueue::defaultQueue().purchase("pro", 2);
  ASSERT_TRUE(until([&] { return iapCount() == 1; }));
  EXPECT_EQ(storedPurchases().at(0), (Params{{"_c", "1"},
              {"_o", "\"auto\""},
                                             {"product_id", "\"pro\""},
                                             {"product_name", "\"Pro\""},
                                             {"price", "2490000"},
                                             {"value", "4980000"},
                                             {"quantity", "2"},
                                             {"currency", "\"EUR\""}}));
  // An underscore matches any character in LIKE, so it is escaped to match the literal prefix. The
  // total equals the event's value, 2 times 2490000.
  EXPECT_EQ(query("SELECT name, origin, value FROM user_attributes WHERE name LIKE '!_ltv!_%' ESCAPE '!'"),
            "_ltv_EUR|auto|4980000");
  EXPECT_EQ(storedFingerprints(), fingerprintsOf({*transaction->transactionIdentifier}));
  sk::PaymentQueue::defaultQueue().deliverTransactions({transaction});
  // Waits for the duplicate to be logged first; the event count is already 1 and would pass before
  // the redelivery was handled.
  ASSERT_TRUE(until([&] { return countOf(23141) == 1; }));
  EXPECT_EQ(iapCount(), 1);
  // A second count of the same purchase would make this 9960000.
  EXPECT_EQ(query("SELECT value FROM user_attributes WHERE name = '_ltv_EUR'"), "4980000");
  // The default queue outlives the test, so the observer is taken off again to keep it out of
  // later ones.
  sk::PaymentQueue::defaultQueue().removeTransactionObserver(observer.get());
}

}  // namespace
