// Alternate signal stacks are per thread: a handler that must run when a
// block overflows its worker's stack needs one on that worker.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Thread/detail/WorkerSignalStack.h"
#include "Platform/Foundation/UserDefaultsStore.h"

namespace {

TEST(WorkerSignalStackTest, EveryWorkerRunsWithAnAlternateStackOfItsOwn) {
  auto first = dispatch::Queue::serial("test.first");
  auto second = dispatch::Queue::serial("test.second");
  stack_t seen[2]{};
  // Both blocks wait for each other, so they run on two workers at once.
  std::atomic<int> arrived{0}, done{0};
  auto body = [&](int i) {
    sigaltstack(nullptr, &seen[i]);
    ++arrived;
    while (arrived < 2) std::this_thread::yield();
    ++done;
  };
  first->async([&] { body(0); });
  second->async([&] { body(1); });
  while (done < 2) std::this_thread::yield();
  for (const stack_t& stack : seen) {
    EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0);
    EXPECT_EQ(stack.ss_size, dispatch::detail::kWorkerSignalStackSize);
  }
  EXPECT_NE(seen[0].ss_sp, seen[1].ss_sp);
}

}  // namespace

namespace {

TEST(WorkerSignalStackTest, AStartedThreadHasItsOwnStackAndNameAndGivesThemBack) {
  struct Case {
    const char* name;
    const char* expected;  // what the kernel shows; null: the process's name
  } cases[] = {{"quillbox-test", "quillbox-test"}, {nullptr, nullptr}};
  char own[16] = {};
  pthread_getname_np(pthread_self(), own, sizeof own);
  for (const Case& c : cases) {
    stack_t seen{};
    stack_t after{};
    char name[16] = {};
    std::thread thread = dispatch::startThread(
        [&] {
          sigaltstack(nullptr, &seen);
          pthread_getname_np(pthread_self(), name, sizeof name);
        },
        c.name);
    thread.join();
    EXPECT_EQ(seen.ss_flags & SS_DISABLE, 0);
    EXPECT_EQ(seen.ss_size, dispatch::detail::kWorkerSignalStackSize);
    EXPECT_STREQ(name, c.expected != nullptr ? c.expected : own);
    // This thread's own alternate stack is not the started thread's.
    sigaltstack(nullptr, &after);
    EXPECT_NE(after.ss_sp, seen.ss_sp);
  }
}

}  // namespace

namespace {

// What a thread found when a signal sent to it ran this handler there.
stack_t reportedStack;
std::atomic<bool> reported{false};

void reportStack(int) {
  sigaltstack(nullptr, &reportedStack);
  reported = true;
}

// Threads other parts of the project start run with an alternate stack
// too, the settings writer's among them. Looked at in a child, whose only
// other thread is then the writer; the signal asks it for its stack.
TEST(WorkerSignalStackTest, TheSettingsWriterRunsWithAnAlternateStackOfItsOwn) {
  char scratch[] = "/tmp/quillbox-writer-stack-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::string settings = std::string(scratch) + "/settings.plist";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action {};
    action.sa_handler = reportStack;
    sigaction(SIGUSR1, &action, nullptr);
    ns::UserDefaultsStore::writeInBackground();
    ns::UserDefaultsStore::forPath(settings)->set("written", ns::Value(true));
    // Once the file is there the writer has run a round, its stack set up.
    while (!std::filesystem::exists(settings)) std::this_thread::yield();
    pid_t writer = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      pid_t tid = std::atoi(task.path().filename().c_str());
      if (tid != getpid()) writer = tid;
    }
    if (writer == 0) _exit(2);
    syscall(SYS_tgkill, getpid(), writer, SIGUSR1);
    while (!reported) std::this_thread::yield();
    _exit((reportedStack.ss_flags & SS_DISABLE) == 0 &&
                  reportedStack.ss_size == dispatch::detail::kWorkerSignalStackSize
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::filesystem::remove_all(scratch);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no alternate stack of its own; 2: no writer thread";
}

}  // namespace
