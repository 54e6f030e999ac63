// The kit's store against a real HTTPS server on 127.0.0.1 that the device
// knows as the store's lookup host: what is asked, what is cached, what a
// failure delivers; and the product page inside the app.
#include <gtest/gtest.h>

#include <filesystem>

#include "Libraries/AppSupportKit/TXAppStore.h"
#include "Libraries/AppSupportKit/TXCache.h"
#include "Libraries/AppSupportKit/TXConfig.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Network/OfflineDevice.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using net::testing::Answer;

// In seconds, the unit the clock is advanced by: 6 * kDay moves it on by 518400.
constexpr double kDay = 86400;

// What one completion delivered, kept so that a test can check it after the wait.
struct Lookup {
  bool finished = false;
  // True when the completion ran before loadAppIds returned, as it does for an answer from the
  // cache or when there is nothing to ask.
  bool withinCall = false;
  TXAppStore::Records records;
  std::optional<ns::Error> error;

  // Numbers and strings both come out as text, so the number 11 and the string "11" compare alike.
  // A record without a track id gives "?", which keeps one item per record and makes the
  // comparison fail visibly.
  std::vector<std::string> trackIds() const {
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.find("trackId") ? r.find("trackId")->stringValue() : "?");
    return ids;
  }
};

// Brings the store and the loopback server together: the store asks its usual host, the device
// sends that to the server's port and accepts its certificate. A test seeds the cache, sets the
// route, calls load() and then compares the records with the requests the server saw.
class TXAppStoreTest : public ui::testing::InterfaceTest {
 protected:
  TXAppStoreTest() {
    // The server is a member, so it is already built when this body runs and its port and
    // authority can be read.
    EXPECT_TRUE(net::mapHostToLoopback(TXAppStore::kLookupHost, server_.port()));
    EXPECT_TRUE(net::trustCertificateAuthority("lookup", server_.authorityPEM()));
    // Configuration and UI manager are shared by the whole process. They are reset here and again
    // in the destructor, so that a token or a page from one test does not reach the next.
    TXConfig::sharedInstance().reset();
    TXUIManager::sharedInstance().reset();
  }
  ~TXAppStoreTest() override {
    TXUIManager::sharedInstance().reset();
    TXConfig::sharedInstance().reset();
  }

  // Looks the ids up and waits for the completion.
  static Lookup load(const std::vector<std::string>& ids, int64_t days) {
    auto lookup = std::make_shared<Lookup>();
    // Still false while loadAppIds is running, so a completion that comes during the call records
    // withinCall as true. It turns true only once the call is back.
    bool returned = false;
    TXAppStore::sharedInstance().loadAppIds(ids, days, [lookup, &returned](TXAppStore::Records records,
                                                                           std::optional<ns::Error> error) {
      lookup->finished = true;
      lookup->withinCall = !returned;
      lookup->records = std::move(records);
      lookup->error = std::move(error);
    });
    returned = true;
    // The bound turns a completion that never comes into a failed expectation instead of a hang.
    EXPECT_TRUE(dispatch::RunLoop::main().runUntil([lookup] { return lookup->finished; }, 20));
    return *lookup;
  }
  // The track id is pasted in without quotes: "22" becomes a JSON number, while a caller passing
  // "\"44\"" gets a JSON string.
  static std::string app(const std::string& trackId, const std::string& kind = "software") {
    return R"({"kind": ")" + kind + R"(", "trackId": )" + trackId + R"(, "trackName": "App"})";
  }
  // The count is taken from the list, so the two agree. Two records give "resultCount": 2 and a
  // comma between them.
  static std::string results(const std::vector<std::string>& records) {
    std::string joined;
    for (const auto& r : records) joined += (joined.empty() ? "" : ", ") + r;
    return R"({"resultCount": )" + std::to_string(records.size()) + R"(, "results": [)" + joined + "]}";
  }
  // Writes an entry under the key the store itself looks up, dated by the clock at this moment; a
  // test ages it by advancing the clock afterwards. The id must be a number, since std::stoll
  // throws on other text.
  static void cache(const std::string& id) {
    ns::Dictionary record{{"kind", ns::Value("software")}, {"trackId", ns::Value(std::stoll(id))}};
    // A failed ASSERT leaves this helper only; the calling test runs on.
    ASSERT_TRUE(TXCache::storeItemsToCache(ns::KeyedArchiveObject(ns::Value(record)), TXAppStore::infoKey(id)));
  }
  // The kit's lookups, without the rating scheduler's own store checks.
  std::vector<std::string> lookups() const {
    std::vector<std::string> targets;
    // The path is compared without its query, but the whole target is kept, so that tests can
    // check the parameters.
    for (const auto& r : server_.requests())
      if (r.path() == "/lookup") targets.push_back(r.target);
    return targets;
  }
  // Asks for no date, so an entry counts however old it is.
  static bool cached(const std::string& id) {
    return !TXCache::restoreItemsFromCache(TXAppStore::infoKey(id)).isNil();
  }

  net::testing::LoopbackHTTPServer server_{{.tls = true, .names = {TXAppStore::kLookupHost}}};
};

TEST_F(TXAppStoreTest, FreshCacheAnswersWithinTheCallWithoutARequest) {
  // Stored in the reverse of the order asked, so an answer in the order of storing would show.
  cache("22");
  cache("11");
  Lookup lookup = load({"11", "22"}, 7);
  EXPECT_TRUE(lookup.withinCall);
  EXPECT_EQ(lookup.trackIds(), (std::vector<std::string>{"11", "22"})) << "in the order asked";
  EXPECT_FALSE(lookup.error);
  EXPECT_EQ(lookups().size(), 0u);

  // No usable ids: nothing to ask.
  lookup = load({}, 7);
  EXPECT_TRUE(lookup.withinCall);
  EXPECT_TRUE(lookup.records.empty());
  EXPECT_FALSE(lookup.error);
  EXPECT_EQ(lookups().size(), 0u);
}

// One id without an entry sends the whole list, the cached 11 included, and the records then come
// from the answer instead of the cache.
TEST_F(TXAppStoreTest, OneMissingIdAsksOnceForAllAndCachesOnlySoftware) {
  cache("11");
  // The answer differs from the request on purpose: another order, an ebook among the software,
  // and a track id that is a string.
  server_.route("/lookup", Answer{.body = results({app("22"), app("33", "ebook"), app("11"), app("\"44\"")})});
  Lookup lookup = load({"11", "22", "33", "44"}, 7);
  EXPECT_FALSE(lookup.withinCall);
  EXPECT_FALSE(lookup.error);
  EXPECT_EQ(lookup.trackIds(), (std::vector<std::string>{"22", "11", "44"})) << "in the service's order";
  ASSERT_EQ(lookups().size(), 1u);
  // The ids keep the order asked, joined by commas in a single request. Country and language
  // follow the device's locale.
  EXPECT_EQ(lookups()[0], "/lookup?country=US&lang=en&id=11,22,33,44");
  EXPECT_TRUE(cached("22"));
  EXPECT_TRUE(cached("44")) << "a string track id is cached as is";
  EXPECT_FALSE(cached("33")) << "only software";
}

// The entry's age decides, and a lookup that succeeds starts it again: written on day 0, still
// fresh on day 6, stale on day 8, then written anew.
TEST_F(TXAppStoreTest, StaleEntriesAndAnAgeOfZeroAsk) {
  server_.route("/lookup", Answer{.body = results({app("11")})});
  cache("11");
  // Age 0: fresh only when stored later than the call itself.
  EXPECT_FALSE(load({"11"}, 0).withinCall);
  EXPECT_EQ(lookups().size(), 1u);
  // The lookup just made rewrote the entry, so it is 6 days old after this, within the 7 allowed.
  ns::Clock::advance(6 * kDay);
  EXPECT_TRUE(load({"11"}, 7).withinCall) << "stored 6 days ago";
  // 6 + 2 makes 8 days since the entry was written. Being read on day 6 did not date it afresh;
  // otherwise it would be 2 days old here and still good.
  ns::Clock::advance(2 * kDay);
  EXPECT_FALSE(load({"11"}, 7).withinCall) << "stored 8 days ago";
  EXPECT_EQ(lookups().size(), 2u);
  EXPECT_TRUE(load({"11"}, 7).withinCall) << "the lookup rewrote the entry";
}

TEST_F(TXAppStoreTest, FailuresDeliverCachedRecordsOfAnyAgeWithTheError) {
  cache("11");
  // Far past the 7 days passed to load(), so a delivered 11 shows that the fallback does not look
  // at age.
  ns::Clock::advance(30 * kDay);
  struct Case {
    const char* name;
    Answer answer;
    std::string domain;
    int64_t code;
  };
  // The server error carries a well-formed record for 22, which must not be delivered. Bodies that
  // parse but have the wrong shape fail with the response's own status, hence a code of 200 in an
  // error.
  const std::vector<Case> cases = {
      {"offline", {.body = std::string(100, ' '), .cut = Answer::Cut::Close, .cutAfter = 0}, net::kURLErrorDomain, 0},
      {"server error", {.status = 500, .body = results({app("22")})}, "HTTPResponseErrorDomain", 500},
      {"not found", {.status = 404}, "HTTPResponseErrorDomain", 404},
      {"not JSON", {.body = "<html>busy</html>"}, ns::kCocoaErrorDomain, ns::kJsonReadCorruptError},
      {"not an object", {.body = "[1, 2]"}, "HTTPResponseErrorDomain", 200},
      {"no results", {.body = R"({"resultCount": 1})"}, "HTTPResponseErrorDomain", 200},
      {"results not a list", {.body = R"({"resultCount": 1, "results": {"trackId": 22}})"}, "HTTPResponseErrorDomain", 200},
      // Past what a lookup can be: refused at its declared length, or cut.
      {"declares a gigabyte",
       {.headers = {{"Content-Length", "1073741824"}}, .body = std::string(64 * 1024, ' '), .endless = true},
       net::kURLErrorDomain, net::kURLErrorDataLengthExceedsMaximum},
      {"endless chunks", {.body = std::string(64 * 1024, ' '), .chunked = true, .endless = true},
       net::kURLErrorDomain, net::kURLErrorDataLengthExceedsMaximum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/lookup", c.answer);
    // 22 has no entry in any round, so each case has to ask the server again.
    Lookup lookup = load({"11", "22"}, 7);
    EXPECT_EQ(lookup.trackIds(), std::vector<std::string>{"11"}) << "the stale record, and no other";
    ASSERT_TRUE(lookup.error);
    EXPECT_EQ(lookup.error->domain(), c.domain);
    // A code of 0 in the table, as for "offline", leaves the code unchecked; the domain still has
    // to match.
    if (c.code) {
      EXPECT_EQ(lookup.error->code(), c.code);
    }
    // This also keeps the cases apart: an entry for 22 left by one would turn up in the fallback
    // of the next.
    EXPECT_FALSE(cached("22"));
  }
}

TEST_F(TXAppStoreTest, LanguageLosesItsRegionAndOnlyDigitIdsReachTheQueryOrAFile) {
  auto facts = ns::Device::current().facts();
  // Both query parameters come from this one identifier: BR becomes the country and pt the
  // language.
  facts.localeIdentifier = "pt_BR";
  ns::Device::current().setFacts(facts);
  // Two of the ids the service sends back contain path separators, and a record's id would become
  // part of a file name.
  server_.route("/lookup", Answer{.body = results({app("12"), app("\"../../escaped\""), app("\"7/8\"")})});
  // Of these six only "12" consists of digits alone. The trailing space in "12 " and the sign in
  // "-3" are enough to drop them.
  Lookup lookup = load({"../../Library/x", "12", "1/2", "12 ", "-3", ""}, 7);
  ASSERT_EQ(lookups().size(), 1u);
  EXPECT_EQ(lookups()[0], "/lookup?country=BR&lang=pt&id=12");
  EXPECT_EQ(lookup.trackIds(), (std::vector<std::string>{"12", "../../escaped", "7/8"})) << "delivered, not cached";
  EXPECT_EQ(*ns::FileManager::defaultManager().contentsOfDirectory(TXCache::cacheDirectory()),
            std::vector<std::string>{"12-info"});
  // Seen from the TXCache folder, "../../escaped-info" would land in the parent of the caches
  // folder, and a single step up in the caches folder itself. Both places are checked.
  std::string caches = ns::FileManager::defaultManager().cachesDirectory().path();
  EXPECT_FALSE(std::filesystem::exists(caches + "/escaped-info"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(caches).parent_path() / "escaped-info"));

  // Only unusable ids: nothing is asked.
  lookup = load({"abc", "../x"}, 7);
  EXPECT_TRUE(lookup.withinCall);
  EXPECT_TRUE(lookup.records.empty());
  // Still the one request from the first load; the second added none.
  EXPECT_EQ(lookups().size(), 1u);
}

TEST_F(TXAppStoreTest, StoreAddressCarriesTheTokenOnlyWhenThereIsOne) {
  const std::string page = "https://apps.store.example/app/id1189?mt=8&ls=1&ct=email-sign";
  const auto& store = TXAppStore::sharedInstance();
  EXPECT_EQ(store.appStoreURLForAppID("1189"), page);
  // An empty token counts as none, so the address gets no bare "&at=".
  TXConfig::sharedInstance().setValue("app", "affiliateToken", ns::Value(""));
  EXPECT_EQ(store.appStoreURLForAppID("1189"), page);
  // The token contains characters that separate parameters. Encoded as %26 and %3D they stay
  // inside "at" and cannot add a second "ct".
  TXConfig::sharedInstance().setValue("app", "affiliateToken", ns::Value("p4&ct=x"));
  EXPECT_EQ(store.appStoreURLForAppID("1189"), page + "&at=p4%26ct%3Dx");
}

// Starts with a plain view controller on screen, so that the product page has something to be
// presented over.
class TXAppStorePageTest : public TXAppStoreTest {
 protected:
  TXAppStorePageTest() { show(std::make_shared<ui::ViewController>()); }
  // Null when the topmost controller is of another class, which lets a test check both that the
  // page opened and that it is gone.
  static std::shared_ptr<sk::StoreProductViewController> page() {
    auto top = TXUIManager::topmostViewController();
    return std::dynamic_pointer_cast<sk::StoreProductViewController>(top);
  }
};

TEST_F(TXAppStorePageTest, ProductPageLoadsShowsTheItemAndDoneDismissesIt) {
  TXConfig::sharedInstance().setValue("app", "affiliateToken", ns::Value("p4wq7z"));
  TXAppStore::sharedInstance().showAppId("1189034522");
  // The product load completes on the main queue after the call, so the page is looked at only
  // once things have settled.
  ui::Input::settle();
  ASSERT_TRUE(page());
  EXPECT_EQ(page()->loadedParameters(),
            (ns::Dictionary{{"id", ns::Value("1189034522")}, {"ct", ns::Value("moreapps:1189034522")},
                            {"at", ns::Value("p4wq7z")}}));
  std::string screen = ui::ScreenText::render();
  EXPECT_NE(screen.find("Item: 1189034522"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Loading..."), std::string::npos) << "the HUD is gone\n" << screen;
  ASSERT_TRUE(ui::Input::pressBarButton("Done"));
  EXPECT_FALSE(page());
}

TEST_F(TXAppStorePageTest, AnEmptyTokenIsLeftOutAndAnUnusableIdOpensNothing) {
  // The round without a token has to come first: the empty one set in the second stays in the
  // configuration until the reset.
  for (std::optional<ns::Value> token : {std::optional<ns::Value>(), std::optional<ns::Value>(ns::Value(""))}) {
    if (token) TXConfig::sharedInstance().setValue("app", "affiliateToken", *token);
    TXAppStore::sharedInstance().showAppId("77");
    ui::Input::settle();
    ASSERT_TRUE(page());
    EXPECT_EQ(page()->loadedParameters(),
              (ns::Dictionary{{"id", ns::Value("77")}, {"ct", ns::Value("moreapps:77")}}));
    // Closes the page, so that the next page() finds a newly opened one and not this one.
    ASSERT_TRUE(ui::Input::pressBarButton("Done"));
  }
  TXAppStore::sharedInstance().showAppId("../77");
  ui::Input::settle();
  EXPECT_FALSE(page());
}

TEST(StoreProductViewControllerTest, ALoadWithoutAnItemFails) {
  auto page = std::make_shared<sk::StoreProductViewController>();
  std::optional<ns::Error> failure;
  bool done = false;
  // There is a "ct" but no "id", so no item is named and the load has to fail.
  page->loadProductWithParameters({{"ct", ns::Value("x")}}, [&](bool ok, std::optional<ns::Error> error) {
    done = true;
    EXPECT_FALSE(ok);
    failure = error;
  });
  EXPECT_FALSE(done) << "completes later, on the main queue";
  // Runs the waiting completion while the locals it holds by reference still exist.
  dispatch::RunLoop::main().drain();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->domain(), sk::kErrorDomain);
  EXPECT_EQ(failure->code(), sk::kErrorStoreProductNotAvailable);
}

}  // namespace
