/*
 * Exercises the settings of the crash reporter from request to cache, against a local HTTP server
 * and real files. The fixture points the base URL at that server through the user defaults and
 * gives one file manager to the settings object and to the downloads, so the tests see what either
 * leaves on disk. Cache tests write a document with its key, alter a file, a time or a version,
 * then reload and look at the values. Download tests queue an answer, start an operation and wait
 * for its delegate before they look at the files.
 */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/CrashReporter/Settings/DVCRNetworkResponseHandler.h"
#include "Libraries/CrashReporter/Settings/DVCRSettingsManager.h"
#include "Libraries/CrashReporter/Settings/DVCRURLBuilder.h"
#include "Libraries/CrashReporter/Settings/tests/NetworkTest.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/UserDefaults.h"

namespace dvcr_testing {
namespace {

using net::testing::Answer;
using net::testing::RecordedRequest;

constexpr const char* kUUID = "0123456789abcdef0123456789abcdef";

class SettingsTest : public NetworkTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the address override below lives
    // entirely within its lifetime. The main bundle is in place before the model and the settings
    // are built.
    NetworkTest::SetUp();
    useVersions("App.app", "7", "");
    ns::UserDefaults::standardUserDefaults()->setObject(ns::Value(server_.origin()), kDVCRSettingsBaseURLKey);
    fileManager_ = std::make_shared<DVCRFileManager>();
    appModel_ = model(kUUID);
    settings_ = std::make_shared<DVCRSettings>(fileManager_, appModel_);
  }
  void TearDown() override {
    // The standard defaults are shared by the whole process, so the server's address is replaced
    // by a null value here and does not carry over into the next test.
    ns::UserDefaults::standardUserDefaults()->setObject(ns::Value(), kDVCRSettingsBaseURLKey);
    NetworkTest::TearDown();
  }

  // A main bundle with these versions (an empty one is left out).
  void useVersions(const std::string& name, const std::string& build, const std::string& display) {
    ns::Dictionary info{{"CFBundleIdentifier", ns::Value("com.tavrix.Quillbox")}};
    if (!build.empty()) info.set("CFBundleVersion", ns::Value(build));
    if (!display.empty()) info.set("CFBundleShortVersionString", ns::Value(display));
    useBundle(name, info);
  }
  static std::shared_ptr<DVCRApplicationIdentifierModel> model(const std::string& uuid) {
    // One architecture and default Mach-O versions: two models made here differ in their UUID
    // alone, which is how a test gets a different build instance ID.
    return std::make_shared<DVCRApplicationIdentifierModel>(std::map<std::string, std::string>{{"x86_64", uuid}},
                                                            DVCRMachOVersion{}, DVCRMachOVersion{});
  }
  // A cached document with a fresh cache key made at `time`.
  void cache(const std::string& document, double time = 1000, const std::string& appID = "1:123:ios:abc") {
    std::filesystem::create_directories(fileManager_->settingsDirectoryPath());
    writeAll(fileManager_->settingsFilePath(), document);
    // The document must be on disk before this call: it also loads the values, and tests read them
    // right after cache() without a reload.
    settings_->cacheSettingsWithZororiAppID(appID, time);
  }
  // Polls for up to 200 × 10 ms, about two seconds, since the files need not be gone yet when the
  // reload returns. Both must be missing in the same pass.
  bool filesGone() {
    for (int i = 0; i < 200; ++i) {
      if (!std::filesystem::exists(fileManager_->settingsFilePath()) &&
          !std::filesystem::exists(fileManager_->settingsCacheKeyPath())) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A download of the settings into the fixture's files, started, telling `delegate`.
  std::shared_ptr<DVCRDownloadAndSaveSettingsOperation> startDownload(
      const std::shared_ptr<DVCRDownloadAndSaveSettingsOperationDelegate>& delegate,
      const std::shared_ptr<DVCRNetworkClient>& client) {
    auto operation = std::make_shared<DVCRDownloadAndSaveSettingsOperation>(
        "1:123:ios:abc", delegate, server_.url("/settings"), fileManager_->settingsDirectoryPath(),
        fileManager_->settingsFilePath(), nullptr, client, DVCRDataCollectionToken::validToken());
    // The operation comes back already running, so a test queues the server's answer before it
    // calls this. It keeps the returned pointer to wait for the end of the operation, which comes
    // after the delegate is told.
    operation->startWithToken(DVCRDataCollectionToken::validToken());
    return operation;
  }

  std::shared_ptr<DVCRFileManager> fileManager_;
  std::shared_ptr<DVCRApplicationIdentifierModel> appModel_;
  std::shared_ptr<DVCRSettings> settings_;
};

// Hears how one download ended.
struct Outcome : DVCRDownloadAndSaveSettingsOperationDelegate {
  // Holds an empty optional on success and the error otherwise. A promise can be set only once and
  // a second set_value would throw, so each download needs an Outcome of its own.
  std::promise<std::optional<ns::Error>> ended;
  void operationDidDownloadAndSaveSettings(DVCRDownloadAndSaveSettingsOperation&,
                                           const std::optional<ns::Error>& error) override {
    ended.set_value(error);
  }
};

TEST_F(SettingsTest, TheRequestCarriesEveryHeaderAndTheAnswerIsCachedByteForByte) {
  const std::string body = R"({"cache_duration":60,"features":{"collect_reports":false},"extra":"caf\u00e9"})";
  server_.setFallback([&body](const RecordedRequest&) {
    return Answer{.headers = {{"Content-Type", "application/json; charset=utf-8"}}, .body = body};
  });
  // This identifier provider never calls its completion, so the request below is sent without an
  // answer from it.
  auto installs = std::make_shared<DVCRInstallIdentifierModel>([](ZEVUdederozedaru::IDCompletion) {});
  auto manager = std::make_shared<DVCRSettingsManager>(appModel_, installs, settings_, fileManager_, "unused");
  // The app ID contains a space to show both forms: percent-encoded as %20 in the request's path,
  // unchanged in its header and in the cache key.
  manager->beginSettingsWithZororiAppId("1:123:ios:abc def", DVCRDataCollectionToken::validToken());
  ASSERT_TRUE(server_.waitForRequests(1));
  // Cached once the answer is handled, however long that takes on a loaded machine.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       settings_->isCacheExpired() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop also ends when its two minutes run out, so this check tells a cached answer from a
  // timeout.
  ASSERT_FALSE(settings_->isCacheExpired());
  EXPECT_FALSE(settings_->collectReportsEnabled());
  EXPECT_EQ(settings_->cacheDurationSeconds(), 60u);

  RecordedRequest request = server_.requests()[0];
  EXPECT_EQ(request.method, "GET");
  // The bundle has build 7 and no display version, so build_version is sent and display_version is
  // absent from the query.
  EXPECT_EQ(request.target, "/api/v2/platforms/ios/zmp/1:123:ios:abc%20def/settings?build_version=7&instance=" +
                                appModel_->buildInstanceID() + "&source=1");
  const std::pair<const char*, std::string> headers[] = {
      {"User-Agent", "com.zorori.dozaveve.dodevadarud.ios/10.16.0"},
      {"Accept-Charset", "utf-8"},
      {"Accept-Language", "en_US"},
      {"Content-Language", "en_US"},
      {"X-Dodevadarud-Developer-Token", "a7f3d2c91e0b84f65d2a0c7e39b1f48d6e25c0a9"},
      {"X-Dodevadarud-API-Client-Id", "com.zorori.dozaveve.dodevadarud.ios"},
      {"X-Dodevadarud-API-Client-Display-Version", "10.16.0"},
      {"X-Dodevadarud-Zorori-App-Id", "1:123:ios:abc def"},
      {"Accept", "application/json"},
      {"X-Dodevadarud-Installation-ID", installs->installID()},
      {"X-Dodevadarud-Device-Model", "iPhone14,2"},
      {"X-Dodevadarud-OS-Build-Version", "20A362"},    // the device's system build
      {"X-Dodevadarud-OS-Display-Version", "16.0.0"},  // major.minor.patch of "16.0"
      {"X-Dodevadarud-API-Client-Version", "10.16.0"},
  };
  for (const auto& [name, value] : headers) EXPECT_EQ(request.header(name).value_or("(absent)"), value) << name;

  // printf %s leaves the backslash in the body alone and adds no newline, so the two files can
  // match to the last byte. The single quotes hold because the body contains none.
  run("printf %s '" + body + "' > '" + path("served.json") + "'");
  run("cmp '" + path("served.json") + "' '" + fileManager_->settingsFilePath() + "'");
  // The app version is the display version, a space and the build in parentheses. With no display
  // version it is " (7)", hence two spaces after "def": one from print, one from the version
  // itself.
  EXPECT_EQ(run("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(sorted(d), d[\"zorori_app_id\"], "
                "d[\"app_version\"], d[\"build_instance_id\"], d[\"created_at\"])' '" +
                fileManager_->settingsCacheKeyPath() + "'"),
            "['app_version', 'build_instance_id', 'created_at', 'zorori_app_id'] 1:123:ios:abc def  (7) " +
                appModel_->buildInstanceID() + " 700000000.0\n");
}

TEST_F(SettingsTest, TheURLLeavesOutParametersWithoutValue) {
  useVersions("Versions.app", "", "2.1");
  // The last argument is the app ID the URL is built with until a begin call passes another, as in
  // the test above. Building the URL needs no install identifier, so none is given, and the empty
  // UUID still yields an instance parameter.
  auto manager = std::make_shared<DVCRSettingsManager>(model(""), nullptr, settings_, fileManager_, "a b:c");
  std::optional<ns::URL> url = manager->settingsURL();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), server_.origin() + "/api/v2/platforms/ios/zmp/a%20b:c/settings?display_version=2.1"
                                       "&instance=" + model("")->buildInstanceID() + "&source=1");
  // An empty component adds no slash and a null value adds no pair. The separator depends on what
  // was really appended: "n" is the first pair written, so it gets "?" even though another was
  // skipped before it.
  DVCRURLBuilder builder = DVCRURLBuilder::URLWithBase("x");
  builder.appendComponent("");
  builder.appendValue(ns::Value(), "skipped");
  builder.appendValue(ns::Value(3), "n");
  EXPECT_EQ(builder.URLString(), "x?n=3");
}

TEST_F(SettingsTest, AnEmptyDocumentGivesEveryDefaultAndPresentValuesAreConverted) {
  EXPECT_TRUE(settings_->isCacheExpired()) << "nothing cached";
  // An empty object is a valid document: the cache counts as fresh, and each value falls back to
  // its default, the 3600 seconds of cache duration included.
  cache("{}");
  EXPECT_FALSE(settings_->isCacheExpired());
  EXPECT_EQ(settings_->cacheDurationSeconds(), 3600u);
  EXPECT_TRUE(settings_->collectReportsEnabled());
  EXPECT_TRUE(settings_->errorReportingEnabled());
  EXPECT_TRUE(settings_->customExceptionsEnabled());
  EXPECT_FALSE(settings_->metricKitCollectionEnabled());
  EXPECT_EQ(settings_->logBufferSize(), 64000u);
  EXPECT_EQ(settings_->errorLogBufferSize(), 64000u);
  EXPECT_EQ(settings_->maxCustomExceptions(), 8u);
  EXPECT_EQ(settings_->maxCustomKeys(), 64u);
  EXPECT_EQ(settings_->onDemandUploadRate(), 10.0);
  EXPECT_EQ(settings_->onDemandBackoffBase(), 1.5);
  EXPECT_EQ(settings_->onDemandBackoffStepDuration(), 6u);
  EXPECT_FALSE(settings_->sessionSettings());

  // Both switches are given the opposite of their defaults, so a value that was ignored would
  // show. The string "false" turns a true default off, the number 1 turns a false one on, "3"
  // becomes 3, and the integer 2 reads as 2.0.
  cache(R"({"features":{"collect_logged_exceptions":"false","collect_metric_kit":1},
            "session":{"log_buffer_size":1000,"max_custom_exception_events":"3"},"on_demand_backoff_base":2})");
  EXPECT_FALSE(settings_->errorReportingEnabled()) << "a string is a present value";
  EXPECT_TRUE(settings_->metricKitCollectionEnabled());
  EXPECT_EQ(settings_->logBufferSize(), 1000u);
  EXPECT_EQ(settings_->maxCustomExceptions(), 3u);
  EXPECT_EQ(settings_->onDemandBackoffBase(), 2.0);
  ASSERT_TRUE(settings_->sessionSettings());
}

TEST_F(SettingsTest, TheCacheExpiresAfterItsDurationAndWithANewBuildOrVersion) {
  cache(R"({"cache_duration":100,"features":{"collect_reports":false}})", 1000);
  // The key was made at 1000 and lasts 100 seconds. At 1100 its age is 100, which is not yet over
  // the limit; at 1101 it is 101 and the cache has expired.
  settings_->reloadFromCacheWithZororiAppID("1:123:ios:abc", 1100);
  EXPECT_FALSE(settings_->isCacheExpired()) << "exactly at the boundary";
  settings_->reloadFromCacheWithZororiAppID("1:123:ios:abc", 1101);
  EXPECT_TRUE(settings_->isCacheExpired());
  EXPECT_FALSE(settings_->collectReportsEnabled()) << "expired values still answer";

  cache(R"({"features":{"collect_reports":false}})", 1000);
  // A second settings object reads the same files with another UUID. The key is one second old
  // against a default of 3600, so the build instance ID is the only thing that can expire it.
  auto newBuild = std::make_shared<DVCRSettings>(fileManager_, model("ffffffffffffffffffffffffffffffff"));
  newBuild->reloadFromCacheWithZororiAppID("1:123:ios:abc", 1001);
  EXPECT_TRUE(newBuild->isCacheExpired());
  EXPECT_FALSE(newBuild->collectReportsEnabled());

  useVersions("Next.app", "8", "");
  // The model is the same as when the key was written, so here the expiry comes from the bundle,
  // whose build went from 7 to 8.
  auto newVersion = std::make_shared<DVCRSettings>(fileManager_, appModel_);
  newVersion->reloadFromCacheWithZororiAppID("1:123:ios:abc", 1001);
  EXPECT_TRUE(newVersion->isCacheExpired());
  EXPECT_FALSE(newVersion->collectReportsEnabled());
  // Expiry leaves the document on disk, so old values can serve until a download replaces them. A
  // changed app ID, in the next test, removes it.
  EXPECT_TRUE(std::filesystem::exists(fileManager_->settingsFilePath()));
}

TEST_F(SettingsTest, ANewAppIdOrABrokenCacheDiscardsTheValuesAndBothFiles) {
  cache(R"({"features":{"collect_reports":false}})");
  // One second after caching, the age cannot be the cause; only the app ID differs. The values are
  // dropped as well, so collectReportsEnabled() goes back to its default of true.
  settings_->reloadFromCacheWithZororiAppID("1:999:ios:other", 1001);
  EXPECT_TRUE(settings_->isCacheExpired());
  EXPECT_FALSE(settings_->settingsDictionary());
  EXPECT_TRUE(settings_->collectReportsEnabled());
  EXPECT_TRUE(filesGone());

  cache(R"({"features":{"collect_reports":false}})");
  // The key is overwritten after cache(), which has just written a valid one. The app ID and time
  // below match that key, leaving the unreadable text as the only reason to discard.
  writeAll(fileManager_->settingsCacheKeyPath(), "not json");
  settings_->reloadFromCacheWithZororiAppID("1:123:ios:abc", 1001);
  EXPECT_FALSE(settings_->settingsDictionary());
  EXPECT_TRUE(filesGone());
}

// The cached document is held to 1 MiB and its cache key to 64 KiB, more
// than either is ever written: each is read at its bound, and a byte more
// discards the cache, both files removed unread.
TEST_F(SettingsTest, ACachedFileOverItsBoundDiscardsTheCache) {
  const std::string document = R"({"features":{"collect_reports":false}})";
  // `json` with spaces before its closing brace, to `size` bytes.
  auto padded = [](std::string json, uint64_t size) {
    // Spaces before the closing brace mean nothing in JSON, so only the length changes. The
    // subtraction is unsigned: `size` must be at least the length of `json`.
    json.insert(json.rfind('}'), size - json.size(), ' ');
    return json;
  };
  // 1048576 bytes are read and 1048577 are not. The document turns reports off while the default
  // is on, so collectReportsEnabled() is the opposite of `read` in both rounds.
  for (uint64_t size : {uint64_t(1) << 20, (uint64_t(1) << 20) + 1}) {
    SCOPED_TRACE(size);
    const bool read = size == uint64_t(1) << 20;
    cache(padded(document, size));
    EXPECT_EQ(settings_->settingsDictionary().has_value(), read);
    EXPECT_EQ(settings_->collectReportsEnabled(), !read);
  }
  // Checked after the loop because only its last round, the one over the bound, removes the files.
  EXPECT_TRUE(filesGone());

  for (uint64_t size : {uint64_t(64) << 10, (uint64_t(64) << 10) + 1}) {
    SCOPED_TRACE(size);
    const bool read = size == uint64_t(64) << 10;
    // Writes both files anew, since the document test above ended with them removed. cache() loads
    // the values with the short key, so the padded one is seen only through the reload below.
    cache(document);
    writeAll(fileManager_->settingsCacheKeyPath(), padded(readAll(fileManager_->settingsCacheKeyPath()), size));
    settings_->reloadFromCacheWithZororiAppID("1:123:ios:abc", 1001);
    EXPECT_EQ(settings_->settingsDictionary().has_value(), read);
    EXPECT_EQ(settings_->collectReportsEnabled(), !read);
  }
  EXPECT_TRUE(filesGone());
}

// Only a document over its bound or one that does not parse discards the
// cache: one that cannot be read at all (gone since it was read, or a
// folder in its place) reads as nothing cached, and the values already
// read stay in force, unexpired.
TEST_F(SettingsTest, ADocumentThatCannotBeReadLeavesTheValuesReadBefore) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> place;
  } cases[] = {
      {"gone", [](const std::string& path) { std::filesystem::remove(path); }},
      {"a folder",
       [](const std::string& path) {
         std::filesystem::remove(path);
         // The inner folder makes the directory non-empty, so a plain remove() of the path would
         // fail as well as a read.
         std::filesystem::create_directories(path + "/inner");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left, as a folder at this path would keep cache() from writing
    // its document. If nothing is there, remove_all does nothing.
    std::filesystem::remove_all(fileManager_->settingsFilePath());
    cache(R"({"features":{"collect_reports":false}})");
    ASSERT_FALSE(settings_->isCacheExpired());
    c.place(fileManager_->settingsFilePath());
    settings_->reloadFromCacheWithZororiAppID("1:123:ios:abc", 1001);
    EXPECT_TRUE(settings_->settingsDictionary());
    EXPECT_FALSE(settings_->isCacheExpired());
    EXPECT_FALSE(settings_->collectReportsEnabled());
  }
}

TEST_F(SettingsTest, AFailedDownloadKeepsTheCacheAndA404LogsTheConsoleHint) {
  const std::string good = R"({"features":{"collect_reports":false}})";
  cache(good);
  // Each answer is paired with the error code its download must end with: one refused by status,
  // one valid JSON of the wrong kind, and one cut off inside a string.
  const std::pair<Answer, int64_t> answers[] = {
      {{.status = 404}, DVCRNetworkErrorRejected},
      // A 200 whose body is no JSON object must not replace a good cache.
      {{.headers = {{"Content-Type", "application/json"}}, .body = "[1,2]"}, ns::kJsonReadCorruptError},
      {{.headers = {{"Content-Type", "application/json"}}, .body = "{\"cut"}, ns::kJsonReadCorruptError},
  };
  auto client = DVCRNetworkClient::create();
  for (const auto& [answer, code] : answers) {
    server_.enqueue(answer);
    auto outcome = std::make_shared<Outcome>();
    std::future<std::optional<ns::Error>> ended = outcome->ended.get_future();
    auto operation = startDownload(outcome, client);
    ASSERT_TRUE(arrives(ended));
    std::optional<ns::Error> error = ended.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), code);
    operation->waitUntilFinished();  // the delegate hears first, then the operation ends
    EXPECT_EQ(readAll(fileManager_->settingsFilePath()), good);
    // The two entries are the document and its cache key. A temporary file left by the failed
    // download would make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fileManager_->settingsDirectoryPath()),
                            std::filesystem::directory_iterator()),
              2) << "nothing staged is left behind";
    // Reloads from disk, so the checks below speak for the files after the failure and not for
    // values still held in memory.
    settings_->reloadFromCacheWithZororiAppID("1:123:ios:abc", 1001);
    EXPECT_FALSE(settings_->isCacheExpired());
    EXPECT_FALSE(settings_->collectReportsEnabled());
  }

  const std::string hint =
      "Failed to download settings. If this is your first time launching the app, make sure you have enabled "
      "Dodevadarud in the Dozaveve Console.";
  // These errors are built by hand, with the HTTP status in their user info, so the message can be
  // checked without another download.
  ns::Error notFound(kDVCRNetworkErrorDomain, DVCRNetworkErrorRejected, {{"status_code", ns::Value(404)}});
  ns::Error serverError(kDVCRNetworkErrorDomain, DVCRNetworkErrorRetryable, {{"status_code", ns::Value(500)}});
  EXPECT_EQ(DVCRSettingsManager::downloadFailureMessage(notFound), hint);
  EXPECT_EQ(DVCRSettingsManager::downloadFailureMessage(serverError), "Failed to download settings.");
}

// A handler queue run by hand: what the session hands it waits until the
// test takes it, so that a downloaded file can be changed before its
// handler sees it.
class HeldQueue : public ns::Executor {
 public:
  void execute(std::function<void()> block) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocks_.push_back(std::move(block));
    }
    // Notifies after the lock is released, so the woken thread does not at once block on the
    // mutex.
    handed_.notify_all();
  }
  // The next block handed over; none if nothing comes within a bound only a
  // session that never delivers reaches.
  std::function<void()> next() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wakeups and a block that was queued before the wait began. On
    // a timeout the nullptr becomes an empty function, which the caller can test as false.
    if (!handed_.wait_for(lock, std::chrono::minutes(2), [this] { return !blocks_.empty(); })) return nullptr;
    std::function<void()> block = std::move(blocks_.front());
    blocks_.pop_front();
    // The block is returned and not run here, so the mutex is free by the time the caller runs it.
    // A block that handed over further work while the lock was held would deadlock in execute().
    return block;
  }

 private:
  std::mutex mutex_;
  std::condition_variable handed_;
  std::deque<std::function<void()>> blocks_;
};

// The answer is read again from its file when it is committed: a file
// grown past the bound since it was received is refused as too large, and
// the error says so; one that cannot be read at all (a folder in its
// place) is told as no file. Either way the cache stays as it was.
TEST_F(SettingsTest, AnAnswerThatCannotBeReadAtItsCommitKeepsTheCacheAndSaysWhy) {
  const std::string good = R"({"features":{"collect_reports":false}})";
  cache(good);
  const struct {
    const char* name;
    void (*change)(const std::string& file);
    int64_t code;
    const char* said;  // in the error's description
  } cases[] = {
      {"grown past 1 MiB", [](const std::string& file) { std::filesystem::resize_file(file, 1048577); },
       ns::kFileReadCorruptFileError, "larger than 1 MB"},
      {"a folder in its place",
       [](const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directories(file + "/inner");
       },
       ns::kFileReadNoSuchFileError, ""},
  };
  const std::string downloads = ns::Device::current().temporaryDirectory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue({.headers = {{"Content-Type", "application/json"}}, .body = R"({"features":{}})"});
    auto queue = std::make_shared<HeldQueue>();
    auto client = DVCRNetworkClient::create(queue);
    auto outcome = std::make_shared<Outcome>();
    std::future<std::optional<ns::Error>> ended = outcome->ended.get_future();
    auto operation = startDownload(outcome, client);
    // Once a block arrives, the answer is in its file but its handler has not run. That is the gap
    // in which the file can be changed.
    std::function<void()> handler = queue->next();
    ASSERT_TRUE(handler) << "the download never ended";
    std::vector<std::string> received;
    for (const auto& entry : std::filesystem::directory_iterator(downloads))
      if (entry.path().filename().string().rfind("Download-", 0) == 0) received.push_back(entry.path().string());
    // Exactly one file must match, or the test could change the wrong one. This relies on the
    // removal at the end of each round.
    ASSERT_EQ(received.size(), 1u);
    c.change(received[0]);
    // Runs the held handler on the test's own thread. The outcome is still awaited below, so the
    // test does not assume that everything finishes within this call.
    handler();
    ASSERT_TRUE(arrives(ended));
    operation->waitUntilFinished();
    std::optional<ns::Error> error = ended.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_NE(error->localizedDescription().find(c.said), std::string::npos) << error->localizedDescription();
    EXPECT_EQ(readAll(fileManager_->settingsFilePath()), good);
    // remove_all copes with the file, the folder and its contents, or nothing at all. A leftover
    // would be counted as a second download in the next round.
    std::filesystem::remove_all(received[0]);
  }
}

TEST_F(SettingsTest, AGoodDownloadReplacesTheOldDocument) {
  cache(R"({"features":{"collect_reports":false}})");
  // Differs from the cached document in its value, so the comparison at the end cannot be met by
  // the old file.
  const std::string fresh = R"({"features":{"collect_reports":true}})";
  server_.enqueue({.headers = {{"Content-Type", "application/json"}}, .body = fresh});
  auto outcome = std::make_shared<Outcome>();
  std::future<std::optional<ns::Error>> ended = outcome->ended.get_future();
  auto client = DVCRNetworkClient::create();
  auto operation = startDownload(outcome, client);
  ASSERT_TRUE(arrives(ended));
  // An empty optional means the download ended without an error.
  EXPECT_FALSE(ended.get());
  EXPECT_EQ(readAll(fileManager_->settingsFilePath()), fresh);
}

}  // namespace
}  // namespace dvcr_testing
