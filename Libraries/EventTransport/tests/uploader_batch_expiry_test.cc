// The batch an upload takes from the store expires ten minutes after it
// was taken: an upload that never finishes gives its events back to the
// store's expiry sweep then. Read from the batch's name on disk while the
// server (on 127.0.0.1) holds the request, on the virtual clock.
#include <mutex>

#include "Libraries/EventTransport/ZTCCTUploader.h"
#include "Libraries/EventTransport/ZTCORFlatFileStorageNames.h"
#include "Libraries/EventTransport/ZTCORMetricsController.h"
#include "Libraries/EventTransport/ZTCORTransportStartUp.h"
#include "Libraries/EventTransport/tests/TransportTestSupport.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace {

using net::testing::Answer;
using ztcor_testing::makeEvent;

class UploaderBatchExpiryTest : public ztcor_testing::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ZTCORMetricsController::resetSharedInstanceForTesting();
    ZTCORTransportRegisterComponentsForTesting();
    uploader_ = std::make_shared<ZTCCTUploader>();
    uploader_->setUploadURLForTesting(1001, server_.url("/upload"));
  }
  void TearDown() override {
    uploader_->uploadOperationQueue()->waitUntilAllOperationsAreFinished();
    uploader_.reset();
    TransportTest::TearDown();
  }

  net::testing::LoopbackHTTPServer server_;
  std::shared_ptr<ZTCCTUploader> uploader_;
};

TEST_F(UploaderBatchExpiryTest, TheTakenBatchExpiresSixHundredSecondsAfterItWasTaken) {
  std::mutex mutex;
  std::vector<ZTCORBatchComponents> seen;
  server_.route("/upload", [&](const net::testing::RecordedRequest&) {
    auto names = ns::FileManager::defaultManager().contentsOfDirectory(ZTCORFlatFileStorage::batchDataStoragePath(),
                                                                       nullptr, {.skipsHiddenFiles = true});
    std::lock_guard lock(mutex);
    for (const auto& name : names.value_or(std::vector<std::string>{})) {
      if (auto components = ZTCORBatchComponentsFromFilename(name)) seen.push_back(*components);
    }
    return Answer{};
  });
  // Later than the store's own times, so that only the upload's clock
  // reading can give the batch its expiry.
  ns::Clock::advance(1000);
  ASSERT_TRUE(store(makeEvent("1974", 1001)).first);
  ns::Clock::advance(234);
  uploader_->uploadTarget(1001, ZTCORUploadConditionHighPriority | ZTCORUploadConditionWifiData);
  uploader_->uploadOperationQueue()->waitUntilAllOperationsAreFinished();
  drain();

  ASSERT_EQ(server_.requestCount(), 1u);
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u) << "one batch while the request was on its way";
  EXPECT_EQ(seen[0].target, 1001);
  EXPECT_EQ(seen[0].expiration.timeIntervalSince1970(), ztcor_testing::kStartUnixTime + 1234 + 600);
  auto ids = batchIDs(1001);
  EXPECT_TRUE(!ids || ids->empty()) << "the answered batch is gone";
}

}  // namespace
