// A step of long work named in QUILLBOX_HOLD_AT holds the first thread that
// reaches it until the test lets it go; with no pipe to hold it by, the
// work goes on. The variable is read once a run: each case is a fresh run
// of the program (a death test runs the program again).
#include "Platform/Foundation/HeldSteps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ns {
namespace {

namespace fs = std::filesystem;

// A folder of its own for the child's pipe; the child ends with 2 when
// none can be made.
std::string newFolder() {
  std::string folder = fs::temp_directory_path() / "quillbox-held-XXXXXX";
  if (!::mkdtemp(folder.data())) std::_Exit(2);
  return folder;
}

// Whether the thread `tid` of this process is in the system call `number`
// now, as the kernel says it.
bool isInCall(pid_t tid, long number) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long now = -1;
  return in >> now && now == number;
}

std::atomic<bool> interrupted{false};

// Held until the test's end of the pipe is closed, bytes written on it
// meanwhile or not; held once only.
TEST(HeldStepsTest, AStepIsHeldOnceUntilItsPipeIsClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string folder = newFolder();
        const std::string fifo = folder + "/hold";
        if (::mkfifo(fifo.c_str(), 0600) != 0) std::_Exit(2);
        ::setenv("QUILLBOX_HOLD_AT", ("long-work:" + fifo).c_str(), 1);
        std::atomic<bool> closing{false};
        std::thread test([&] {
          const int end = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // returns once the step holds
          if (end < 0) std::_Exit(2);
          if (::write(end, "ab", 2) != 2) std::_Exit(2);
          closing = true;
          ::close(end);
        });
        holdAtStep("other-work");
        // Started without standard input, and with what an earlier call
        // left in errno: the pipe is opened once, and let go.
        ::close(0);
        errno = EINTR;
        holdAtStep("long-work");
        const bool heldUntilClosed = closing;
        const bool zeroLeftOpen = ::fcntl(0, F_GETFD) != -1;
        test.join();
        holdAtStep("long-work");  // not held again: no writer comes
        fs::remove_all(folder);
        std::_Exit(heldUntilClosed && !zeroLeftOpen ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A signal that interrupts the held thread's wait (its handler asking for
// no restart) does not let it go: it waits on until the pipe is closed.
TEST(HeldStepsTest, ASignalDoesNotLetAHeldStepGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string folder = newFolder();
        const std::string fifo = folder + "/hold";
        if (::mkfifo(fifo.c_str(), 0600) != 0) std::_Exit(2);
        ::setenv("QUILLBOX_HOLD_AT", ("long-work:" + fifo).c_str(), 1);
        struct sigaction action {};
        action.sa_handler = [](int) { interrupted = true; };
        ::sigaction(SIGUSR1, &action, nullptr);  // no SA_RESTART: the wait is interrupted
        const pid_t held = static_cast<pid_t>(::syscall(SYS_gettid));
        const pthread_t heldThread = ::pthread_self();
        std::atomic<bool> returned{false};
        std::atomic<bool> letGoEarly{false};
        std::thread test([&] {
          const int end = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
          if (end < 0) std::_Exit(2);
          while (!isInCall(held, SYS_read)) std::this_thread::yield();
          ::pthread_kill(heldThread, SIGUSR1);
          while (!interrupted) std::this_thread::yield();
          // Back in its wait, or gone.
          while (!isInCall(held, SYS_read) && !returned) std::this_thread::yield();
          letGoEarly = returned.load();
          ::close(end);
        });
        holdAtStep("long-work");
        returned = true;
        test.join();
        fs::remove_all(folder);
        std::_Exit(letGoEarly ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A pipe that is not there holds nothing.
TEST(HeldStepsTest, AStepWithoutItsPipeGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string folder = newFolder();
        ::setenv("QUILLBOX_HOLD_AT", ("long-work:" + folder + "/missing").c_str(), 1);
        holdAtStep("long-work");
        fs::remove_all(folder);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ns
