// A named pipe planted where the crash reporter creates, writes or reads a
// file. A plain open of a pipe waits for the other end for ever (at launch
// the app would show nothing; in a crash handler the process could not
// end): each open returns at once, refuses the pipe and writes nothing into
// it, whether or not something holds the other end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"
#include "Libraries/CrashReporter/Images/DVCRMachO.h"
#include "Libraries/CrashReporter/Records/DVCRFileManager.h"
#include "Libraries/CrashReporter/Records/DVCRLaunchMarkerModel.h"
#include "Libraries/CrashReporter/Reports/DVCRMetricKitManager.h"
#include "Platform/Dispatch/Queue.h"

namespace dvcr_testing {
namespace {

// Runs `act` on a thread of its own. Should it still wait on the pipe after
// a generous while, the pipe is opened at both ends once to let it go (so
// the test ends rather than hangs) and the wait is reported.
bool actReturnsWithoutWaiting(const std::string& pipe, const std::function<bool()>& act, bool* result) {
  std::packaged_task<bool()> task(act);
  std::future<bool> done = task.get_future();
  std::thread runner(std::move(task));
  const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!returned) {
    const int release = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    if (release >= 0) ::close(release);
  }
  runner.join();
  *result = done.get();
  return returned;
}

class PlantedPipesTest : public CrashContextTest {
 protected:
  void SetUp() override {
    CrashContextTest::SetUp();
    ::signal(SIGPIPE, SIG_IGN);  // a write into a released pipe fails instead
    fileManager_ = std::make_shared<DVCRFileManager>();
    ASSERT_TRUE(fileManager_->createReportDirectories());
    ASSERT_TRUE(fileManager_->createDirectoryAtPath(fileManager_->activePath() + "/current"));
    buildContext();
  }

  // The SDK log opens its file at its first line; a test case starts it
  // afresh.
  void forgetSDKLog() {
    int fd = writable_->internalLogging.logFd.exchange(-1);
    if (fd >= 0) ::close(fd);
    std::filesystem::remove(reportFile("sdk.log"));
  }

  std::shared_ptr<DVCRFileManager> fileManager_;
};

TEST_F(PlantedPipesTest, EveryOpenRefusesAPipeAtOnce) {
  auto hang = std::make_shared<mx::HangDiagnostic>();
  hang->metaData = std::make_shared<mx::DiagnosticMetadata>("{}");
  hang->callStackTree = std::make_shared<mx::CallStackTree>("{\"callStacks\":[]}");
  mx::DiagnosticPayload payload;
  payload.hangDiagnostics = {hang};
  DVCRMetricKitManager metricKit(
      fileManager_, [] { return std::nullopt; }, "current", dispatch::Queue::serial("planted-pipes"));
  DVCRFile file;

  struct Case {
    const char* name;
    std::string pipe;
    std::function<bool()> act;  // whether it took the pipe for a file
  };
  const Case cases[] = {
      {"the launch marker", fileManager_->structurePath() + "/launchmarker",
       [&] { return DVCRLaunchMarkerModel(fileManager_).createLaunchFailureMarker(); }},
      {"a record file", reportFile("signal.dvrecord"),
       [&] {
         if (!DVCRFileInitWithPathMode(&file, reportFile("signal.dvrecord").c_str(), true, false)) return false;
         DVCRFileWriteSectionStart(&file, "signal");
         DVCRFileWriteSectionEnd(&file);
         DVCRFileClose(&file);
         return true;
       }},
      {"the SDK log", reportFile("sdk.log"),
       [&] {
         DVCRSDKLogWarn("a line\n");
         return writable_->internalLogging.logFd >= 0;
       }},
      {"the crashed marker", path("previously-crashed"),
       [&] {
         DVCRCreateCrashedMarkerFile();
         return sdkLog().find("Created the crashed marker file") != std::string::npos;
       }},
      {"a MetricKit record", fileManager_->activePath() + "/current/metric_kit_nonfatal.dvrecord",
       [&] { return metricKit.processMetricKitPayload(payload, false); }},
      {"an image read", path("image"),
       [&] {
         DVCRMachOFile image;
         if (!DVCRMachOFileInitWithPath(&image, path("image").c_str())) return false;
         DVCRMachOFileDestroy(&image);
         return true;
       }},
  };
  for (const Case& c : cases) {
    for (bool otherEnd : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (otherEnd ? ", held at the other end" : ""));
      forgetSDKLog();
      std::filesystem::remove(c.pipe);
      ASSERT_EQ(::mkfifo(c.pipe.c_str(), 0600), 0);
      // Open at both ends: any open of it would succeed, and what is
      // written stays in it to be read back.
      const int held = otherEnd ? ::open(c.pipe.c_str(), O_RDWR | O_NONBLOCK) : -1;
      bool tookIt = true;
      EXPECT_TRUE(actReturnsWithoutWaiting(c.pipe, c.act, &tookIt));
      EXPECT_FALSE(tookIt);
      if (held >= 0) {
        char byte;
        EXPECT_EQ(::read(held, &byte, 1), -1) << "something was written into the pipe";
        ::close(held);
      }
      struct stat info {};
      EXPECT_TRUE(::lstat(c.pipe.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
      std::filesystem::remove(c.pipe);
    }
  }
}

}  // namespace
}  // namespace dvcr_testing
