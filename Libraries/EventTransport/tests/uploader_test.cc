// The uploader against a real HTTP server on 127.0.0.1, on a real store,
// with the virtual clock: the request of each target, the wait the answer
// sets, and what each answer does to the batch and the metrics.
#include <fstream>
#include <regex>

#include "Libraries/EventTransport/ZTCCTUploader.h"
#include "Libraries/EventTransport/ZTCOREndpoints.h"
#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORMetricsController.h"
#include "Libraries/EventTransport/ZTCORRegistrar.h"
#include "Libraries/EventTransport/ZTCORTransportStartUp.h"
#include "Libraries/EventTransport/tests/TransportTestSupport.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace {

using net::testing::Answer;
using ztcor_testing::makeEvent;
using ztcor_testing::runCommand;

// Each case stores events, scripts the server's answers, runs an upload and then compares four
// things: the requests the server recorded, the events and batches left in the store, the target's
// next upload time and the dropped-event counts. The fixture owns the server and one uploader, and
// its upload() blocks until queue and store are idle, so the checks after it need no polling. An
// answer has to be queued before the upload that should receive it. Time stands still unless a
// case advances the virtual clock, which is why waits can be compared to the millisecond. The
// start-up cases run a child process instead and read what it prints.
const std::string kProtoDirectory = std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/EventTransport";

class UploaderTest : public ztcor_testing::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // The controller is shared by the whole process, so counts from an earlier case would
    // otherwise show up in this one.
    ZTCORMetricsController::resetSharedInstanceForTesting();
    ZTCORTransportRegisterComponentsForTesting();
    uploader_ = std::make_shared<ZTCCTUploader>();
    // Unrouted requests are accepted; cases script other answers.
    server_.setFallback([](const net::testing::RecordedRequest&) { return Answer{}; });
    // The first metrics report starts the counting window; from then on each upload carries one.
    droppedCounts();
    // Every target gets its own path, so a recorded request tells which target sent it: 1000 is
    // /upload/cct, 1001 /upload/fll, 1002 /upload/csh and 1003 /upload/int.
    for (ZTCORUploadTargetID target : {1000, 1001, 1002, 1003}) {
      uploader_->setUploadURLForTesting(target, server_.url("/upload/" + ZTCORTargetShortName(target)));
    }
  }
  void TearDown() override {
    // Operations still running use the uploader and the store, so the queue has to be empty before
    // the uploader is released and the base fixture takes its part down.
    uploader_->uploadOperationQueue()->waitUntilAllOperationsAreFinished();
    uploader_.reset();
    TransportTest::TearDown();
  }

  // Queues the uploads, then waits for every operation and the store.
  void upload(std::initializer_list<ZTCORUploadTargetID> targets, ZTCORUploadConditions conditions) {
    // Targets are queued in the order of the list, which matters where one sent request holds back
    // those behind it. With an empty list nothing is queued and the call only waits.
    for (auto target : targets) uploader_->uploadTarget(target, conditions);
    uploader_->uploadOperationQueue()->waitUntilAllOperationsAreFinished();
    drain();
  }

  // A lookup that yields no value reads as "no events", the same as a stored false.
  bool hasEvents(ZTCORUploadTargetID target) {
    auto result = PRMPromiseAwait(storage_->hasEventsForTarget(target), nullptr);
    return result.value() && result.value()->boolValue();
  }

  // No set of ids and an empty set both count as no batches.
  bool noBatches(ZTCORUploadTargetID target) {
    auto ids = batchIDs(target);
    return !ids || ids->empty();
  }

  // Reading also resets: each call returns what was counted since the call before, so cases use it
  // both to check counts and to throw old ones away. The result maps a log source to its reasons
  // and their counts, and is empty when there are no metrics.
  ZTCORDroppedEventCounts droppedCounts() {
    auto metrics = PRMPromiseAwait(ZTCORMetricsController::sharedInstance()->getAndResetMetrics(), nullptr)
                       .object<ZTCORMetrics>();
    return metrics && metrics->logSourceMetrics() ? metrics->logSourceMetrics()->droppedEventCounterByLogSource()
                                                  : ZTCORDroppedEventCounts{};
  }

  // Milliseconds from now until the target may upload again; -1 for none.
  int64_t waitMillis(ZTCORUploadTargetID target) {
    // Both times come from the virtual clock, so the difference is exact. A time that has already
    // passed gives a negative number as well.
    auto next = uploader_->nextUploadTimeForTarget(target);
    return next ? next->timeMillis() - ZTCORClock::snapshot()->timeMillis() : -1;
  }

  // Binary mode keeps the bytes as they are. The stream is a temporary that closes at the end of
  // its statement, so the file is complete when the path is returned.
  std::string write(const std::string& bytes, const std::string& name) {
    std::string path = device_.path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The request body's LogBatchRequest as protoc reads it (after gunzip).
  std::string decodedBody(const net::testing::RecordedRequest& request) {
    // The file name is the same for each call, so a later call overwrites the body of an earlier
    // one.
    std::string plain = write(request.body, "body.bin");
    if (request.header("content-encoding") == "gzip") {
      // The output needs a name of its own: the script opens it for writing before it reads the
      // input, so using one name for both would empty the body first.
      runCommand("python3 -c \"import gzip,sys; open(sys.argv[2],'wb').write(gzip.decompress(open(sys.argv[1],'rb')"
                 ".read()))\" '" +
                 plain + "' '" + plain + ".plain'");
      plain += ".plain";
    }
    // protoc prints fields by name, which lets cases search for text such as "log_source: 1974".
    // Its error output is folded in, so a failed search that prints the text also shows why
    // decoding failed.
    return runCommand("protoc -I'" + kProtoDirectory + "' --decode=LogBatchRequest UploadMessages.proto < '" +
                      plain + "' 2>&1");
  }

  // Recorded requests pile up over a whole case, so requestCount() is a running total and not the
  // count of the last upload.
  net::testing::LoopbackHTTPServer server_;
  std::shared_ptr<ZTCCTUploader> uploader_;
};

// The payload is one letter repeated 4,000 times, so gzip is sure to shorten it and the compressed
// form is sent. The event for 1000 is stored up front to show that uploading 1001 leaves it alone.
TEST_F(UploaderTest, EachTargetPostsToItsAddressWithItsHeadersAndAGzippedBody) {
  std::string payload(4000, 'x');
  ASSERT_TRUE(store(makeEvent("1974", 1001, 3, payload)).first);
  ASSERT_TRUE(store(makeEvent("1206", 1001, 4, payload)).first);
  ASSERT_TRUE(store(makeEvent("1974", 1000, 3, payload)).first);

  upload({1001}, ZTCORUploadConditionWifiData);
  ASSERT_EQ(server_.requestCount(), 1u);
  auto request = server_.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path(), "/upload/fll");
  EXPECT_EQ(request.header("x-zoro-api-key"), ZTCOREndpoints::FLLAndCSHAndINTAPIKey());
  EXPECT_EQ(ZTCOREndpoints::FLLAndCSHAndINTAPIKey().size(), 39u);
  EXPECT_EQ(request.header("content-type"), "application/x-protobuf");
  EXPECT_EQ(request.header("accept-encoding"), "gzip");
  EXPECT_EQ(request.header("user-agent"), "eventtransport/Unknown fllsupport/UNKNOWN apple/");
  ASSERT_GE(request.body.size(), 2u);
  // 0x1F 0x8B are the two bytes every gzip stream starts with; the size check above keeps these
  // reads inside the body.
  EXPECT_EQ(static_cast<uint8_t>(request.body[0]), 0x1F);
  EXPECT_EQ(static_cast<uint8_t>(request.body[1]), 0x8B);
  EXPECT_EQ(request.header("content-encoding"), "gzip");
  // Three log sources: the two stored ones and the client-metrics record of 1001.
  std::string text = decodedBody(request);
  EXPECT_NE(text.find("log_source: 1206"), std::string::npos) << text;
  EXPECT_NE(text.find("log_source: 1710"), std::string::npos) << text;
  EXPECT_NE(text.find("log_source: 1974"), std::string::npos) << text;
  // The fixture's default answer is 200 without a wait: deleted, 15 minutes.
  EXPECT_FALSE(hasEvents(1001));
  EXPECT_EQ(waitMillis(1001), 900000);
  EXPECT_TRUE(hasEvents(1000));

  upload({1000}, ZTCORUploadConditionWifiData);
  ASSERT_EQ(server_.requestCount(), 2u);
  request = server_.requests()[1];
  EXPECT_EQ(request.path(), "/upload/cct");
  // Target 1000 sends no key header at all, unlike 1001 above.
  EXPECT_FALSE(request.header("x-zoro-api-key"));
  EXPECT_EQ(request.header("user-agent"), "eventtransport/Unknown cctsupport/UNKNOWN apple/");
  EXPECT_FALSE(hasEvents(1000));
}

// The order the table pins down: a wait of zero or more in the body wins, then a Retry-After that
// is a number of zero or more seconds, then 15 minutes (900,000 ms). Whatever is chosen is cut to
// 86,400,000 ms. So a body wait of two days with Retry-After 30 gives one day, while a body wait
// of -1 with Retry-After 30 gives 30,000 ms.
TEST_F(UploaderTest, TheAnswerSetsTheTargetsWaitWithLongWaitsCutToADay) {
  struct Case {
    const char* name;
    std::string body;  // an UploadResponse
    std::optional<std::string> retryAfter;
    int64_t expectedMillis;
  };
  // 0x08 is the protobuf tag of field 1 as a varint, and the bytes after it carry seven bits each,
  // lowest first: 0x88 gives 8 and 0x27 gives 39 * 128 = 4,992, together 5,000.
  const std::string wait5000("\x08\x88\x27", 3);
  // The explicit length is needed here: built from the literal alone, the string would end before
  // its zero byte.
  const std::string wait0("\x08\x00", 2);
  // A negative varint takes ten bytes, since 64 bits do not fit into nine groups of seven; with
  // the tag that makes 11.
  const std::string waitNegative("\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11);  // -1
  const std::string waitHuge("\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 10);            // 2^63 - 1
  // The groups add up as 0 + 112 * 128 + 50 * 16,384 + 82 * 2,097,152 = 172,800,000, twice the
  // limit of a day.
  const std::string waitTwoDays("\x08\x80\xF0\xB2\x52", 5);                                // 172,800,000
  const Case cases[] = {
      {"body wait", wait5000, std::nullopt, 5000},
      {"Retry-After", "", "30", 30000},
      {"neither", "", std::nullopt, 900000},
      {"wait 0 beats Retry-After", wait0, "30", 0},
      {"negative wait, Retry-After", waitNegative, "30", 30000},
      {"huge wait", waitHuge, std::nullopt, 86400000},
      {"two days", waitTwoDays, "30", 86400000},
      {"a day", "", "86400", 86400000},
      {"negative Retry-After", "", "-1", 900000},
      {"Retry-After beyond a day", "", "86401", 86400000},
      {"Retry-After of a week, with a fraction", "", "604800.5", 86400000},
      {"Retry-After that overflows", "", "99999999999999999999999", 86400000},
      {"Retry-After as a date", "", "Wed, 21 Oct 2026 07:28:00 GMT", 900000},
      {"undecodable body, Retry-After", "\x08", "12", 12000},
  };
  for (const auto& c : cases) {
    Answer answer{.status = 200, .body = c.body};
    if (c.retryAfter) answer.headers.push_back({"Retry-After", *c.retryAfter});
    // One queued answer belongs to one upload. The event stored next gives that upload something
    // to send; without it the answer would stay queued and shift every later case by one.
    server_.enqueue(answer);
    ASSERT_TRUE(store(makeEvent("1974", 1002)).first);
    // A forced upload ignores the wait the case before set.
    upload({1002}, ZTCORUploadConditionWifiData | ZTCORUploadConditionHighPriority);
    EXPECT_EQ(waitMillis(1002), c.expectedMillis) << c.name;
  }
  // Exactly one request per case shows that every forced upload was sent, even while a wait of up
  // to a day was in force.
  EXPECT_EQ(server_.requestCount(), std::size(cases));
}

// The limit is inclusive: after a 5,000 ms wait nothing is sent at 0 or 4,999 ms, and the request
// goes out at exactly 5,000 ms.
TEST_F(UploaderTest, ATargetWaitsUntilTheServersTimeHasPassed) {
  server_.enqueue({.body = std::string("\x08\x88\x27", 3)});  // 5,000 ms
  ASSERT_TRUE(store(makeEvent("1974", 1001)).first);
  upload({1001}, ZTCORUploadConditionWifiData);
  // The first event was deleted with its answered batch, so a new one is needed; otherwise the
  // missing request could simply mean there was nothing to send.
  ASSERT_TRUE(store(makeEvent("1974", 1001)).first);

  upload({1001}, ZTCORUploadConditionWifiData);
  EXPECT_EQ(server_.requestCount(), 1u);
  ns::Clock::advance(4.999);
  upload({1001}, ZTCORUploadConditionWifiData);
  EXPECT_EQ(server_.requestCount(), 1u);
  ns::Clock::advance(0.001);
  upload({1001}, ZTCORUploadConditionWifiData);
  EXPECT_EQ(server_.requestCount(), 2u);
  // Never without a network, forced or not.
  ASSERT_TRUE(store(makeEvent("1974", 1001)).first);
  // High priority lifts the wait and an event is stored, so only the missing network can hold this
  // upload back.
  upload({1001}, ZTCORUploadConditionNoNetwork | ZTCORUploadConditionHighPriority);
  EXPECT_EQ(server_.requestCount(), 2u);
}

// "Kept" means the events are back in the store for a later upload. In the table 503, 404 and 429
// keep them, the other statuses delete them, and only 400 also counts them as dropped, under
// reason 5.
TEST_F(UploaderTest, EachStatusDeletesOrKeepsTheBatchAndCountsOnlyRejectedEvents) {
  struct Case {
    int status;
    bool eventsKept;
    bool countedAsReason5;
  };
  const Case cases[] = {{200, false, false}, {204, false, false}, {503, true, false}, {404, true, false},
                        {429, true, false},  {400, false, true},  {418, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Clear what an earlier case kept (the fallback answers 200), and the counts.
    upload({1001}, ZTCORUploadConditionHighPriority | ZTCORUploadConditionWifiData);
    droppedCounts();

    ASSERT_TRUE(store(makeEvent("1974", 1001)).first);
    // Queued only after the clearing upload above, which could otherwise take this answer for
    // itself.
    server_.enqueue({.status = c.status});
    upload({1001}, ZTCORUploadConditionHighPriority | ZTCORUploadConditionWifiData);
    EXPECT_EQ(hasEvents(1001), c.eventsKept);
    // The batch is gone either way, whether its events were deleted or handed back.
    EXPECT_TRUE(noBatches(1001));
    auto counts = droppedCounts();
    if (c.countedAsReason5) {
      EXPECT_EQ(counts["1974"], (std::map<int64_t, int64_t>{{5, 1}}));
    } else {
      // Uses count() because operator[] would insert an empty entry for the source.
      EXPECT_EQ(counts.count("1974"), 0u);
    }
  }
}

TEST_F(UploaderTest, ARefusedConnectionKeepsTheEventsAndTheMetrics) {
  int port;
  {
    // The server lives only in this block. It picks a port that can be bound and then closes it,
    // so a connection to that port should be refused.
    net::testing::LoopbackHTTPServer closed;
    port = closed.port();
  }
  uploader_->setUploadURLForTesting(1001, *ns::URL::withString("http://127.0.0.1:" + std::to_string(port) + "/up"));
  ASSERT_TRUE(store(makeEvent("1974", 1001)).first);
  ZTCOREventSet dropped{makeEvent("1206", 1001)};
  // Waits until the drop is recorded, so that the upload finds it and takes it along. This event
  // is only counted and never stored.
  PRMPromiseAwait(ZTCORMetricsController::sharedInstance()->logEventsDroppedForReason(2, dropped), nullptr);

  upload({1001}, ZTCORUploadConditionWifiData);
  EXPECT_TRUE(hasEvents(1001));
  EXPECT_TRUE(noBatches(1001));
  // The upload had taken the counts out of the controller; finding reason 2 with one event again
  // shows that the failure put them back.
  EXPECT_EQ(droppedCounts()["1206"], (std::map<int64_t, int64_t>{{2, 1}}));
}

TEST_F(UploaderTest, ARequestThatCannotBeEncodedIsNotSentAndGivesItsBatchAndMetricsBack) {
  ASSERT_TRUE(store(makeEvent("1974", 1001)).first);
  ZTCOREventSet dropped{makeEvent("1206", 1001)};
  PRMPromiseAwait(ZTCORMetricsController::sharedInstance()->logEventsDroppedForReason(2, dropped), nullptr);
  auto facts = ns::Device::current().facts();
  // A 16-bit length reaches 65,535, so 70,000 characters cannot be written.
  facts.systemVersion = std::string(70000, '1');  // beyond a 16-bit byte array
  ns::Device::current().setFacts(facts);

  upload({1001}, ZTCORUploadConditionWifiData);
  // No request at all sets this apart from a failed connection: the upload stops before anything
  // is sent, yet the batch and the counts must return just the same.
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(hasEvents(1001));
  EXPECT_TRUE(noBatches(1001));
  EXPECT_EQ(droppedCounts()["1206"], (std::map<int64_t, int64_t>{{2, 1}}));
}

// Many HTTP clients turn a POST into a GET on a 302; here the method and the gzipped body have to
// survive. The key header goes to the first address only.
TEST_F(UploaderTest, ARedirectIsFollowedWithoutTheKeyAndWithTheSameBody) {
  // /moved has no route of its own, so the fallback answers it with 200, and that final answer is
  // what deletes the events.
  server_.route("/upload/csh", Answer::redirect(302, server_.url("/moved").absoluteString()));
  ASSERT_TRUE(store(makeEvent("1974", 1002, 3, std::string(3000, 'r'))).first);
  upload({1002}, ZTCORUploadConditionWifiData);
  ASSERT_EQ(server_.requestCount(), 2u);
  auto first = server_.requests()[0];
  auto second = server_.requests()[1];
  EXPECT_TRUE(first.header("x-zoro-api-key"));
  EXPECT_EQ(second.path(), "/moved");
  EXPECT_EQ(second.method, "POST");
  EXPECT_FALSE(second.header("x-zoro-api-key"));
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(second.header("content-encoding"), "gzip");
  EXPECT_FALSE(hasEvents(1002));
}

// Two groups: 307 and 308 keep method and body, so they are followed and the 200 at the new
// address settles the batch. The other answers do not settle it, even those with status 200,
// because their body never arrives whole; the events then stay for the next upload.
TEST_F(UploaderTest, AnAnswerThatDidNotComeFromTheServerThatTookTheBatchKeepsItForALaterOne) {
  struct Case {
    const char* what;
    Answer answer;
    bool followedWithTheBody;
  };
  const Case cases[] = {
      {"303", Answer::redirect(303, server_.url("/other").absoluteString()), false},
      {"307", Answer::redirect(307, server_.url("/moved").absoluteString()), true},
      {"308", Answer::redirect(308, server_.url("/moved").absoluteString()), true},
      {"302 to no web address", Answer::redirect(302, "mailto:someone@example.com"), false},
      {"a declared gigabyte",
       {.headers = {{"Content-Length", std::to_string(int64_t{1} << 30)}}, .cut = Answer::Cut::Stall}, false},
      {"an endless chunked answer", {.body = std::string(4096, 'w'), .chunked = true, .endless = true}, false},
  };
  // /other would answer 200, so a 303 that was followed by mistake would appear as an extra
  // request with the wrong path.
  server_.route("/other", Answer{.status = 200});
  server_.route("/moved", Answer{.status = 200});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    upload({1001}, ZTCORUploadConditionHighPriority | ZTCORUploadConditionWifiData);  // the fallback takes leftovers
    // The clearing upload may or may not have sent something, so this case's requests are found
    // from here on and not by a fixed index.
    size_t before = server_.requestCount();
    ASSERT_TRUE(store(makeEvent("1974", 1001)).first);
    server_.enqueue(c.answer);
    upload({1001}, ZTCORUploadConditionHighPriority | ZTCORUploadConditionWifiData);
    auto requests = server_.requests();
    ASSERT_GT(requests.size(), before);
    const auto sent = requests[before];
    // Looks at whatever came after the first request; when the answer was not followed there is
    // nothing to go through.
    for (size_t i = before + 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].path(), "/moved") << "only a redirect that keeps the body is followed";
      EXPECT_EQ(requests[i].method, "POST");
      EXPECT_EQ(requests[i].body, sent.body);
    }
    EXPECT_TRUE(noBatches(1001));
    if (c.followedWithTheBody) {
      EXPECT_EQ(requests.size(), before + 2);
      EXPECT_FALSE(hasEvents(1001));
      continue;
    }
    EXPECT_TRUE(hasEvents(1001));

    // The server itself answers next time and takes the batch whole.
    upload({1001}, ZTCORUploadConditionHighPriority | ZTCORUploadConditionWifiData);
    EXPECT_FALSE(hasEvents(1001));
    EXPECT_NE(decodedBody(server_.requests().back()).find("log_source: 1974"), std::string::npos);
  }
}

// The first half needs bytes that gzip cannot shorten, the second a payload much larger than those
// of the other cases.
TEST_F(UploaderTest, ABodyWhoseGzipIsNotShorterIsSentPlainAndALargePayloadArrivesWhole) {
  std::string noise(3000, '\0');
  // A linear congruential generator with a fixed seed gives the same bytes on every run. The
  // unsigned state wraps at 2^32, and the top byte is used because the low bits of such a
  // generator repeat after short periods.
  uint32_t state = 12345;
  for (auto& byte : noise) {
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 24);
  }
  ASSERT_TRUE(store(makeEvent("1974", 1003, 3, noise)).first);
  upload({1003}, ZTCORUploadConditionWifiData);
  ASSERT_EQ(server_.requestCount(), 1u);
  auto request = server_.requests()[0];
  EXPECT_FALSE(request.header("content-encoding"));
  EXPECT_NE(static_cast<uint8_t>(request.body[0]), 0x1F);
  // Protobuf stores a bytes field unchanged, so the payload can be found as it is in a plain body.
  EXPECT_NE(request.body.find(noise), std::string::npos);

  std::string large(200 * 1024, '\0');
  // Steps of 7 through 26 letters give a, h, o, v, c and so on, using all letters. They are
  // printable, so protoc shows them without escapes and the search below can match the 204,800
  // bytes directly.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i * 7) % 26);
  ASSERT_TRUE(store(makeEvent("1206", 1003, 3, large)).first);
  // Forced, because the answer to the first upload has just set a wait of 15 minutes for 1003.
  upload({1003}, ZTCORUploadConditionWifiData | ZTCORUploadConditionHighPriority);
  ASSERT_EQ(server_.requestCount(), 2u);
  std::string text = decodedBody(server_.requests()[1]);
  EXPECT_NE(text.find("log_source: 1206"), std::string::npos);
  EXPECT_NE(text.find(large), std::string::npos) << "payload not found whole";
}

// Over mobile data tiers 3 and 4 leave, over Wi-Fi 0, 1 and 5 follow, and 2 stays until the forced
// upload.
TEST_F(UploaderTest, TiersFollowTheNetworkAndOnlyAForcedUploadTakesTier2) {
  for (ZTCOREventQoSTier tier : {0, 1, 2, 3, 4, 5}) {
    ASSERT_TRUE(store(makeEvent("1974", 1003, tier, "tier" + std::to_string(tier))).first);
  }
  // Looks into the store by taking all events of the target as a batch and noting their tiers.
  // Removing the batch with false gives the events back, which the uploads after it depend on.
  auto remainingTiers = [&] {
    std::set<ZTCOREventQoSTier> tiers;
    auto [id, events] = batch(ZTCORStorageEventSelector::eventSelectorForTarget(1003));
    if (events) {
      for (const auto& event : *events) tiers.insert(event->qosTier());
    }
    if (id) removeBatch(*id, false);
    return tiers;
  };
  // Without this the first answer would set the default 15 minutes, and the unforced Wi-Fi upload
  // right after it would send nothing.
  server_.route("/upload/int", Answer{.body = std::string("\x08\x00", 2)});  // no wait
  upload({1003}, ZTCORUploadConditionMobileData);
  EXPECT_EQ(remainingTiers(), (std::set<ZTCOREventQoSTier>{0, 1, 2, 5}));
  upload({1003}, ZTCORUploadConditionWifiData);
  EXPECT_EQ(remainingTiers(), (std::set<ZTCOREventQoSTier>{2}));
  upload({1003}, ZTCORUploadConditionWifiData | ZTCORUploadConditionHighPriority);
  EXPECT_EQ(remainingTiers(), (std::set<ZTCOREventQoSTier>{}));
}

// A target with nothing to send does not use up the turn: 1000 is passed over and 1001 sends. In
// the second round 1001 is empty and waiting, so the turn goes to 1002.
TEST_F(UploaderTest, OneFireSendsOnePostAndTheTargetsBehindItWait) {
  for (ZTCORUploadTargetID target : {1001, 1002, 1003}) ASSERT_TRUE(store(makeEvent("1974", target)).first);
  upload({1000, 1001, 1002, 1003}, ZTCORUploadConditionWifiData);
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].path(), "/upload/fll");  // 1000 had nothing to send
  EXPECT_TRUE(hasEvents(1002));
  EXPECT_TRUE(hasEvents(1003));
  upload({1000, 1001, 1002, 1003}, ZTCORUploadConditionWifiData);
  ASSERT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(server_.requests()[1].path(), "/upload/csh");
}

TEST_F(UploaderTest, AForcedUploadQueuedBehindASentRequestStillSends) {
  for (ZTCORUploadTargetID target : {1001, 1002, 1003}) ASSERT_TRUE(store(makeEvent("1974", target)).first);
  // All queued before any runs: a fire's upload of 1001 that sends, a forced
  // one of 1002 (a crash report just stored), another fire's of 1003.
  uploader_->uploadOperationQueue()->setSuspended(true);
  uploader_->uploadTarget(1001, ZTCORUploadConditionWifiData);
  uploader_->uploadTarget(1002, ZTCORUploadConditionWifiData | ZTCORUploadConditionHighPriority);
  uploader_->uploadTarget(1003, ZTCORUploadConditionWifiData);
  uploader_->uploadOperationQueue()->setSuspended(false);
  // Queues nothing more; it only waits for the three operations and the store.
  upload({}, ZTCORUploadConditionWifiData);
  ASSERT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(server_.requests()[0].path(), "/upload/fll");
  EXPECT_EQ(server_.requests()[1].path(), "/upload/csh");
  EXPECT_FALSE(hasEvents(1002));
  EXPECT_TRUE(hasEvents(1003)) << "a fire's upload still waits behind a sent request";
}

TEST_F(UploaderTest, ATargetWithoutStorageOnlyLogs) {
  std::vector<std::string> lines;
  ZTCORConsoleLogSetSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  // The sink is removed right after this call, so the line has to be logged before uploadTarget
  // returns.
  uploader_->uploadTarget(1005, ZTCORUploadConditionWifiData);
  // The sink holds a reference to the local vector and must not outlive it.
  ZTCORConsoleLogSetSinkForTesting(nullptr);
  EXPECT_EQ(uploader_->uploadOperationQueue()->operationCount(), 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[I-ZTCOR001006] Failed to upload target: 1005 - could not find corresponding storage "
                          "instance."),
            std::string::npos)
      << lines[0];
}

// Needs a process of its own, since registration is shared state that the other cases in this
// process reset and change. The child prints one line per target, in this order.
TEST(UploaderStartUpTest, AFreshProcessRegistersTheSharedUploaderForTargets1000To1003) {
  ns::testing::TemporaryDevice device;
  EXPECT_EQ(runCommand(std::string(ZTCOR_STARTUP_CHILD) + " '" + device.path("") + "'"),
            "1000 shared\n1001 shared\n1002 shared\n1003 shared\n");
}

// Uploaders first, then the store, then the metrics controller; each line
// shows the object as "%@" does, by its class and address.
TEST(UploaderStartUpTest, AFreshProcessRegistersUploadersFirstAndNamesEachObject) {
  ns::testing::TemporaryDevice device;
  std::string output = runCommand(std::string(ZTCOR_STARTUP_CHILD) + " '" + device.path("") + "' registrations");
  std::vector<std::string> lines;
  // Splits at each newline and leaves out anything after the last one: "a\nb\n" gives "a" and "b".
  for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(output.substr(start, end - start));
  }
  // The order is part of the check, including 1002 before 1001 for the metrics controller.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"an uploader", "ZTCCTUploader 1000"},          {"an uploader", "ZTCCTUploader 1001"},
      {"an uploader", "ZTCCTUploader 1002"},          {"an uploader", "ZTCCTUploader 1003"},
      {"storage", "ZTCORFlatFileStorage 999"},        {"storage", "ZTCORFlatFileStorage 1000"},
      {"storage", "ZTCORFlatFileStorage 1001"},       {"storage", "ZTCORFlatFileStorage 1002"},
      {"storage", "ZTCORFlatFileStorage 1003"},       {"metrics controller", "ZTCORMetricsController 1002"},
      {"metrics controller", "ZTCORMetricsController 1001"},
  };
  ASSERT_EQ(lines.size(), expected.size()) << output;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& [what, classAndTarget] = expected[i];
    // "ZTCCTUploader 1000" splits at its space into the class name and the target.
    std::string className = classAndTarget.substr(0, classAndTarget.find(' '));
    std::string target = classAndTarget.substr(classAndTarget.find(' ') + 1);
    // The address differs from run to run, so any hexadecimal number is accepted, while the rest
    // of the line has to match in full.
    std::regex line("^\\[ZeziruRadoVirazaruv\\]\\[I-ZTCOR000000\\] Registered " + what + ": <" + className +
                    ": 0x[0-9a-f]+> for target:" + target + "$");
    EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
  }
}

TEST_F(UploaderTest, AfterTheTestResetAForcedUploadReachesNoUploader) {
  auto registrar = ZTCORRegistrar::sharedInstance();
  // Once the uploader is registered, storing a fast event is enough to start an upload; this case
  // never calls upload().
  registrar->registerUploader(uploader_, 1001);
  ASSERT_TRUE(store(makeEvent("1974", 1001, ZTCOREventQoSFast)).first);
  // The upload runs on its own, so the case waits for the request to arrive before the reset;
  // otherwise the first event might never be sent.
  ASSERT_TRUE(server_.waitForRequests(1));

  ZTCORTransportQuietUploadsForTesting();
  EXPECT_TRUE(registrar->targetToUploader().empty());
  ASSERT_TRUE(store(makeEvent("1974", 1001, ZTCOREventQoSFast)).first);
  ZTCORTransportQuietUploadsForTesting();
  uploader_->uploadOperationQueue()->waitUntilAllOperationsAreFinished();
  // Still one request, and the second event is still stored: storing worked as before, but with
  // the registrar empty the event found no uploader.
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_TRUE(hasEvents(1001));
}

}  // namespace
