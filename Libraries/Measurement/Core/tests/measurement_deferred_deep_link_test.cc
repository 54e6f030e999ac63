// The deferred deep link against the ad-services endpoint served over TLS
// on 127.0.0.1: the request exactly, the answer handed to the app delegate
// on the main queue and recorded as a campaign, answers that are no link,
// and the retry count up to its limit.
#include <gtest/gtest.h>

#include "Libraries/Measurement/Core/MSRAEU.h"
#include "Libraries/Measurement/Core/tests/UploadTestSupport.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/ProcessInfo.h"

namespace msr_testing {
namespace {

// Each test drives the engine's request from the worker queue against a loopback TLS server, then
// compares what the server received with what the engine left in the persisted configuration, the
// app delegate and the raw_events table. The fixture has the server, the bundle with its enabling
// flag and the delegate in place before the first request. requestOnce sends one request and waits
// until its answer has been handled. The retry count and the completion value live in the
// persisted configuration, so they carry over from one request to the next within a test.
constexpr const char* kPath = "/adservice/conversion/app/deeplink";

// An app delegate that takes URLs, noting where it was called.
class LinkDelegate : public ui::ApplicationDelegate {
 public:
  bool respondsToSelector(std::string_view selector) const override { return selector == ui::kOpenURLOptionsSelector; }
  bool openURL(ui::Application&, const std::string& url, const ns::Dictionary& options) override {
    // Deliveries come on another queue while the test thread polls count(), so both sides take the
    // mutex.
    std::lock_guard lock(mutex);
    urls.push_back(url);
    lastOptions = options;
    // Sticky: one call off the main queue turns it false for good, whatever later calls do.
    onMain = onMain && dispatch::Queue::currentLabel() == dispatch::Queue::main()->label();
    return true;
  }
  // openURL holds the lock until it has set every field, so once count() shows a delivery, its
  // options and onMain are set too and the test may read them directly.
  size_t count() {
    std::lock_guard lock(mutex);
    return urls.size();
  }
  std::mutex mutex;
  std::vector<std::string> urls;
  ns::Dictionary lastOptions;
  bool onMain = true;
};

class MSRMeasurementDeferredDeepLinkTest : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    // The host is taken from the engine's own endpoint, so the server answers for the name the
    // engine will ask for.
    adServer_ = tlsServerFor({*MSREndpoints::adServicesURL().host()});
    ASSERT_NE(adServer_, nullptr);
    // The identifier comes back as bundleid in expectedTarget, so the two must change together.
    installMainBundle(ns::Dictionary{{"CFBundleIdentifier", "com.tavrix.Quillbox"},
                                     {"CFBundleShortVersionString", "2.3.4"},
                                     {"ZORORI_ANALYTICS_DEFERRED_DEEP_LINK_ENABLED", true}});
    delegate_ = std::make_shared<LinkDelegate>();
    ui::Application::shared().setDelegate(delegate_);
    // Kept because the arguments belong to the whole process: TearDown puts them back after the
    // test that adds a flag.
    arguments_ = ns::ProcessInfo::processInfo().arguments();
  }
  void TearDown() override {
    ns::ProcessInfo::processInfo().setArguments(arguments_);
    ui::Application::shared().reset();
    adServer_->stop();
    UploadTest::TearDown();
  }

  // One request, waited for until its answer has been dealt with.
  void requestOnce() {
    // Read before the call, as the request may reach the server before the first poll.
    size_t before = adServer_->requests().size();
    worker([&] { engine_->requestDeferredDeepLink(); });
    ASSERT_TRUE(until([&] { return adServer_->requests().size() > before; }));
    ASSERT_TRUE(until([&] { return !engine_->isNetworkRequestPending(); }));
    // An empty block run on the worker lets work queued there by the answer finish first.
    worker([] {});
  }
  // The target is compared as one string, so the order of the parameters counts too. For a retry
  // count of 2 it ends in "&retry=2"; rdid is expected to be empty.
  std::string expectedTarget(int retry) const {
    return std::string(kPath) + "?sdk_version=" + std::to_string(MSRIdentity::dudUziroruvozaLibraryVersion()) +
           "&rdid=&id_type=idfa&bundleid=com.tavrix.Quillbox&retry=" + std::to_string(retry);
  }

  // A missing value and one that is no number both give nullopt, which keeps "not finished" apart
  // from a stored 0 (answered) and 1 (given up at the limit).
  std::optional<int64_t> config_retrievalComplete() {
    auto value = persistedConfig_->deferredDeepLinkRetrievalComplete();
    return value && value->isNumber() ? std::optional<int64_t>(value->integerValue()) : std::nullopt;
  }

  std::unique_ptr<net::testing::LoopbackHTTPServer> adServer_;
  std::shared_ptr<LinkDelegate> delegate_;
  std::vector<std::string> arguments_;
};

TEST_F(MSRMeasurementDeferredDeepLinkTest, TheAnswerGoesToTheAppDelegateAndBecomesACampaign) {
  adServer_->route(kPath, net::testing::Answer{
                              .body = R"({"deeplink": "quillbox://note?utm_campaign=spring&utm_source=ads",)"
                                      R"( "gbraid": "B7", "timestamp": 1700000000})"});
  requestOnce();
  ASSERT_EQ(adServer_->requests().size(), 1u);
  const auto request = adServer_->requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, expectedTarget(0));
  EXPECT_EQ(config_retrievalComplete(), std::optional<int64_t>(0));
  EXPECT_EQ(count(23200), 1u);

  // The delegate is called on the main queue, which requestOnce does not wait for, hence the
  // polling.
  ASSERT_TRUE(until([&] { return delegate_->count() == 1; }));
  EXPECT_EQ(delegate_->urls[0], "quillbox://note?utm_campaign=spring&utm_source=ads");
  EXPECT_TRUE(delegate_->onMain);
  // The options carry the timestamp alone; gbraid goes to the campaign event checked below.
  EXPECT_EQ(delegate_->lastOptions, (ns::Dictionary{{"timestamp", 1700000000}}));
  ASSERT_TRUE(until([&] { return sql("SELECT count(*) FROM raw_events WHERE name = '_cmp'") == "1"; }));
  std::string row = sql("SELECT rowid FROM raw_events WHERE name = '_cmp'");
  std::string text = protoc("--decode=msrpb.Event UploadMessages.proto",
                            sqliteBlob(path_, "SELECT data FROM raw_events WHERE rowid = " + row));
  EXPECT_NE(text.find("name: \"_cis\"\n  string_value: \"ddp\""), std::string::npos) << text;
  // "spring" comes from the link's utm_campaign, while gbraid comes from the JSON beside the link.
  EXPECT_NE(text.find("name: \"campaign\"\n  string_value: \"spring\""), std::string::npos) << text;
  EXPECT_NE(text.find("name: \"gbraid\"\n  string_value: \"B7\""), std::string::npos) << text;

  // Answered once: never asked again.
  worker([&] { EXPECT_FALSE(engine_->shouldAllowRequestDeferredDeepLink()); });
  EXPECT_EQ(count(23194), 1u);
}

TEST_F(MSRMeasurementDeferredDeepLinkTest, AnswersThatAreNoLink) {
  // A code of 0 means that no log code is checked. The retries also choose the expected
  // completion: 0 goes with a finished retrieval, 1 with one still open.
  struct Case {
    const char* what;
    net::testing::Answer answer;
    int64_t code;
    int64_t retries;
  } cases[] = {
      {"an empty array", {.body = "[]"}, 23202, 0},
      {"a string", {.body = "\"x\""}, 23202, 0},
      {"null", {.body = "null"}, 23202, 0},
      {"garbage", {.body = "{deeplink"}, 23202, 0},
      {"an empty body", {.body = ""}, 23201, 0},
      {"an object without a link", {.body = R"({"deeplink": 3})"}, 0, 0},
      {"a server error", {.status = 500, .body = "{}"}, 23199, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both values outlast a case, so without this reset the server error would not start from a
    // count of 0 and an open retrieval.
    persistedConfig_->setDeferredDeepLinkRetryCount(0);
    persistedConfig_->setDeferredDeepLinkRetrievalComplete(std::nullopt);
    adServer_->route(kPath, c.answer);
    // Codes add up over the cases: the fourth answer with 23202 starts at 3 and must end at 4.
    size_t logged = c.code ? count(c.code) : 0;
    requestOnce();
    if (c.code) {
      EXPECT_EQ(count(c.code), logged + 1);
    }
    EXPECT_EQ(persistedConfig_->deferredDeepLinkRetryCount(), c.retries);
    EXPECT_EQ(config_retrievalComplete(), c.retries ? std::nullopt : std::optional<int64_t>(0));
  }
  worker([] {});
  EXPECT_EQ(delegate_->count(), 0u);
  EXPECT_EQ(sql("SELECT count(*) FROM raw_events WHERE name = '_cmp'"), "0");
}

TEST_F(MSRMeasurementDeferredDeepLinkTest, FailuresCountAcrossLaunchesUpToTheLimit) {
  adServer_->route(kPath, net::testing::Answer{.status = 500});
  // Request i carries the failures before it, so the five send retry=0 to retry=4 and leave 5
  // stored.
  for (int i = 0; i < 5; ++i) {
    requestOnce();
    EXPECT_EQ(adServer_->requests().back().target, expectedTarget(i));
  }
  // The next launch reads the count from the persisted configuration.
  auto relaunched = MSRPersistedConfig::initWithSuiteName("engine");
  EXPECT_EQ(relaunched->deferredDeepLinkRetryCount(), 5);
  bool allowed = true;
  worker([&] { allowed = engine_->shouldAllowRequestDeferredDeepLink(); });
  EXPECT_FALSE(allowed);
  EXPECT_EQ(count(23195), 1u);
  // Giving up also finishes the retrieval, marked with 1 where an answer leaves 0.
  EXPECT_EQ(config_retrievalComplete(), std::optional<int64_t>(1));
  worker([&] { allowed = engine_->shouldAllowRequestDeferredDeepLink(); });
  EXPECT_EQ(count(23195), 1u) << "finished: the limit is not reached again";
  EXPECT_EQ(count(23194), 1u);
}

TEST_F(MSRMeasurementDeferredDeepLinkTest, TheTestFlagOnlyOutsideAStoreInstall) {
  // An empty 204 answer does not raise the retry count, so all three cases can expect retry=0
  // without a reset.
  adServer_->route(kPath, net::testing::Answer{.status = 204});
  struct Case {
    bool flag;
    bool storeInstall;
    bool test;
  } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + " " + std::to_string(c.storeInstall));
    // Starts from the saved arguments each time, so the flag of one case is not carried into the
    // next.
    auto args = arguments_;
    if (c.flag) args.push_back("-DebugDeferredDeepLink");
    ns::ProcessInfo::processInfo().setArguments(args);
    auto facts = ns::Device::current().facts();
    facts.executableEncrypted = c.storeInstall;
    ns::Device::current().setFacts(facts);
    // Makes sure the changed device fact really decides isFAS() before the request is judged by
    // it.
    ASSERT_EQ(MSRAEU::isFAS(), c.storeInstall);
    requestOnce();
    EXPECT_EQ(adServer_->requests().back().target, expectedTarget(0) + (c.test ? "&ddl_test=1" : ""));
  }
}

}  // namespace
}  // namespace msr_testing
