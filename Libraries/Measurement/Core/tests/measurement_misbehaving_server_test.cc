// The engine against servers that misbehave, over TLS on 127.0.0.1: a
// redirect never stands for an upload the server that took it did not see,
// a configuration answer past its bound is refused, and settings that are
// not finite numbers in range give their defaults.
#include <gtest/gtest.h>

#include "Libraries/Measurement/Core/tests/UploadTestSupport.h"

namespace {

using msr_testing::UploadTest;
using net::testing::Answer;

// The tests serve an answer, let the engine fetch or upload once, and then look at both sides:
// what the server recorded, and what the engine kept in its queue or its remote config. The
// helpers wait for the engine to finish, so a check never races the worker.
class MSRMisbehavingServerTest : public UploadTest {
 protected:
  // The text must set at least one field: an empty protobuf message encodes to no bytes, which is
  // taken here for a failed encoding.
  static std::string configBytes(const std::string& text) {
    std::string bytes = msr_testing::protoc("--encode=msrpb.MeasurementConfig ConfigurationMessages.proto", text);
    EXPECT_FALSE(bytes.empty()) << text;
    return bytes;
  }
  // Fetches once and waits for the answer to be handled.
  void fetch() {
    // The message 23127 comes for refused answers as well as accepted ones, so a rise in its count
    // marks the end of either. The empty block afterwards lets work already queued on the worker
    // finish first. A time-out ends only this helper, and the calling test goes on.
    size_t before = count(23127);
    worker([&] { engine_->fetchRemoteConfig(); });
    ASSERT_TRUE(until([&] { return count(23127) > before; }));
    worker([] {});
  }
  // The reader runs on the worker and its result is carried out by value. It has to return a
  // default-constructible value, not a reference, because the variable is created before the
  // reader runs.
  template <typename Read>
  auto read(Read reader) {
    decltype(reader(*engine_->remoteConfigInstance())) value{};
    worker([&] { value = reader(*engine_->remoteConfigInstance()); });
    return value;
  }
  // The requests that reached `path`.
  std::vector<net::testing::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<net::testing::RecordedRequest> found;
    for (auto& request : server_->requests()) {
      if (request.path() == path) found.push_back(request);
    }
    return found;
  }
};

TEST_F(MSRMisbehavingServerTest, AnUploadRedirectedAwayIsKeptUntilAServerThatReceivedItTakesIt) {
  // 303 would make the upload a GET to another place that answers 200;
  // 307 is not followed by this client; 308 is followed with the batch.
  struct Case {
    int status;
    bool followedWithTheBatch;
  } cases[] = {{303, false}, {307, false}, {308, true}};
  server_->route("/see-other", Answer{.status = 200});
  server_->route("/moved", Answer{.status = 204});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each row starts afresh, so the queue length and retry count below belong to this row alone.
    fresh();
    configure({});
    server_->route("/a", Answer::redirect(c.status, c.status == 303 ? "/see-other" : "/moved"));
    // The server keeps its record of requests over the rows, so the 308 row looks for one more
    // than before.
    size_t movedBefore = requestsTo("/moved").size();
    queueBundle(kAppID, kNow - 60);
    uploadOnce();
    EXPECT_TRUE(requestsTo("/see-other").empty()) << "a redirect that drops the batch is not followed";
    if (c.followedWithTheBatch) {
      auto moved = requestsTo("/moved");
      ASSERT_EQ(moved.size(), movedBefore + 1);
      // Being followed is not enough: the second request must still be a POST with bundles in its
      // body. Only then does the 204 from the new place allow the queue to be emptied.
      EXPECT_EQ(moved.back().method, "POST");
      EXPECT_NE(msr_testing::decodeBatch(moved.back().body).find("bundles {"), std::string::npos);
      EXPECT_EQ(queued(), 0);
      continue;
    }
    EXPECT_EQ(queued(), 1) << "the batch stays for a later upload";
    // The redirect counts as one failed attempt, and the bundle is kept, not dropped.
    EXPECT_EQ(sql("SELECT retry_count FROM queue"), "1");

    // A later good answer from the server itself takes everything.
    server_->route("/a", Answer{.status = 204});
    queueBundle(kAppID, kNow - 30);
    uploadOnce();
    EXPECT_EQ(queued(), 0);
    auto uploads = batches();
    ASSERT_FALSE(uploads.empty());
    // Two bundles in the last batch, the kept one and the one just queued, show that the redirect
    // lost nothing.
    EXPECT_EQ(uploads.back().bundles.size(), 2u);
  }
}

TEST_F(MSRMisbehavingServerTest, AConfigurationAnswerPastItsBoundIsRefusedAndTheStoredOneStays) {
  // 1 << 20 is 1048576 bytes, so the last case sends 1048577. The declared gigabyte can be refused
  // from its header alone, but a chunked body announces no length, so there the bytes have to be
  // counted as they arrive.
  const std::string oneMebibyte(1 << 20, 'x');
  struct Case {
    const char* what;
    Answer answer;
  } cases[] = {
      {"a declared gigabyte",
       {.headers = {{"Content-Length", std::to_string(int64_t{1} << 30)}}, .cut = Answer::Cut::Stall}},
      {"an endless chunked body", {.body = std::string(64 * 1024, 'x'), .chunked = true, .endless = true}},
      {"one byte past a mebibyte", {.body = oneMebibyte + "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configure({{"measurement.upload.interval", "7200000"}});
    // Messages still on their way from the configure step are let through before the clear, so
    // that the single 23128 below can only come from this fetch.
    MSRMonitorWaitForTesting();
    monitor_.clear();
    server_->enqueue(c.answer);
    fetch();
    EXPECT_EQ(count(23128), 1u) << "the fetch failed";
    // The setting is served in milliseconds and read in seconds: 7200000 becomes 7200. A refused
    // answer must leave this stored value alone.
    EXPECT_DOUBLE_EQ(read([](MSRRemoteConfig& config) { return config.uploadingInterval(); }), 7200);
  }
}

TEST_F(MSRMisbehavingServerTest, ServedSettingsThatAreNoFiniteNumberInRangeGiveTheirDefaults) {
  // 1e400 is too large for a double, whereas 1e300 is finite but far beyond any integer type, so
  // it has to be caught before a conversion to an integer. "0" is a plain number, yet out of range
  // for all keys but the cache time.
  const char* values[] = {"NaN", "nan", "-NaN", "Infinity", "-Infinity", "1e400", "1e300", "-1e300", "0"};
  const char* keys[] = {"measurement.upload.max_bundles", "measurement.upload.max_events_per_bundle",
                        "measurement.upload.retry_count", "measurement.upload.max_public_event_params",
                        "measurement.ad_id_cache_time", "measurement.upload.backoff_period"};
  int version = 50;
  for (const char* value : values) {
    SCOPED_TRACE(value);
    // The version goes up with each value, from 51 to 59, and the last answer uses 99, so no two
    // answers share one.
    std::string text = "version: " + std::to_string(++version) + " zmp_app_id: \"" + std::string(kAppID) + "\" ";
    for (const char* key : keys) text += "settings { name: \"" + std::string(key) + "\" value: \"" + value + "\" } ";
    server_->enqueue({.status = 200, .body = configBytes(text)});
    fetch();
    EXPECT_EQ(read([](MSRRemoteConfig& config) { return config.uploadMaxBundlesLimit(); }), 100);
    EXPECT_EQ(read([](MSRRemoteConfig& config) { return config.uploadMaxEventsPerBundle(); }), 1000);
    EXPECT_EQ(read([](MSRRemoteConfig& config) { return config.uploadingRetryCount(); }), 6);
    EXPECT_EQ(read([](MSRRemoteConfig& config) { return config.maxPublicEventParams(); }), 25);
    EXPECT_DOUBLE_EQ(read([](MSRRemoteConfig& config) { return config.uploadingBackoffInterval(); }), 43200);
    if (std::string(value) != "0") {  // 0 is in range for this one
      EXPECT_DOUBLE_EQ(read([](MSRRemoteConfig& config) { return config.adIDCacheTime(); }), 1);
    }
  }

  // Uploads go on under a served "NaN".
  server_->enqueue({.status = 200,
                    .body = configBytes("version: 99 zmp_app_id: \"" + std::string(kAppID) +
                                        "\" settings { name: \"measurement.upload.max_bundles\" value: \"NaN\" }")});
  fetch();
  // A NaN compares false with every number, so a bundle limit taken as served could upset the
  // batching. With the default in its place the one queued bundle goes out.
  queueBundle(kAppID, kNow - 60);
  uploadOnce();
  EXPECT_EQ(queued(), 0);
  ASSERT_FALSE(batches().empty());
  EXPECT_EQ(batches().back().bundles.size(), 1u);
}

}  // namespace
