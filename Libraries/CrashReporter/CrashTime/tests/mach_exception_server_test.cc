// The exception-port server, sent requests as the kernel of the phone would
// send them: it answers every request with its id + 100, records only one
// about this task, and gives the task's previous exception ports back.
#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <regex>
#include <thread>

#include "Libraries/CrashReporter/CrashTime/DVCRAllocator.h"
#include "Libraries/CrashReporter/CrashTime/DVCRMachException.h"
#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"
#include "Platform/Mach/Threads.h"

namespace dvcr_testing {
namespace {

bool serverThreadRuns() {
  DIR* tasks = opendir("/proc/self/task");
  bool found = false;
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    found = found || name == kDVCRMachExceptionServerThreadName;
  }
  closedir(tasks);
  return found;
}

// From here on this process can start no thread: every clone fails with
// EAGAIN, as it does when the system has none to give.
bool refuseNewThreads() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class MachExceptionServerTest : public CrashContextTest {
 protected:
  void SetUp() override {
    CrashContextTest::SetUp();
    ASSERT_EQ(mach::portAllocate(&previous_), mach::kKernSuccess);
    ASSERT_EQ(mach::taskSetExceptionPorts(mach::taskSelf(), 1u << mach::kExceptionBadAccess, previous_,
                                          mach::kExceptionBehaviorDefault, 1),
              mach::kKernSuccess);
    buildContext([this](DVCRReadOnlyContext* readonly) {
      readonly->machException.path = dup(reportFile("mach_exception.dvrecord"));
      readonly->machStack =
          DVCRAllocatorSafeAllocate(dvcrContext.allocator.load(), kDVCRCrashStackSize, kDVCRAllocatorWritable);
    });
    part_ = &readonly_->machException;
    DVCRMachExceptionInit(part_);
    ASSERT_NE(part_->port, mach::kPortNull);
    ASSERT_EQ(mach::portAllocate(&reply_), mach::kKernSuccess);
    ASSERT_EQ(mach::portInsertSendRight(reply_), mach::kKernSuccess);
  }
  void TearDown() override {
    // The server's stack lives in the context's mapping: the thread must be
    // gone before the mapping is. It is known by its name, which it takes
    // as it starts: its answer to a request (about another task, so nothing
    // is recorded) shows it has, even after a test that sent none.
    send(mach::taskSelf() + 1, 0, 1);
    mach::portDeallocate(part_->port);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         serverThreadRuns() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(serverThreadRuns());
    mach::portDeallocate(reply_);
    mach::portDeallocate(previous_);
    mach::taskSetExceptionPorts(mach::taskSelf(), 0x3ffe, mach::kPortNull, 0, 0);
    CrashContextTest::TearDown();
  }

  mach::ExceptionReply send(mach::Port task, uint32_t codeCount, int32_t id) {
    mach::ExceptionRequest request{};
    request.header = {mach::kMessageBitsComplex | 19 | (mach::kMessageTypeMakeSendOnce << 8),
                      sizeof(request) - sizeof(request.trailer), part_->port, reply_, mach::kPortNull, id};
    request.descriptorCount = 2;
    request.thread.name = static_cast<mach::Port>(mach::currentThread());
    request.task.name = task;
    request.ndr = mach::ndrRecord();
    request.exception = mach::kExceptionBadAccess;
    request.codeCount = codeCount;
    request.code[0] = 1;
    request.code[1] = 0x10;
    EXPECT_EQ(mach::messageSend(&request.header), mach::kKernSuccess);
    mach::ExceptionReply reply{};
    EXPECT_EQ(mach::messageReceive(reply_, &reply, sizeof(reply)), mach::kKernSuccess);
    return reply;
  }

  const ns::Value* record(std::vector<ns::Value>* lines) {
    auto read = DVCRFileReadSections(reportFile("mach_exception.dvrecord").c_str(), false);
    if (read) *lines = *read;
    return lines->empty() ? nullptr : (*lines)[0].find("mach_exception");
  }

  DVCRMachExceptionReadOnlyContext* part_ = nullptr;
  mach::Port previous_ = mach::kPortNull;
  mach::Port reply_ = mach::kPortNull;
};

TEST_F(MachExceptionServerTest, AForeignTaskFailsAndARequestWithoutCodesIsRecorded) {
  mach::ExceptionReply foreign = send(mach::taskSelf() + 1, 2, 2405);
  EXPECT_EQ(foreign.header.id, 2505);
  EXPECT_EQ(foreign.header.size, sizeof(mach::ExceptionReply));
  EXPECT_EQ(foreign.returnCode, mach::kKernFailure);
  EXPECT_FALSE(std::ifstream(reportFile("mach_exception.dvrecord")).good()) << "nothing written";

  mach::ExceptionReply mine = send(mach::taskSelf(), 0, 2405);
  EXPECT_EQ(mine.header.id, 2505);
  EXPECT_EQ(mine.returnCode, mach::kKernSuccess);
  std::vector<ns::Value> lines;
  const ns::Value* exception = record(&lines);
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(exception->find("codes")->asArray()->size(), 0u);
  EXPECT_EQ(exception->find("name")->stringValue(), "EXC_BAD_ACCESS");
  EXPECT_TRUE(exception->find("code_name")->isNull()) << "looked up with code 0";
}

TEST_F(MachExceptionServerTest, ARequestForThisTaskIsRecordedAndThePreviousPortsComeBack) {
  mach::ExceptionReply reply = send(mach::taskSelf(), 2, 77);
  EXPECT_EQ(reply.header.id, 177);
  EXPECT_EQ(reply.returnCode, mach::kKernSuccess);
  std::vector<ns::Value> lines;
  const ns::Value* exception = record(&lines);
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(exception->find("exception")->integerValue(), 1);
  ASSERT_EQ(exception->find("codes")->asArray()->size(), 2u);
  EXPECT_EQ((*exception->find("codes")->asArray())[1].integerValue(), 0x10);
  EXPECT_EQ(exception->find("code_name")->stringValue(), "KERN_INVALID_ADDRESS");
  EXPECT_EQ(exception->find("original_ports")->integerValue(), 2);  // the previous port, and none
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[1].find("threads"), nullptr);

  mach::Port port = mach::kPortNull;
  int32_t behavior = 0, flavor = 0;
  ASSERT_EQ(mach::taskGetExceptionPort(mach::taskSelf(), mach::kExceptionBadAccess, &port, &behavior, &flavor),
            mach::kKernSuccess);
  EXPECT_EQ(port, previous_);
  ASSERT_EQ(mach::taskGetExceptionPort(mach::taskSelf(), mach::kExceptionGuard, &port, &behavior, &flavor),
            mach::kKernSuccess);
  EXPECT_EQ(port, mach::kPortNull);
}

// The server's frames lie on the stack set aside in the context, which
// outlives any shortage of memory for new thread stacks.
TEST_F(MachExceptionServerTest, TheServerRunsOnTheContextsOwnStack) {
  send(mach::taskSelf(), 2, 5);
  std::vector<ns::Value> lines;
  ASSERT_NE(record(&lines), nullptr);
  const ns::Value* threads = nullptr;
  const ns::Value* names = nullptr;
  for (const auto& line : lines) {
    if (line.find("threads")) threads = line.find("threads");
    if (line.find("thread_names")) names = line.find("thread_names");
  }
  ASSERT_TRUE(threads && names);
  int server = -1;
  for (size_t i = 0; i < names->asArray()->size(); ++i)
    if ((*names->asArray())[i].stringValue() == kDVCRMachExceptionServerThreadName) server = static_cast<int>(i);
  ASSERT_GE(server, 0) << "the server recorded itself";
  const uint64_t sp = (*threads->asArray())[server].find("registers")->find("sp")->unsignedValue();
  const auto base = reinterpret_cast<uint64_t>(readonly_->machStack);
  EXPECT_GE(sp, base);
  EXPECT_LT(sp, base + kDVCRCrashStackSize);
}

// The context names the server thread, the one on its stack, and the
// thread is detached: when its port goes it ends with no one to join it.
TEST_F(MachExceptionServerTest, TheContextNamesTheServerThreadWhichIsDetached) {
  ASSERT_NE(part_->thread, pthread_t{});
  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_getattr_np(part_->thread, &attributes), 0);
  void* stack = nullptr;
  size_t size = 0;
  int detached = PTHREAD_CREATE_JOINABLE;
  EXPECT_EQ(::pthread_attr_getstack(&attributes, &stack, &size), 0);
  EXPECT_EQ(::pthread_attr_getdetachstate(&attributes, &detached), 0);
  ::pthread_attr_destroy(&attributes);
  EXPECT_EQ(stack, readonly_->machStack);
  EXPECT_EQ(size, kDVCRCrashStackSize);
  EXPECT_EQ(detached, PTHREAD_CREATE_DETACHED);
}

// A server that cannot be started says why in words, and the task's
// previous exception ports are put back: with no stack set aside in the
// context, and when no thread can be started at all.
TEST_F(MachExceptionServerTest, AServerThatCannotStartSaysWhyAndGivesThePortsBack) {
  struct Case {
    bool withoutStack;
    const char* logged;
  };
  const Case cases[] = {{true, "pthread_attr_setstack Invalid argument"},
                        {false, "pthread_create Resource temporarily unavailable"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    ::truncate(reportFile("sdk.log").c_str(), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      if (c.withoutStack) readonly_->machStack = nullptr;
      if (!c.withoutStack && !refuseNewThreads()) ::_exit(3);
      mach::Port before = mach::kPortNull;
      int32_t behavior = 0, flavor = 0;
      mach::taskGetExceptionPort(mach::taskSelf(), mach::kExceptionBadAccess, &before, &behavior, &flavor);
      DVCRMachExceptionInit(part_);
      mach::Port after = mach::kPortNull;
      mach::taskGetExceptionPort(mach::taskSelf(), mach::kExceptionBadAccess, &after, &behavior, &flavor);
      ::_exit(after == before && after != part_->port ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_NE(WEXITSTATUS(status), 3) << "no filter for clone here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the previous ports are back";
    const std::string log = sdkLog();
    EXPECT_TRUE(std::regex_search(log, std::regex(std::string(R"(WARN  \[DVCRMachExceptionThreadStart:[0-9]+\] )") +
                                                  c.logged +
                                                  R"(\nWARN  \[DVCRMachExceptionInit:[0-9]+\] Unable to start thread\n)")))
        << log;
  }
}

}  // namespace
}  // namespace dvcr_testing
