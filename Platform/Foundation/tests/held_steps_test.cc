// A step of long work named in QUILLBOX_HOLD_AT holds the first thread that
// reaches it until the test lets it go; with no pipe to hold it by, the
// work goes on. The variable is read once a run: each case is a fresh run
// of the program (a death test runs the program again).
#include "Platform/Foundation/HeldSteps.h"
#include "Platform/Foundation/tests/system_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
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

using ::ns::testing::leave;

// A folder of its own for the child's pipe; the child ends with 2 when
// none can be made.
std::string newFolder() {
  std::string folder = fs::temp_directory_path() / "quillbox-held-XXXXXX";
  if (!::mkdtemp(folder.data())) leave(2);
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

// Whether the held thread's end of the pipe at `fifo` (any descriptor on
// it but the test's own `end`) is closed on exec: a program started while
// the step is held must not keep the pipe open. Waits until the held
// thread's open has given it its descriptor.
bool heldEndClosesOnExec(const std::string& fifo, int end) {
  for (;;) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const int fd = std::stoi(entry.path().filename().string());
      if (fd != end && fs::read_symlink(entry.path(), ec) == fifo) return ::fcntl(fd, F_GETFD) & FD_CLOEXEC;
    }
    std::this_thread::yield();
  }
}

// Held until the test's end of the pipe is closed, bytes written on it
// meanwhile or not; held once only, at the step named only, and what holds
// it is not handed to a program started meanwhile.
TEST(HeldStepsTest, AStepIsHeldOnceUntilItsPipeIsClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string folder = newFolder();
        const std::string fifo = folder + "/hold";
        if (::mkfifo(fifo.c_str(), 0600) != 0) leave(2);
        ::setenv("QUILLBOX_HOLD_AT", ("long-work:" + fifo).c_str(), 1);
        std::atomic<bool> closing{false};
        std::atomic<bool> heldOpenOnExec{false};
        std::thread test([&] {
          const int end = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // returns once the step holds
          if (end < 0) leave(2);
          heldOpenOnExec = !heldEndClosesOnExec(fifo, end);
          if (::write(end, "ab", 2) != 2) leave(2);
          closing = true;
          ::close(end);
        });
        holdAtStep("other-work");
        const bool heldElsewhere = closing;  // the pipe is opened by the named step only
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
        leave(heldUntilClosed && !zeroLeftOpen && !heldElsewhere && !heldOpenOnExec ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Bytes written on the pipe while the step is held do not let it go, nor
// does what an earlier call left in errno: only the test's closing of its
// end does. The test writes, then waits until the held thread has read all
// and waits again, or has gone.
TEST(HeldStepsTest, BytesWrittenDoNotLetAHeldStepGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int stale : {0, EINTR, EAGAIN}) {
    SCOPED_TRACE(stale);
    EXPECT_EXIT(
        {
          const std::string folder = newFolder();
          const std::string fifo = folder + "/hold";
          if (::mkfifo(fifo.c_str(), 0600) != 0) leave(2);
          ::setenv("QUILLBOX_HOLD_AT", ("long-work:" + fifo).c_str(), 1);
          const pid_t held = static_cast<pid_t>(::syscall(SYS_gettid));
          std::atomic<bool> returned{false};
          std::atomic<bool> letGoEarly{false};
          std::thread test([&] {
            const int end = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (end < 0) leave(2);
            if (::write(end, "ab", 2) != 2) leave(2);
            for (int unread = 1;; std::this_thread::yield()) {
              if (returned) break;
              if (::ioctl(end, FIONREAD, &unread) != 0) leave(2);
              if (unread == 0 && isInCall(held, SYS_read)) break;
            }
            letGoEarly = returned.load();
            ::close(end);
          });
          errno = stale;
          holdAtStep("long-work");
          returned = true;
          test.join();
          fs::remove_all(folder);
          leave(letGoEarly ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A value without a step and a pipe told apart by a colon holds nothing,
// even where the whole of it is both the step and a pipe's name.
TEST(HeldStepsTest, AValueWithoutAColonHoldsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string folder = newFolder();
        if (::chdir(folder.c_str()) != 0 || ::mkfifo("long-work", 0600) != 0) leave(2);
        ::setenv("QUILLBOX_HOLD_AT", "long-work", 1);
        std::atomic<bool> opened{false};
        std::thread test([&] {
          const int end = ::open((folder + "/long-work").c_str(), O_WRONLY | O_CLOEXEC);
          opened = true;
          ::close(end);
        });
        holdAtStep("long-work");
        const bool held = opened;
        // Let the test's open go, whoever opened the pipe.
        const int reader = ::open((folder + "/long-work").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        test.join();
        ::close(reader);
        fs::remove_all(folder);
        leave(held ? 1 : 0);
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
        if (::mkfifo(fifo.c_str(), 0600) != 0) leave(2);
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
          if (end < 0) leave(2);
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
        leave(letGoEarly ? 1 : 0);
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
        leave(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ns
