// The common crash handler run in-process on real threads: parked threads
// with their stacks, names and queue, the process figures, and the cases
// where a thread recursed, exited, blocked the signal, or the list could
// not be read. Afterwards every thread goes on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <ucontext.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"
#include "Libraries/CrashReporter/Images/DVCRProcess.h"
#include "Libraries/CrashReporter/Images/tests/ProcessRecordingTest.h"

namespace {

using dvcr_testing::ParkedReader;
using dvcr_testing::ProcessRecordingTest;

// The recorded arrays run parallel to the thread list, so a thread's place in the list is its
// index in each of them. A thread that is not listed gives -1, which must not be used as an index.
int indexOf(const std::vector<mach::ThreadId>& threads, mach::ThreadId thread) {
  auto at = std::find(threads.begin(), threads.end(), thread);
  return at == threads.end() ? -1 : static_cast<int>(at - threads.begin());
}

// f_bavail counts the blocks an unprivileged process may still use. A failing statvfs gives 0,
// which looks the same as a full disk.
uint64_t availableBytes(const std::string& path) {
  struct statvfs disk {};
  if (statvfs(path.c_str(), &disk) != 0) return 0;
  return static_cast<uint64_t>(disk.f_bavail) * disk.f_bsize;
}

// The fields of statm are counted in pages: 0 is the total size, 1 the resident part. The loop
// reads and drops the fields before the wanted one.
uint64_t statmBytes(int field) {
  std::ifstream statm("/proc/self/statm");
  uint64_t value = 0;
  for (int i = 0; i <= field; ++i) statm >> value;
  return value * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(ProcessRecordingTest, RecordsEveryThreadWithItsStackNameAndQueueThenLetsThemGoOn) {
  auto queue = dispatch::Queue::serial("test.parked.queue");
  ParkedReader readers[4];
  readers[0].startThread("parked-one");
  readers[1].startThread("parked-two");
  readers[2].startThread("parked-three");
  readers[3].startOnQueue(queue);
  // Taken once the four readers are started and compared with a second reading after the
  // recording. Only if the two agree do indexes into this list fit the recorded arrays.
  std::vector<mach::ThreadId> threads = taskThreads();

  // The free space is read right before and right after the recording: other
  // programs (a parallel build) write to the same file system meanwhile.
  const uint64_t freeBefore = availableBytes(readonly_->host.documentDirectoryPath);
  // No signal context is passed, so the handler has to get the registers of the crashed thread,
  // here the calling one, by other means.
  auto sections = recordWith([](DVCRFile* file) { DVCRHandler(file, mach::currentThread(), nullptr); });
  const uint64_t freeAfter = availableBytes(readonly_->host.documentDirectoryPath);
  ASSERT_EQ(taskThreads(), threads);
  // Every thread the handler parked was let go when it returned (a parked
  // thread would otherwise sit in its capture handler until its time limit).
  for (mach::ThreadId thread : threads) {
    mach::ThreadState state;
    EXPECT_FALSE(mach::suspendedThreadState(thread, &state)) << "thread " << thread << " is still parked";
  }

  const ns::Value* recorded = section(sections, "threads");
  const ns::Value* names = section(sections, "thread_names");
  const ns::Value* queues = section(sections, "dispatch_queue_names");
  ASSERT_TRUE(recorded && names && queues);
  ASSERT_EQ(recorded->asArray()->size(), threads.size());
  ASSERT_EQ(names->asArray()->size(), threads.size());
  ASSERT_EQ(queues->asArray()->size(), threads.size());

  size_t crashed = 0;
  for (size_t i = 0; i < threads.size(); ++i) {
    const ns::Value& thread = (*recorded->asArray())[i];
    // The key is looked for, not its value: just one entry in the whole array may have it.
    if (thread.find("crashed")) {
      ++crashed;
      EXPECT_EQ(threads[i], mach::currentThread());
    }
    char comm[64];
    mach::threadName(threads[i], comm, sizeof comm);
    EXPECT_EQ((*names->asArray())[i].stringValue(), comm) << i;
  }
  EXPECT_EQ(crashed, 1u);
  EXPECT_FALSE(stackOf((*recorded->asArray())[indexOf(threads, mach::currentThread())]).empty());

  for (auto& reader : readers) {
    int index = indexOf(threads, reader.tid());
    ASSERT_GE(index, 0);
    const ns::Value& thread = (*recorded->asArray())[index];
    EXPECT_NE(thread.find("registers")->find("sp")->unsignedValue(), 0u);
    // x86_64 keeps return addresses on the stack and has no link register, so no lr is expected.
    EXPECT_FALSE(thread.find("registers")->find("lr"));
    // Every caller its backtrace() saw (the first entry is backtrace's own
    // return into the parking function) is on the recorded stack.
    std::vector<uint64_t> stack = stackOf(thread);
    for (size_t k = 1; k < reader.returnAddresses().size(); ++k)
      EXPECT_NE(std::find(stack.begin(), stack.end(), reader.returnAddresses()[k]), stack.end())
          << "thread " << index << " frame " << k;
  }
  // Only the fourth reader runs on a queue. A plain thread still gets an entry, an empty string,
  // which keeps the array as long as the thread list.
  EXPECT_EQ((*queues->asArray())[indexOf(threads, readers[3].tid())].stringValue(), "test.parked.queue");
  EXPECT_EQ((*queues->asArray())[indexOf(threads, readers[0].tid())].stringValue(), "");

  const ns::Value* runtime = section(sections, "runtime");
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->find("objc_selector")->stringValue(), "");
  EXPECT_TRUE(runtime->find("crash_info_entries")->asArray()->empty());

  const ns::Value* stats = section(sections, "process_stats");
  ASSERT_TRUE(stats);
  // Memory use moves between the recording and this reading of statm, so the figures need only
  // agree within 64 MiB.
  EXPECT_NEAR(static_cast<double>(stats->find("virtual")->unsignedValue()), static_cast<double>(statmBytes(0)),
              64.0 * 1024 * 1024);
  EXPECT_NEAR(static_cast<double>(stats->find("resident")->unsignedValue()), static_cast<double>(statmBytes(1)),
              64.0 * 1024 * 1024);
  EXPECT_EQ(stats->find("freeMem")->unsignedValue(), stats->find("free_mem")->unsignedValue());
  EXPECT_GT(stats->find("active")->unsignedValue(), 0u);

  const ns::Value* storage = section(sections, "storage");
  ASSERT_TRUE(storage && storage->find("total"));
  struct statvfs disk {};
  ASSERT_EQ(statvfs(readonly_->host.documentDirectoryPath, &disk), 0);
  // Other programs' writes do not change the size of the file system, so the total is compared
  // exactly, unlike the free space.
  EXPECT_EQ(storage->find("total")->unsignedValue(), static_cast<uint64_t>(disk.f_blocks) * disk.f_bsize);
  const double slack = 256.0 * 1024 * 1024;
  const double recordedFree = static_cast<double>(storage->find("free")->unsignedValue());
  // Whatever lies between the two readings passes, widened by 256 MiB on either side: with 100 GiB
  // free before and 99 GiB after, 98.75 to 100.25 GiB is accepted.
  EXPECT_GE(recordedFree, static_cast<double>(std::min(freeBefore, freeAfter)) - slack);
  EXPECT_LE(recordedFree, static_cast<double>(std::max(freeBefore, freeAfter)) + slack);
  EXPECT_EQ(access(path("previously-crashed").c_str(), F_OK), 0);

  for (auto& reader : readers) reader.release();
  for (auto& reader : readers) {
    reader.join();
    EXPECT_EQ(reader.result(), 1);
    EXPECT_EQ(reader.readErrno(), 0);  // restarted, never EINTR
  }
  // A serial queue reaches this empty block only after the work queued before it, so the fourth
  // reader is not destroyed while its block is still running.
  queue->sync([] {});
}

// Recursion 1,000 deep, then parked at the bottom.
__attribute__((noinline)) long recurse(int depth, ParkedReader* reader) {
  if (depth == 0) {
    reader->parkHere();
    return 0;
  }
  long result = recurse(depth - 1, reader);
  asm volatile("" ::: "memory");
  return result + 1;
}

TEST_F(ProcessRecordingTest, ARunawayRecursionIsCutAfterTenFramesAndUnwoundBelow) {
  ParkedReader deep;
  deep.startThread("recursing", [](ParkedReader& self) { recurse(1000, &self); });
  auto sections = recordWith([](DVCRFile* file) { DVCRHandler(file, mach::currentThread(), nullptr); });
  // The recursing thread is still parked, so it appears in this later list as it did in the
  // recorded one.
  std::vector<mach::ThreadId> threads = taskThreads();
  const ns::Value* recorded = section(sections, "threads");
  ASSERT_TRUE(recorded);
  const ns::Value& thread = (*recorded->asArray())[indexOf(threads, deep.tid())];

  // The recursion's return address: what backtrace() saw most often.
  std::map<uint64_t, int> seen;
  for (uint64_t pc : deep.returnAddresses()) ++seen[pc];
  uint64_t repeated = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  ASSERT_GE(seen[repeated], 200);  // backtrace() stops at 256 frames

  std::vector<uint64_t> stack = stackOf(thread);
  EXPECT_EQ(std::count(stack.begin(), stack.end(), repeated), 10);
  ASSERT_TRUE(thread.find("repeated_pc"));
  EXPECT_EQ(thread.find("repeated_pc")->unsignedValue(), repeated);
  // The recursion leaves 1,000 equal return addresses. Ten of them stay in the stack, so a bound
  // of 990 holds whether or not the count includes those ten.
  EXPECT_GE(thread.find("repeat_count")->unsignedValue(), 990u);
  // Unwinding went on below the recursion: the test's frame that started it.
  auto last = std::find(stack.rbegin(), stack.rend(), repeated);
  // Searching from the back finds the last of the ten. If that were also the last frame, nothing
  // below the recursion would have been recorded.
  EXPECT_NE(last, stack.rbegin());
  EXPECT_NE(sdkLog().find("Possible infinite recursion - suppressing logging"), std::string::npos);
  EXPECT_EQ(writable_->internalLogging.logLevel.load(), 1u);  // restored
  deep.release();
  deep.join();
  EXPECT_EQ(deep.result(), 1);
}

TEST_F(ProcessRecordingTest, AThreadThatExitsAfterTheListIsRecordedEmptyAndTheArrayGoesOn) {
  ParkedReader before, after;
  before.startThread("before");
  std::atomic<bool> go{false};
  std::atomic<mach::ThreadId> leaving{0};
  // The leaver publishes its id and then idles until told to go. It starts between the two
  // readers, so the stack checked for the later one shows that an empty entry does not end the
  // array early.
  std::thread leaver([&] {
    leaving = mach::currentThread();
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (leaving == 0) std::this_thread::yield();
  after.startThread("after");

  // Declared outside the lambda because its thread list is read again once the recording is over.
  auto process = std::make_unique<DVCRProcess>();
  auto sections = recordWith([&](DVCRFile* file) {
    // The steps are called one by one to open a gap between listing and suspending. Init takes the
    // list with the leaver in it, join makes sure that thread is gone, and only then are the
    // others suspended. Letting it go before Init would leave it out of the list.
    ASSERT_TRUE(DVCRProcessInit(process.get(), mach::currentThread(), nullptr));
    go = true;
    leaver.join();  // listed, then gone
    DVCRProcessSuspendAllOtherThreads(process.get());
    EXPECT_TRUE(DVCRProcessRecordAllThreads(process.get(), file));
    DVCRProcessResumeAllOtherThreads(process.get());
  });
  // The leaver is missing from the live list by now, so indexes come from the list taken by Init.
  std::vector<mach::ThreadId> listed(process->threads.threads, process->threads.threads + process->threads.count);
  const ns::Value* recorded = section(sections, "threads");
  ASSERT_TRUE(recorded);
  ASSERT_EQ(recorded->asArray()->size(), listed.size());
  const ns::Value& gone = (*recorded->asArray())[indexOf(listed, leaving)];
  // The registers of a thread that is gone are still written, each as zero, so its entry keeps the
  // shape of the others.
  for (const auto& [name, value] : *gone.find("registers")->asDictionary()) EXPECT_EQ(value.unsignedValue(), 0u) << name;
  EXPECT_TRUE(stackOf(gone).empty());
  EXPECT_FALSE(stackOf((*recorded->asArray())[indexOf(listed, after.tid())]).empty());
  EXPECT_EQ(sdkLog().find("Failed to get thread state"), std::string::npos);  // exited is not a failure
}

// Once a crash is being recorded each thread spends a log budget of its
// own; from the line that closes the threads on, the log spends the
// crash's own again, of which the threads took nothing.
TEST_F(ProcessRecordingTest, TheLinesAfterTheThreadsSpendTheCrashsOwnBudget) {
  ParkedReader reader;
  reader.startThread("parked");
  // Set by hand because this test calls the recording steps directly and not DVCRHandler. Lines
  // logged from here on count against a budget.
  writable_->crashOccurred = true;
  const size_t start = sdkLog().size();  // the lines before the crash spend no budget
  auto process = std::make_unique<DVCRProcess>();
  recordWith([&](DVCRFile* file) {
    ASSERT_TRUE(DVCRProcessInit(process.get(), mach::currentThread(), nullptr));
    DVCRProcessSuspendAllOtherThreads(process.get());
    EXPECT_TRUE(DVCRProcessRecordAllThreads(process.get(), file));
    DVCRProcessResumeAllOtherThreads(process.get());
  });
  ASSERT_GE(process->threads.count, 2u);
  const std::string recorded = sdkLog();
  const size_t first = recorded.find("] recording thread 0 data\n", start);
  const size_t closing = recorded.find("] Completed recording all thread data\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(closing, std::string::npos);
  // The crash's own lines so far: those before the first thread's and the
  // closing one.
  const auto lines = [](const std::string& text) {
    return static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
  };
  // The cut falls inside thread 0's first line, after its prefix. That part holds no newline, so
  // only the complete lines before it are counted.
  const uint32_t before = lines(recorded.substr(start, first - start));
  // Nothing may be logged after the closing line, or the sum below would miss a line already
  // spent.
  ASSERT_EQ(lines(recorded.substr(closing)), 1u);
  // Twice the limit is written so that the budget surely runs out. Had three lines come before
  // thread 0, those and the closing one would make four, and the limit less four would remain.
  for (uint32_t i = 0; i < 2 * kDVCRInternalLogCrashLineLimit; ++i) DVCRSDKLogWarn("after %u\n", i);
  const std::string after = sdkLog().substr(recorded.size());
  EXPECT_EQ(lines(after), kDVCRInternalLogCrashLineLimit - before - 1);
}

TEST_F(ProcessRecordingTest, AThreadBlockingTheSignalIsRecordedEmptyWithAnErrorAndRunsOn) {
  ParkedReader blocker, other;
  // The mask belongs to a single thread, so it is changed inside that thread. A capture signal
  // sent meanwhile stays pending until SIG_UNBLOCK, long after the recording has gone on without
  // an answer; the join below shows that the thread gets past the late delivery.
  blocker.startThread("blocking", [](ParkedReader& self) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, mach::captureSignal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    self.parkHere();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  });
  other.startThread("answering");
  auto sections = recordWith([](DVCRFile* file) { DVCRHandler(file, mach::currentThread(), nullptr); });
  std::vector<mach::ThreadId> threads = taskThreads();
  const ns::Value* recorded = section(sections, "threads");
  ASSERT_TRUE(recorded);
  ASSERT_EQ(recorded->asArray()->size(), threads.size());
  // The silent thread keeps its place, with a zero pc and no frames, while the one that answers
  // has a full stack: one missing answer must not spoil the other entries.
  const ns::Value& silent = (*recorded->asArray())[indexOf(threads, blocker.tid())];
  EXPECT_EQ(silent.find("registers")->find("pc")->unsignedValue(), 0u);
  EXPECT_TRUE(stackOf(silent).empty());
  EXPECT_FALSE(stackOf((*recorded->asArray())[indexOf(threads, other.tid())]).empty());
  EXPECT_NE(sdkLog().find("Failed to get thread state via thread_get_state for thread: " + std::to_string(blocker.tid())),
            std::string::npos);
  EXPECT_TRUE(section(sections, "thread_names") && section(sections, "process_stats"));
  blocker.release();
  other.release();
  blocker.join();
  other.join();
  EXPECT_EQ(blocker.result(), 1);
  EXPECT_EQ(other.result(), 1);
}

TEST_F(ProcessRecordingTest, AnUnreadableThreadListGivesEmptyArrays) {
  DVCRProcessSetTaskDirectoryForTesting("/proc/self/no-such-task");
  auto sections = recordWith([](DVCRFile* file) { DVCRHandler(file, mach::currentThread(), nullptr); });
  // Undone before the first ASSERT, which would leave the test at once and carry the override into
  // later tests.
  DVCRProcessSetTaskDirectoryForTesting(nullptr);
  // The sections have to be there and be arrays, only without entries; a missing section would
  // fail.
  for (const char* name : {"threads", "dispatch_queue_names", "thread_names"}) {
    const ns::Value* value = section(sections, name);
    ASSERT_TRUE(value && value->isArray()) << name;
    EXPECT_TRUE(value->asArray()->empty()) << name;
  }
  EXPECT_TRUE(section(sections, "runtime")->find("crash_info_entries")->asArray()->empty());
  EXPECT_TRUE(section(sections, "process_stats") && section(sections, "storage"));
  EXPECT_NE(sdkLog().find("WARN  [DVCRProcessInit:"), std::string::npos);
  EXPECT_NE(sdkLog().find("Error: unable to get task threads"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ProcessRecordingTest, TheCrashedThreadIsRecordedFromItsSignalContext) {
  // getcontext stores the registers as they are at this line, while the handler runs later and
  // deeper. Equal pc and sp therefore show that the values came from this context and not from the
  // live thread.
  ucontext_t context;
  ASSERT_EQ(getcontext(&context), 0);
  auto sections = recordWith([&](DVCRFile* file) { DVCRHandler(file, mach::currentThread(), &context); });
  std::vector<mach::ThreadId> threads = taskThreads();
  const ns::Value& crashed = (*section(sections, "threads")->asArray())[indexOf(threads, mach::currentThread())];
  ASSERT_TRUE(crashed.find("crashed"));
  EXPECT_EQ(crashed.find("registers")->find("pc")->unsignedValue(), static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RIP]));
  EXPECT_EQ(crashed.find("registers")->find("sp")->unsignedValue(), static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RSP]));
  // The first frame is the pc of the context itself, before any return address.
  EXPECT_EQ(stackOf(crashed).front(), static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RIP]));
  EXPECT_EQ(sdkLog().find("Faking current thread"), std::string::npos);
}

}  // namespace

namespace {

// A global, because a signal handler gets no argument of the caller's choosing. It is opened
// before the crash, so the handler only has to write and close it.
DVCRFile crashFile;

void recordCrash(int signal, siginfo_t*, void* context) {
  DVCRHandler(&crashFile, mach::currentThread(), static_cast<const ucontext_t*>(context));
  DVCRFileClose(&crashFile);
  ::signal(signal, SIG_DFL);
  // SIGSEGV is blocked while its own handler runs, so the raised one waits until the handler
  // returns and then meets the default action. The child thus dies of SIGSEGV, which is what the
  // parent checks.
  raise(signal);
}

// Kept out of line so that the faulting pc lies close to the function's address; the tests accept
// its first 64 bytes. volatile keeps the write through a null pointer from being dropped.
__attribute__((noinline)) void crashHere(volatile int* address) {
  *address = 1;
  asm volatile("" ::: "memory");
}

// In the child: a SIGSEGV is recorded into `file` by recordCrash.
void recordSegmentationFaultsInto(const std::string& file) {
  struct sigaction action {};
  action.sa_sigaction = recordCrash;
  // SA_SIGINFO passes the context that recordCrash hands on. SA_ONSTACK runs the handler on the
  // alternate stack of the crashing thread, if that thread has set one.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGSEGV, &action, nullptr);
  // The child leaves by _exit, which skips the exit handlers and buffered output it inherited from
  // the test program. The parent's check prints the status, with the exit code in it.
  if (!DVCRFileInitWithPath(&crashFile, file.c_str(), false)) _exit(3);
}

// In the test: the child's record, once it has died of SIGSEGV.
std::vector<ns::Value> recordOfCrashedChild(pid_t child, const std::string& file) {
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  auto sections = DVCRFileReadSections(file.c_str(), false);
  // An unreadable record comes back as an empty list, so callers check that the sections exist
  // before using them.
  return sections ? *sections : std::vector<ns::Value>{};
}

TEST_F(ProcessRecordingTest, AChildThatCrashesRecordsItsThreadsFromItsSignalHandler) {
  std::string file = reportFile("crash.dvrecord");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // fork copies only the calling thread, so the readers have to start here, in the child. With the
  // crashing main thread they make the three entries expected below, the main thread first.
  if (child == 0) {
    ParkedReader readers[2];
    readers[0].startThread("child-one");
    readers[1].startThread("child-two");
    static char stack[1 << 18];
    stack_t alternate{stack, 0, sizeof stack};
    sigaltstack(&alternate, nullptr);
    recordSegmentationFaultsInto(file);
    crashHere(nullptr);
    // Reached only if the write did not kill the child; a normal exit then fails the parent's
    // WIFSIGNALED check.
    _exit(4);
  }
  auto sections = recordOfCrashedChild(child, file);
  const ns::Value* threads = section(sections, "threads");
  const ns::Value* names = section(sections, "thread_names");
  ASSERT_TRUE(threads && names);
  ASSERT_EQ(threads->asArray()->size(), 3u);
  EXPECT_EQ((*names->asArray())[1].stringValue(), "child-one");
  EXPECT_EQ((*names->asArray())[2].stringValue(), "child-two");
  const ns::Value& crashed = (*threads->asArray())[0];
  ASSERT_TRUE(crashed.find("crashed"));
  uint64_t pc = crashed.find("registers")->find("pc")->unsignedValue();
  EXPECT_GE(pc, reinterpret_cast<uint64_t>(&crashHere));
  EXPECT_LT(pc, reinterpret_cast<uint64_t>(&crashHere) + 64);
  EXPECT_GE(stackOf(crashed).size(), 3u);
  for (size_t i = 1; i < 3; ++i) EXPECT_GE(stackOf((*threads->asArray())[i]).size(), 3u) << i;
  EXPECT_TRUE(section(sections, "storage"));
}

// Parked in a read until the child dies.
void* waitOnPipe(void* fd) {
  char byte;
  // Nothing writes to the pipe and its write end stays open, so read gets neither a byte nor an
  // end of file. A negative result, as after an interrupting signal, starts the read again.
  while (read(static_cast<int>(reinterpret_cast<intptr_t>(fd)), &byte, 1) < 0) {
  }
  return nullptr;
}

void* crashLast(void*) {
  // The parent tells this thread from the waiting ones by its name.
  pthread_setname_np(pthread_self(), "crash-last");
  static char stack[1 << 18];  // the alternate stack is per thread
  stack_t alternate{stack, 0, sizeof stack};
  sigaltstack(&alternate, nullptr);
  crashHere(nullptr);
  return nullptr;
}

TEST_F(ProcessRecordingTest, AThreadCrashingPastTheFirst1024IsRecordedAsTheCrashedOne) {
  std::string file = reportFile("crash.dvrecord");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fds[2];
    if (pipe(fds) != 0) _exit(3);
    pthread_attr_t small;
    pthread_attr_init(&small);
    // Small stacks limit the address space the threads reserve: at a limit of 1,024 the 1,044
    // threads take about 65 MiB.
    pthread_attr_setstacksize(&small, 64 * 1024);
    // More threads than the list keeps; the one that crashes comes after them.
    for (uint32_t i = 0; i < mach::kMaxTaskThreads + 20; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, &small, waitOnPipe, reinterpret_cast<void*>(static_cast<intptr_t>(fds[0]))) != 0)
        _exit(5);
    }
    // Signal actions are shared by the whole process, so this also covers the thread created next.
    // The alternate stack is not shared, which is why crashLast sets its own.
    recordSegmentationFaultsInto(file);
    pthread_t last;
    if (pthread_create(&last, nullptr, crashLast, nullptr) != 0) _exit(6);
    // Keeps the child alive until the crash ends the whole process. If the join returns, there was
    // no crash and the exit code says so.
    pthread_join(last, nullptr);
    _exit(4);
  }
  auto sections = recordOfCrashedChild(child, file);
  const ns::Value* threads = section(sections, "threads");
  const ns::Value* names = section(sections, "thread_names");
  ASSERT_TRUE(threads && names);
  // The arrays stay at the limit, so the crashed thread has to take a place within the list and
  // cannot be added on top of it.
  ASSERT_EQ(threads->asArray()->size(), mach::kMaxTaskThreads);
  ASSERT_EQ(names->asArray()->size(), mach::kMaxTaskThreads);
  int crashed = -1;
  for (size_t i = 0; i < threads->asArray()->size(); ++i) {
    if ((*threads->asArray())[i].find("crashed")) crashed = static_cast<int>(i);
  }
  ASSERT_GE(crashed, 0) << "no thread is marked crashed";
  // The crashed thread has to stand under the same index in both arrays, or the report would give
  // it another thread's name.
  EXPECT_EQ((*names->asArray())[crashed].stringValue(), "crash-last");
  const ns::Value& thread = (*threads->asArray())[crashed];
  uint64_t pc = thread.find("registers")->find("pc")->unsignedValue();
  EXPECT_GE(pc, reinterpret_cast<uint64_t>(&crashHere));
  EXPECT_LT(pc, reinterpret_cast<uint64_t>(&crashHere) + 64);
  // Two frames are enough for crashHere and its caller crashLast.
  EXPECT_GE(stackOf(thread).size(), 2u);
}

}  // namespace
