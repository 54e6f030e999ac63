// "Save in" copies a file out of the app whole or not at all: a copying
// process killed midway, or a full disk, leaves nothing under the file's
// name (nor any other) in the folder; the folder offered when none is
// typed is made when it is missing; the menu's delegate hears how far a
// copy is; the menu's answer shows over the screen it was opened from; and
// the program's end stops a copy and waits for it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Dispatch/detail/ThreadPool.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/DocumentInteractionController.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// The bytes the process has written so far (its I/O account).
long long bytesWritten(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

// The state of a thread of this process as the kernel tells it: 'R'
// running, 'S' asleep in a wait, ...
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Every worker of the queues taken by blocks of our own (upkeep, that
// keeps nothing waiting) until release(): a copy started meanwhile waits
// its turn.
class HeldWorkers {
 public:
  HeldWorkers() : queue_(dispatch::Queue::create("held workers", dispatch::Queue::Kind::Concurrent)) {
    dispatch::markAsUpkeep(*queue_);
    for (size_t i = 0; i < kWorkers; ++i)
      queue_->async([this] {
        started_.signal();
        release_.wait();
      });
    for (size_t i = 0; i < kWorkers; ++i) started_.wait();
  }
  ~HeldWorkers() {
    release();
    queue_->syncBarrier([] {});
  }
  void release() {
    if (!released_.exchange(true))
      for (size_t i = 0; i < kWorkers; ++i) release_.signal();
  }

 private:
  static constexpr size_t kWorkers = dispatch::detail::ThreadPool::kMaxThreads;
  std::shared_ptr<dispatch::Queue> queue_;
  dispatch::Semaphore started_, release_;
  std::atomic<bool> released_{false};
};

class SaveCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillbox-save-copy-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/out");
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
  }
  void TearDown() override {
    ::setenv("HOME", savedHome_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A backup-like file of `size` bytes (holes read as zeros).
  std::string source(off_t size) {
    const std::string path = root_ + "/Quillbox Backup 2026-12-14 10-05-09.quillbox";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, "PK", 2, 0), 2);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }
  std::string root_, savedHome_;
};

// What the menu's delegate hears of a copy, on the main thread.
struct CopyEvents : DocumentInteractionControllerDelegate {
  std::vector<std::string> heard;
  std::vector<float> shares;
  void willBeginSavingCopy(DocumentInteractionController&) override { heard.push_back("begin"); }
  void savingCopyProgressed(DocumentInteractionController&, float share) override {
    heard.push_back("progress");
    shares.push_back(share);
  }
  void didEndSavingCopy(DocumentInteractionController&) override { heard.push_back("end"); }
};

// The delegate hears the copy begin, grow a whole percent at a time, and
// end, before the answer. 101 MB is read a megabyte at a time: the first
// megabyte is under a percent of it and is not told.
TEST_F(SaveCopyTest, TheDelegateHearsTheCopyBeginGrowAPercentAtATimeAndEnd) {
  constexpr off_t kSize = off_t(101) << 20;
  const std::string from = source(kSize), out = root_ + "/out";
  auto controller = DocumentInteractionController::withURL(from);
  auto events = std::make_shared<CopyEvents>();
  controller->setDelegate(events);
  bool answered = false;
  std::optional<std::string> written;
  std::string why;
  controller->startSavingCopy(out, [&](const std::optional<std::string>& path, const std::string& reason) {
    events->heard.push_back("answer");
    answered = true;
    written = path;
    why = reason;
  });
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return answered; }, 600)) << "the copy never ended";
  ASSERT_TRUE(written) << why;
  EXPECT_EQ(fs::file_size(*written), uint64_t(kSize));
  ASSERT_GE(events->heard.size(), 3u);
  EXPECT_EQ(events->heard.front(), "begin");
  EXPECT_EQ(std::vector<std::string>(events->heard.end() - 2, events->heard.end()),
            (std::vector<std::string>{"end", "answer"}));
  // A share for each whole percent reached, 1% to 100%, none told twice.
  ASSERT_EQ(events->shares.size(), 100u);
  EXPECT_EQ(events->heard.size(), 103u);
  for (size_t i = 0; i < events->shares.size(); ++i)
    EXPECT_EQ(int(events->shares[i] * 100 + 0.001f), int(i) + 1) << "report " << i << ": " << events->shares[i];
}

// A real kill of the copying process once it has written 8 MB of 256 MB.
TEST_F(SaveCopyTest, ACopyKilledMidwayLeavesNothing) {
  constexpr off_t kSize = off_t(256) << 20;
  const std::string from = source(kSize), out = root_ + "/out";
  const pid_t copier = ::fork();
  ASSERT_GE(copier, 0);
  if (copier == 0) {
    auto controller = DocumentInteractionController::withURL(from);
    std::string why;
    ::_exit(controller->saveCopy(out, &why) ? 0 : 1);
  }
  long long written = 0;
  for (int check = 0; check < 6000000 && (written = bytesWritten(copier)) < (8 << 20); ++check) {
    if (written < 0) break;
  }
  ::kill(copier, SIGSTOP);
  written = bytesWritten(copier);
  ::kill(copier, SIGKILL);
  int status = 0;
  ::waitpid(copier, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended before the kill";
  ASSERT_GE(written, 8 << 20);
  ASSERT_LT(written, kSize);  // stopped midway
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(SaveCopyTest, AFullDiskKeepsNothing) {
  const std::string from = source(1 << 20), out = root_ + "/out";
  if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
  std::string why;
  auto written = DocumentInteractionController::withURL(from)->saveCopy(out, &why);
  const bool empty = fs::is_empty(out);
  ::umount2(out.c_str(), MNT_DETACH);
  EXPECT_FALSE(written);
  EXPECT_EQ(why, "The file could not be saved in " + out +
                     ": The file \u201cQuillbox Backup 2026-12-14 10-05-09.quillbox\u201d couldn\u2019t be saved "
                     "because there isn\u2019t enough space.")
      << why;
  EXPECT_TRUE(empty);
}

// Nothing typed: ~/Downloads, made when missing; a folder typed that is
// missing is only named.
TEST_F(SaveCopyTest, TheFolderOfferedIsMadeAndOneTypedIsNot) {
  const std::string from = source(4096);
  ::setenv("HOME", (root_ + "/home").c_str(), 1);
  fs::create_directories(root_ + "/home");
  auto controller = DocumentInteractionController::withURL(from);
  std::string why;
  EXPECT_FALSE(controller->saveCopy(root_ + "/missing", &why));
  EXPECT_EQ(why, "There is no folder " + root_ + "/missing. Nothing was saved.");
  EXPECT_FALSE(fs::exists(root_ + "/missing"));
  auto written = controller->saveCopy("", &why);
  ASSERT_TRUE(written) << why;
  EXPECT_EQ(*written, root_ + "/home/Downloads/Quillbox Backup 2026-12-14 10-05-09.quillbox");
  EXPECT_EQ(fs::file_size(*written), 4096u);
}

// A copy ends its background task; it is answered only when it was not
// stopped as the program ends (its tasks' time ran out as it began), and
// may be asked for with no answer at all.
TEST_F(SaveCopyTest, OnlyACopyNotStoppedIsAnsweredAndEachEndsItsBackgroundTask) {
  struct StopsAtBegin : CopyEvents {
    void willBeginSavingCopy(DocumentInteractionController& c) override {
      CopyEvents::willBeginSavingCopy(c);
      Application::shared().expireBackgroundTasks();
    }
  };
  struct Case {
    const char* name;
    bool stopped;
    bool answer;
  };
  for (const Case& c : {Case{"answered", false, true}, Case{"no answer asked", false, false},
                        Case{"stopped", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string from = source(4 << 20), out = root_ + "/out";
    fs::remove_all(out);
    fs::create_directories(out);
    auto controller = DocumentInteractionController::withURL(from);
    auto events = c.stopped ? std::make_shared<StopsAtBegin>() : std::make_shared<CopyEvents>();
    controller->setDelegate(events);
    int answers = 0;
    std::function<void(const std::optional<std::string>&, const std::string&)> answer;
    if (c.answer) answer = [&](const std::optional<std::string>&, const std::string&) { ++answers; };
    controller->startSavingCopy(out, answer);
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil(
        [&] { return !events->heard.empty() && events->heard.back() == "end"; }, 600))
        << "the copy never ended";
    dispatch::RunLoop::main().runUntil([] { return false; }, 0);
    EXPECT_EQ(answers, c.answer && !c.stopped ? 1 : 0);
    EXPECT_EQ(fs::is_empty(out), c.stopped);
    EXPECT_TRUE(Application::shared().runningBackgroundTasks().empty());
  }
}

// What a copy says when it cannot be made, and that it holds no file open
// after: a source gone, a stopped copy (nothing written), a folder that
// takes no file.
TEST_F(SaveCopyTest, ACopyThatCannotBeMadeSaysWhyAndHoldsNothingOpen) {
  auto openFiles = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::string from = source(1 << 20), out = root_ + "/out";
  const size_t before = openFiles();
  std::string why;
  // Whole: the file is closed after.
  ASSERT_TRUE(DocumentInteractionController::withURL(from)->saveCopy(out, &why)) << why;
  EXPECT_EQ(openFiles(), before);
  CopyControl stopped;
  stopped.stop = true;
  EXPECT_FALSE(DocumentInteractionController::withURL(from)->saveCopy(root_, &why, &stopped));
  EXPECT_EQ(why, "Saving \u201cQuillbox Backup 2026-12-14 10-05-09.quillbox\u201d was stopped: the program ended.");
  EXPECT_EQ(openFiles(), before);
  fs::remove(from);
  EXPECT_FALSE(DocumentInteractionController::withURL(from)->saveCopy(out, &why));
  EXPECT_NE(why.find("Nothing was saved."), std::string::npos) << why;
  EXPECT_EQ(why.find("could not be saved in"), std::string::npos) << why;
  EXPECT_EQ(openFiles(), before);
}

// A file of a byte is a whole percent at once; an empty one tells nothing.
TEST_F(SaveCopyTest, TheShareOfATinyFileIsToldWhenItIsCopied) {
  struct Case {
    off_t size;
    std::vector<float> shares;
  };
  for (const Case& c : {Case{1, {1.0f}}, Case{2, {1.0f}}, Case{0, {}}}) {
    SCOPED_TRACE(c.size);
    const std::string from = root_ + "/tiny", out = root_ + "/out";
    std::ofstream(from, std::ios::binary | std::ios::trunc) << std::string(size_t(c.size), 'x');
    std::vector<float> shares;
    CopyControl control;
    control.progress = [&](float share) { shares.push_back(share); };
    std::string why;
    auto written = DocumentInteractionController::withURL(from)->saveCopy(out, &why, &control);
    ASSERT_TRUE(written) << why;
    EXPECT_EQ(fs::file_size(*written), uint64_t(c.size));
    EXPECT_EQ(shares, c.shares);
    fs::remove(*written);
  }
}

// A folder that takes no file (mounted read-only) is told, not tripped on.
TEST_F(SaveCopyTest, AFolderThatTakesNoFileIsTold) {
  const std::string from = source(4096), out = root_ + "/out";
  if (::mount("tmpfs", out.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    GTEST_SKIP() << "no read-only file system can be mounted here: " << std::strerror(errno);
  std::string why;
  auto written = DocumentInteractionController::withURL(from)->saveCopy(out, &why);
  ::umount2(out.c_str(), MNT_DETACH);
  EXPECT_FALSE(written);
  EXPECT_EQ(why.rfind("The file could not be saved in " + out + ": ", 0), 0u) << why;
}

// A file that grows while it is copied (by a megabyte once the first is
// told) is copied as far as it goes; its share never goes past the whole,
// and the whole is told once: reached past the size foreseen (1.5 MB), or
// right at it (2 MB) with more still to come.
TEST_F(SaveCopyTest, AFileThatGrowsWhileItIsCopiedIsToldWholeOnce) {
  constexpr off_t kAdded = off_t(1) << 20;
  for (const off_t start : {off_t(3) << 19, off_t(2) << 20}) {
    SCOPED_TRACE(start);
    const std::string from = source(start), out = root_ + "/out";
    std::vector<float> shares;
    CopyControl control;
    control.progress = [&](float share) {
      if (shares.empty()) {
        std::ofstream(from, std::ios::binary | std::ios::app) << std::string(size_t(kAdded), 'x');
        ASSERT_EQ(fs::file_size(from), uint64_t(start + kAdded));
      }
      shares.push_back(share);
    };
    std::string why;
    auto written = DocumentInteractionController::withURL(from)->saveCopy(out, &why, &control);
    ASSERT_TRUE(written) << why;
    EXPECT_EQ(fs::file_size(*written), uint64_t(start + kAdded));
    // The first megabyte of those foreseen, then the whole.
    EXPECT_EQ(shares, (std::vector<float>{float(1 << 20) / float(start), 1.0f}));
    fs::remove(*written);
  }
}

// A file that tells no size (as the kernel's files under /proc) is copied
// whole, with no share told: there is no whole to tell it of.
TEST_F(SaveCopyTest, AFileOfNoKnownSizeIsCopiedWithNoShareTold) {
  const std::string from = "/proc/version", out = root_ + "/out";
  struct stat info {};
  ASSERT_EQ(::stat(from.c_str(), &info), 0);
  ASSERT_EQ(info.st_size, 0);
  std::ifstream in(from, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(content.empty());
  std::vector<float> shares;
  CopyControl control;
  control.progress = [&](float share) { shares.push_back(share); };
  std::string why;
  auto written = DocumentInteractionController::withURL(from)->saveCopy(out, &why, &control);
  ASSERT_TRUE(written) << why;
  std::ifstream copy(*written, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>()), content);
  EXPECT_TRUE(shares.empty()) << shares.size() << " shares told, the first " << shares.front();
}

// A control that is only there to stop the copy, with no one to tell how
// far it is, lets the copy go on whole.
TEST_F(SaveCopyTest, ACopyWithNoOneToTellHowFarItIsStillCopies) {
  const std::string from = source(3 << 20), out = root_ + "/out";
  CopyControl control;
  std::string why;
  std::optional<std::string> written;
  EXPECT_NO_THROW(written = DocumentInteractionController::withURL(from)->saveCopy(out, &why, &control));
  ASSERT_TRUE(written) << why;
  EXPECT_EQ(fs::file_size(*written), uint64_t(3) << 20);
}

// A copy keeps no action waiting: while one waits its turn, the queues
// count as idle, so the screen settles after Save at once.
TEST_F(SaveCopyTest, ACopyKeepsNoActionWaiting) {
  while (dispatch::otherQueuesBusy()) std::this_thread::yield();
  const std::string from = source(1 << 20), out = root_ + "/out";
  auto controller = DocumentInteractionController::withURL(from);
  bool answered = false;
  std::optional<std::string> written;
  std::string why;
  {
    HeldWorkers held;
    controller->startSavingCopy(out, [&](const std::optional<std::string>& path, const std::string& reason) {
      answered = true;
      written = path;
      why = reason;
    });
    EXPECT_FALSE(dispatch::otherQueuesBusy());
  }
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return answered; }, 600)) << "the copy never ended";
  EXPECT_TRUE(written) << why;
}

// The program's end stops a copy still waiting its turn, and waits until
// it has let go: nothing is written, no answer comes, its background task
// ends. The workers are let go only once this thread sleeps in
// endSavingCopies() (the copy is asked to stop by then), or once that has
// returned. Waiting at most a while, as the program's end does, it waits
// as long for a copy that lets go within it.
void endWhileACopyWaitsItsTurn(const std::string& from, const std::string& out,
                               std::optional<std::chrono::milliseconds> atMost) {
  auto controller = DocumentInteractionController::withURL(from);
  auto events = std::make_shared<CopyEvents>();
  controller->setDelegate(events);
  int answers = 0;
  HeldWorkers held;
  controller->startSavingCopy(out, [&](const std::optional<std::string>&, const std::string&) { ++answers; });
  const pid_t self = ::gettid();
  std::atomic<bool> ending{false}, ended{false};
  bool endedFirst = false;
  std::thread releaser([&] {
    while (!ending) std::this_thread::yield();
    while (!ended && threadState(self) != 'S') std::this_thread::yield();
    endedFirst = ended;
    held.release();
  });
  ending = true;
  endSavingCopies(atMost);
  ended = true;
  releaser.join();
  EXPECT_FALSE(endedFirst) << "endSavingCopies() returned while a copy waited its turn";
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil(
      [&] { return !events->heard.empty() && events->heard.back() == "end"; }, 600))
      << "the copy never ended";
  dispatch::RunLoop::main().runUntil([] { return false; }, 0);
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_TRUE(Application::shared().runningBackgroundTasks().empty());
}

TEST_F(SaveCopyTest, TheProgramsEndStopsACopyWaitingItsTurnAndWaitsForIt) {
  endWhileACopyWaitsItsTurn(source(4 << 20), root_ + "/out", std::nullopt);
}

TEST_F(SaveCopyTest, TheProgramsEndWaitingAtMostAWhileStillWaitsForACopyThatLetsGoWithinIt) {
  endWhileACopyWaitsItsTurn(source(4 << 20), root_ + "/out", std::chrono::minutes(10));
}

// A stop that comes once the last byte is copied, while the copy waits to
// take its name, still keeps nothing: the name is taken only by a copy not
// stopped. The stop is asked for under the naming hold, as
// endSavingCopies() asks it, once the copying thread sleeps waiting for
// that hold.
TEST_F(SaveCopyTest, AStopAskedForWhileTheWholeCopyWaitsForItsNameKeepsNothing) {
  const std::string from = source(1 << 20), out = root_ + "/out";
  const int fd = ::open(from.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  CopyControl control;
  std::atomic<pid_t> copier{0};
  control.progress = [&](float share) {
    if (share >= 1) copier = ::gettid();
  };
  std::optional<std::string> written;
  std::thread copying;
  {
    std::lock_guard naming(control.naming);
    copying = std::thread([&] { written = copyWhole(fd, from, out, fs::path(from).filename().string(), nullptr, &control); });
    while (!copier) std::this_thread::yield();
    while (threadState(copier) != 'S') std::this_thread::yield();
    control.stop = true;
  }
  copying.join();
  ::close(fd);
  EXPECT_FALSE(written) << *written;
  EXPECT_TRUE(fs::is_empty(out));
}

// The menu as a person meets it, opened over a screen of the app.
class SaveInMenuTest : public testing::InterfaceTest {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillbox-save-in-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/out");
    std::ofstream(root_ + "/note.txt") << "a note";
    show(screen_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string root_;
  std::shared_ptr<ViewController> screen_ = std::make_shared<ViewController>();
};

// Saved or not, the answer shows over the screen the menu was opened from
// once the copy ends, and its OK takes it away.
TEST_F(SaveInMenuTest, TheAnswerShowsOverTheScreenAndItsOKTakesItAway) {
  struct Case {
    std::string folder, title, said;
  };
  for (const Case& c :
       {Case{root_ + "/out", "Saved", "Wrote " + root_ + "/out/note.txt."},
        Case{root_ + "/missing", "Not Saved", "There is no folder " + root_ + "/missing. Nothing was saved."}}) {
    SCOPED_TRACE(c.title);
    auto controller = DocumentInteractionController::withURL(root_ + "/note.txt");
    ASSERT_TRUE(controller->presentOpenInMenu(Rect(), screen_->view().get(), false));
    Input::settle();
    ASSERT_TRUE(Input::type(c.folder)) << Input::lastFailure();
    ASSERT_TRUE(Input::tap("Save")) << Input::lastFailure();
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil(
        [] { return Application::shared().runningBackgroundTasks().empty(); }, 600))
        << "the copy never ended";
    Input::settle();
    EXPECT_EQ(ScreenText::render(), "Window (key)\n"
                                    "  Presented AlertController:\n"
                                    "    Alert \"" + c.title + "\"\n"
                                    "      \"" + c.said + "\"\n"
                                    "      [OK]\n");
    ASSERT_TRUE(Input::tap("OK")) << Input::lastFailure();
    EXPECT_EQ(ScreenText::render(), "Window (key)\n");
  }
}

}  // namespace
}  // namespace ui
