// The batch upload against a TLS server on 127.0.0.1: batch limits, one
// app and device per batch, the answers' effect on the queue and the
// upload history, consent and data controls, and the request as another
// program reads it (gzip, protoc, Python's MD5).
#include <gtest/gtest.h>

#include <set>

#include "Libraries/Measurement/Core/testing/MSRMeasurementTesting.h"
#include "Libraries/Measurement/Core/tests/UploadTestSupport.h"

namespace {

using msr_testing::UploadTest;

// The fixture adds nothing to UploadTest but a name for these tests. Their usual cycle is to put
// rows in the queue with queueBundle, start the engine with uploadOnce or uploadData, and read the
// effect from the server's recorded batches, the queue table, the persisted config and the
// monitor's message codes.
class MSRMeasurementUploadTest : public UploadTest {};

TEST_F(MSRMeasurementUploadTest, AHundredBundlesGoFirstAndTheRestRightAfter) {
  for (int i = 0; i < 150; ++i) queueBundle(kAppID, kNow - 600 + i);
  uploadOnce();
  // One call of uploadOnce must lead to two uploads, so the test waits for the second 23044 before
  // it reads the batches. Reading after the first could show 100 of the 150 bundles.
  ASSERT_TRUE(waitFor(23044, 2));
  EXPECT_EQ(batchSizes(), (std::vector<size_t>{100, 50}));
  EXPECT_EQ(queued(), 0);
  // The newest bundle has i = 149, so the stamp is kNow - 451 seconds, in milliseconds. It comes
  // from the second batch, not the first.
  EXPECT_EQ(persistedConfig_->lastUploadedEventTimestampMillis(), static_cast<int64_t>((kNow - 600 + 149) * 1000));

  // The size limit ends a batch before the count does.
  fresh();
  // Ten bundles are far below the count limit of 100 seen above, so a split here can only come
  // from the size limit of 400.
  configure({{"measurement.upload.max_batch_size", "400"}});
  for (int i = 0; i < 10; ++i) queueBundle(kAppID, kNow - 600 + i);
  // The uploads follow one another until nothing is left ("No data to
  // upload"): the monitor says so, not sqlite3, which would hold the file.
  size_t drained = count(23024);
  uploadOnce();
  // The count was taken before the upload began, so messages logged earlier cannot end the wait
  // too soon.
  ASSERT_TRUE(waitFor(23024, drained + 1));
  EXPECT_EQ(queued(), 0);
  auto sizes = batchSizes();
  // The list still begins with the 100 and 50 of the first half. More than three entries therefore
  // means at least two new batches, and the loop starts at index 2 to skip the old ones.
  ASSERT_GT(sizes.size(), 3u);
  size_t total = 0;
  for (size_t i = 2; i < sizes.size(); ++i) {
    EXPECT_LT(sizes[i], 10u);
    total += sizes[i];
  }
  // Together with the check that each new batch holds fewer than ten, the sum shows that the split
  // neither lost a bundle nor sent one twice.
  EXPECT_EQ(total, 10u);
}

// Uploads held off while the first batch was on its way (as when its
// bundles could not be deleted) are free again once one succeeds: the rest
// goes at once, not an hour later.
TEST_F(MSRMeasurementUploadTest, ASuccessAfterASuspensionLetsTheNextUploadStartAtOnce) {
  for (int i = 0; i < 150; ++i) queueBundle(kAppID, kNow - 600 + i);
  // The route handler is held by the server, so it captures a weak pointer: a shared one would
  // keep the engine alive for as long as the route exists.
  std::weak_ptr<MSRMeasurement> weak = engine_;
  server_->route("/a", [weak](const net::testing::RecordedRequest&) {
    // This runs while the upload is in flight, so the engine is already suspended when the 204
    // arrives. If the first success clears the timestamp, the second request sets it again, and
    // the final 0 shows that the second success cleared it too.
    if (auto engine = weak.lock(); engine && engine->suspendedUploadTimestamp() == 0) {
      engine->setSuspendedUploadTimestamp(MSRTimeSinceBoot());
    }
    return net::testing::Answer{.status = 204};
  });
  uploadOnce();
  ASSERT_TRUE(waitFor(23044, 2));
  EXPECT_EQ(batchSizes(), (std::vector<size_t>{100, 50}));
  EXPECT_EQ(engine_->suspendedUploadTimestamp(), 0);
}

TEST_F(MSRMeasurementUploadTest, ABatchNeverMixesAppsOrDevices) {
  // Builds a bundle in memory, without the queue table. An empty vendor leaves field 20 unset
  // instead of storing an empty string, which is how the "none" case is made.
  auto make = [](const std::string& app, const std::string& vendor, int64_t row) {
    auto bundle = MSRPBMeasurementBundle::initWithMessageInfo(nullptr);
    MSRPBMessageSetString(bundle.get(), 14, app);
    if (!vendor.empty()) MSRPBMessageSetString(bundle.get(), 20, vendor);
    return MSRQueuedBundle{bundle, row};
  };
  // The filters are the optional device IDs, and kept is the number of bundles that remain for app
  // X. With vendor V, the bundle without a vendor stays and the one from W goes, so three become
  // two. Giving both a resettable ID and a vendor keeps nothing.
  struct Case {
    const char* what;
    std::vector<MSRQueuedBundle> bundles;
    std::optional<std::string> resettable, vendor;
    size_t kept;
  } cases[] = {
      {"apps X, X, Y", {make("X", "", 1), make("X", "", 2), make("Y", "", 3)}, std::nullopt, std::nullopt, 2},
      {"vendors V, none, W", {make("X", "V", 1), make("X", "", 2), make("X", "W", 3)}, std::nullopt, "V", 2},
      {"both filters", {make("X", "", 1)}, "R", "V", 0},
      {"one app, one vendor", {make("X", "V", 1), make("X", "V", 2)}, std::nullopt, "V", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MSRQueuedBundle> kept;
    // The worker fills kept by reference and the next line reads it, so this relies on worker()
    // returning only after the lambda has run.
    worker([&] { kept = engine_->filteredBundlesWithCompatibleAppID("X", c.resettable, c.vendor, c.bundles); });
    EXPECT_EQ(kept.size(), c.kept);
  }
  // The count covers the whole table: just one of the four calls logs 23042.
  EXPECT_EQ(count(23042), 1u);

  // Uploaded: the other app's bundle follows in a batch of its own.
  queueBundle(kAppID, kNow - 30);
  queueBundle(kAppID, kNow - 20);
  // Queued last and newest, so the two bundles of the first app form the first batch and this one
  // the second.
  queueBundle("1:123:ios:other", kNow - 10);
  uploadOnce();
  ASSERT_TRUE(waitFor(23044, 2));
  auto sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].bundles.size(), 2u);
  // Decoded text fields keep their quotes, so the expected value has them too; number fields have
  // none.
  EXPECT_EQ(sent[0].bundles[1].fields["app_id"], "\"1:123:ios:abc\"");
  ASSERT_EQ(sent[1].bundles.size(), 1u);
  EXPECT_EQ(sent[1].bundles[0].fields["app_id"], "\"1:123:ios:other\"");
}

TEST_F(MSRMeasurementUploadTest, TheAnswerDeletesTheBundlesOrCountsARetry) {
  // A failed answer keeps the bundles and counts a retry, but only 429 and 503 also start a
  // backoff. A 500 is the case that tells the two effects apart.
  struct Case {
    int status;
    bool deleted, backoff;
  } cases[] = {{429, false, true}, {500, false, false}, {503, false, true}, {204, true, false}, {200, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fresh();
    configure({});
    // Each case expects either kNow or 0 in these values, and kNow is the same for all of them.
    // Without the reset, the backoff left by 429 could show up in the case for 500, which expects
    // 0.
    persistedConfig_->setLastBackoffTimestamp(0);
    persistedConfig_->setLastFailedUploadTimestamp(0);
    persistedConfig_->setLastSuccessfulUploadTimestamp(0);
    persistedConfig_->setLastUploadedEventTimestampMillis(0);
    server_->route("/a", net::testing::Answer{.status = c.status});
    queueBundle(kAppID, kNow - 60);
    queueBundle(kAppID, kNow - 50);
    uploadOnce();
    if (c.deleted) {
      EXPECT_EQ(queued(), 0);
      EXPECT_DOUBLE_EQ(persistedConfig_->lastSuccessfulUploadTimestamp(), kNow);
      EXPECT_EQ(persistedConfig_->lastFailedUploadTimestamp(), 0);
      // Of the two bundles sent, the newer one, at kNow - 50, gives the stamp.
      EXPECT_EQ(persistedConfig_->lastUploadedEventTimestampMillis(), static_cast<int64_t>((kNow - 50) * 1000));
    } else {
      // The query gives one line per row, so this checks two things: both bundles are still
      // queued, and each has exactly one retry.
      EXPECT_EQ(sql("SELECT retry_count FROM queue"), "1\n1");
      EXPECT_DOUBLE_EQ(persistedConfig_->lastFailedUploadTimestamp(), kNow);
      EXPECT_EQ(persistedConfig_->lastSuccessfulUploadTimestamp(), 0);
    }
    EXPECT_DOUBLE_EQ(persistedConfig_->lastBackoffTimestamp(), c.backoff ? kNow : 0);
    bool idle = false;
    // Success and failure must both release the batch. Bundle IDs or a pending request left behind
    // would make the engine look busy to the next upload.
    worker([&] { idle = !engine_->uploadingBundleIDs() && !engine_->isNetworkRequestPending(); });
    EXPECT_TRUE(idle);
  }
}

// Without a session nothing was sent: the failure the network client
// still reports counts no retry against the bundles, and the next upload
// sends them.
TEST_F(MSRMeasurementUploadTest, AnUploadThatCouldNotStartCountsNoRetry) {
  queueBundle(kAppID, kNow - 60);
  queueBundle(kAppID, kNow - 50);
  // An empty URL is not the same as the std::nullopt set below: the empty one keeps the upload
  // from starting, while std::nullopt lets requests reach the test server again.
  worker([&] { MSRMeasurementSetUploadURLForTesting(*engine_, ns::URL()); });
  uploadOnce();
  EXPECT_EQ(count(23040), 1u);
  for (const auto& message : monitor_.messages())
    if (message.code == 23040) EXPECT_EQ(message.level, 2) << "an error";
  // The failure is reported with the same code as a refused upload, so the code alone does not
  // tell whether a retry was counted. The zero request count and the untouched retry_count do.
  EXPECT_EQ(count(23043), 1u);
  EXPECT_EQ(server_->requestCount(), 0u);
  EXPECT_EQ(sql("SELECT retry_count FROM queue"), "0\n0");
  bool idle = false;
  worker([&] { idle = !engine_->uploadingBundleIDs() && !engine_->isNetworkRequestPending(); });
  EXPECT_TRUE(idle);

  worker([&] { MSRMeasurementSetUploadURLForTesting(*engine_, std::nullopt); });
  uploadOnce();
  // Both bundles go in one batch on the next try, which shows that the failed start left neither
  // of them reserved.
  EXPECT_EQ(batchSizes(), std::vector<size_t>{2});
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(count(23047), 0u);
}

TEST_F(MSRMeasurementUploadTest, ConsentDecidesWhichIdentifiersTravel) {
  // The third letter of the signals is ad storage, the fourth analytics
  // storage.
  struct Case {
    const char* ad;
    const char* analytics;
    const char* signals;
    bool adGranted, analyticsGranted;
  } cases[] = {{"denied", "denied", "\"G100\"", false, false},
               {"granted", "granted", "\"G111\"", true, true},
               {"denied", "granted", "\"G101\"", false, true},
               {"granted", "denied", "\"G110\"", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signals);
    MSRConsentSettingsUtil::setConsentSettings(ns::Dictionary{{"ad_storage", c.ad}, {"analytics_storage", c.analytics}});
    queueBundle(kAppID, kNow - 10, "V1");
    uploadOnce();
    // The cases share one server and its record grows, so the last batch is the one for this case.
    // It holds the single bundle queued above.
    auto bundle = batches().back().bundles.at(0);
    EXPECT_EQ(bundle.fields["consent_signals"], c.signals);
    std::optional<std::string> appInstanceID;
    bool advertising = false, vendor = false;
    // What the identity can offer is asked, not assumed, so the expectations below combine consent
    // with the identifiers that are really there.
    worker([&] {
      auto identity = engine_->identity();
      appInstanceID = identity->appInstanceID();
      advertising = identity->hasLimitedAdTracking() && identity->resettableDeviceID();
      vendor = identity->identifierForVendor().has_value();
    });
    if (c.analyticsGranted) {
      ASSERT_TRUE(appInstanceID);
      EXPECT_EQ(bundle.fields["app_instance_id"], "\"" + *appInstanceID + "\"");
    } else {
      EXPECT_EQ(bundle.fields.count("app_instance_id"), 0u);
    }
    const bool sendsAdvertising = c.adGranted && advertising;
    EXPECT_EQ(bundle.fields.count("resettable_device_id"), sendsAdvertising ? 1u : 0u);
    // The vendor ID is sent only when no advertising ID is. With both consents granted and an
    // advertising ID present, V1 stays out; with ads denied and analytics granted, V1 travels if
    // the identity has a vendor ID.
    if (c.analyticsGranted && vendor && !sendsAdvertising) {
      EXPECT_EQ(bundle.fields["vendor_device_id"], "\"V1\"") << "a bundle's own device ID is kept";
    } else {
      EXPECT_EQ(bundle.fields.count("vendor_device_id"), 0u);
    }
  }
}

TEST_F(MSRMeasurementUploadTest, TheRequestIsAPlainGzippedBatchWithItsChecksums) {
  // Turns the checksum on and sets a data control for device_info. The control must drop the
  // device model and shorten the system version to its major number, so "17.2.1" becomes "17".
  configure({{"measurement.quality.checksum", "1"}}, "data_controls { field_1: \"device_info\" } ");
  queueBundle(kAppID, kNow - 20, "", "17.2.1", "iPhone15,2");
  queueBundle(kAppID, kNow - 10, "", "16", "iPad8,1");
  uploadOnce();
  auto sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  const auto request = sent[0].request;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/a");
  std::set<std::string> headers;
  for (const auto& [name, value] : request.headers) {
    std::string lower;
    // HTTP header names ignore case, so they are compared in lower case. The cast matters because
    // std::tolower is undefined for negative char values.
    for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    headers.insert(lower);
  }
  for (const char* expected : {"content-encoding", "content-type", "content-length", "host"}) {
    EXPECT_EQ(headers.count(expected), 1u) << expected;
  }
  EXPECT_EQ(request.header("Content-Encoding"), "gzip");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
  // What the network client adds of its own (user agent, accepted
  // encodings, keep-alive) aside, the engine sends no header.
  for (const auto& name : headers) {
    EXPECT_TRUE(name.rfind("content-", 0) == 0 || name == "host" || name == "user-agent" || name == "accept" ||
                name == "accept-encoding" || name == "accept-language" || name == "connection")
        << name;
  }

  ASSERT_EQ(sent[0].bundles.size(), 2u);
  for (auto bundle : sent[0].bundles) {
    EXPECT_EQ(bundle.fields["upload_timestamp_millis"], std::to_string(static_cast<int64_t>(kNow * 1000)));
    EXPECT_EQ(bundle.fields["upload_library_version"], std::to_string(MSRIdentity::dudUziroruvozaLibraryVersion()));
    // Absence is tested with count, because the [] operator would add the missing key.
    EXPECT_EQ(bundle.fields.count("device_model"), 0u);
    EXPECT_EQ(bundle.fields["redacted_fields"], "\"device_info\"");
  }
  EXPECT_EQ(sent[0].bundles[0].fields["os_version"], "\"17\"");
  EXPECT_EQ(sent[0].bundles[1].fields["os_version"], "\"16\"");

  // Each checksum is bytes 8 to 15 of the MD5 of the bundle's encoding
  // without it, as Python computes it from the raw batch.
  std::string raw = msr_testing::gunzipBody(request.body);
  std::string batchPath = ns::FileManager::defaultManager().temporaryDirectory().path() + "/batch.bin";
  msr_testing::writeFile(batchPath, raw);
  // The script walks the protobuf wire format by hand. In the batch, field 1 is a bundle and its
  // key takes one byte. Field 47 has key 47 * 8 = 376, which needs two bytes, so its value starts
  // at offset 2. Values from 2^63 up are turned negative to match the signed digest number. The
  // other fields are joined in their sent order, since the MD5 depends on every byte.
  std::string script = R"PY(
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
def varint(b, i):
    v = s = 0
    while True:
        c = b[i]; i += 1; v |= (c & 0x7f) << s; s += 7
        if c < 0x80: return v, i
def fields(b):
    i = 0
    while i < len(b):
        start = i
        key, i = varint(b, i)
        kind = key & 7
        if kind == 0: _, i = varint(b, i)
        elif kind == 1: i += 8
        elif kind == 5: i += 4
        elif kind == 2:
            n, i = varint(b, i); i += n
        yield key >> 3, kind, b[start:i]
for tag, kind, whole in fields(data):
    if tag != 1: continue
    n, at = varint(whole, 1)
    bundle = whole[at:at + n]
    rest, checksum = b'', None
    for t, k, f in fields(bundle):
        if t == 47:
            checksum, _ = varint(f, 2)
            if checksum >= 1 << 63: checksum -= 1 << 64
        else: rest += f
    digest = hashlib.md5(rest).digest()
    print(checksum, int.from_bytes(digest[8:16], 'big', signed=True))
)PY";
  std::string scriptPath = ns::FileManager::defaultManager().temporaryDirectory().path() + "/checksum.py";
  msr_testing::writeFile(scriptPath, script);
  std::string out;
  ASSERT_EQ(msr_testing::run("python3 " + msr_testing::shellQuoted(scriptPath) + " " +
                                 msr_testing::shellQuoted(batchPath),
                             &out),
            0);
  std::istringstream lines(out);
  std::string sentChecksum, expected;
  int checked = 0;
  while (lines >> sentChecksum >> expected) {
    EXPECT_EQ(sentChecksum, expected);
    EXPECT_NE(sentChecksum, "None");
    ++checked;
  }
  // The loop would pass without checking anything if the script printed no lines, so the number of
  // pairs is checked as well.
  EXPECT_EQ(checked, 2);
}

TEST_F(MSRMeasurementUploadTest, OneUploadAtATimeAndItsCompletionCountsOnce) {
  // The server holds the answer until the test has tried a second upload.
  std::promise<void> go;
  // A shared future can be copied into the route handler, which a plain std::future cannot. If an
  // assertion ends the test early, destroying the promise also ends the wait.
  std::shared_future<void> released = go.get_future().share();
  server_->route("/a", [released](const net::testing::RecordedRequest&) {
    released.wait();
    return net::testing::Answer{.status = 500};
  });
  queueBundle(kAppID, kNow - 10);
  // uploadData is called directly because the answer is held back, while other tests read the
  // results as soon as uploadOnce returns.
  worker([&] { engine_->uploadData(); });
  // The second attempt must come while the first request is at the server; otherwise it might
  // simply be the first upload.
  ASSERT_TRUE(until([&] { return server_->requestCount() == 1; }));
  worker([&] { engine_->uploadData(); });
  EXPECT_EQ(count(23034), 1u) << "the second waits for the first";
  go.set_value();
  ASSERT_TRUE(waitFor(23043, 1));
  EXPECT_EQ(sql("SELECT retry_count FROM queue"), "1");

  // A report that comes twice for one upload counts once.
  worker([&] { engine_->uploadDidComplete(engine_->uploadNumber(), 500, -1, std::nullopt); });
  // A repeat that was counted would make this 2 and log 23043 a second time.
  EXPECT_EQ(sql("SELECT retry_count FROM queue"), "1");
  EXPECT_EQ(count(23043), 1u);
}

}  // namespace
