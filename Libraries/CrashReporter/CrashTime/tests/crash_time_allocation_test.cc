// The writers and image walks run inside signal handlers, where allocating
// can deadlock: this test binary counts every operator new while a crash-time
// sequence runs, and expects none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <string>
#include <thread>

#include "Libraries/CrashReporter/Images/DVCRElf.h"
#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/Images/DVCRMachO.h"
#include "Libraries/CrashReporter/Images/DVCRProcess.h"
#include "Libraries/CrashReporter/Images/DVCRHostInfo.h"
#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/DVCRSafeRead.h"
#include "Libraries/CrashReporter/tests/CrashReporterTest.h"
#include "Libraries/CrashReporter/CrashTime/tests/TestCrashContext.h"
#include "Libraries/CrashReporter/Unwind/tests/UnwindTestSupport.h"

// The replacement pairs malloc with free itself; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Both are atomic because the replaced operators serve the whole process: an allocation by another
// thread, such as the parked one in the last test, reaches them too and counts while the flag is
// on.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

// The standard library's array form forwards to this one unless it is replaced, so new[] is
// counted as well.
void* operator new(size_t size) {
  if (counting.load()) allocations.fetch_add(1);
  // malloc(0) may return null, which would be taken for exhaustion and throw, so a request for 0
  // bytes asks for 1.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The library's temporary buffers (a stable sort's) come from the nothrow
// form and go back through the plain delete below: it is replaced as well,
// so that both ends are malloc and free.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (counting.load()) allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace dvcr_testing {
namespace {

class CrashTimeAllocationTest : public CrashReporterTest {
 protected:
  // Clears the total before raising the flag, so allocations from the set-up or from an earlier
  // round of a loop do not carry over.
  void startCounting() {
    allocations = 0;
    counting = true;
  }
  // Lowers the flag before reading the total. What a test allocates afterwards, such as the text
  // of a failed expectation, stays out of the count.
  int stopCounting() {
    counting = false;
    return allocations.load();
  }
};

TEST_F(CrashTimeAllocationTest, WritingAnOpenRecordFileAllocatesNothing) {
  startCounting();
  // 100 characters do not fit inside the string object, so this must reach operator new. Without
  // this check, a counter that never moved would pass every test below.
  std::string counted(100, 'x');
  ASSERT_GT(stopCounting(), 0) << "the counter sees allocations";

  const std::string file = path("signal.dvrecord");
  // Holds what an encoder has to treat specially: quotes, a backslash, a newline, the byte FF,
  // which is never valid in UTF-8, and E2 82, a three-byte sequence cut off before its last byte.
  const std::string tricky = std::string("thread \"main\"\\\n") + '\xFF' + "\xE2\x82 operator\"\"_x";
  for (bool buffered : {false, true}) {
    DVCRFile out;
    // Opening writes no message when it succeeds.
    startCounting();
    ASSERT_TRUE(DVCRFileInitWithPathMode(&out, file.c_str(), false, buffered));
    for (int i = 0; i < 50; ++i) {
      DVCRFileWriteSectionStart(&out, "signal");
      DVCRFileWriteHashStart(&out);
      DVCRFileWriteHashEntryUint64(&out, "number", 11);
      DVCRFileWriteHashEntryInt64(&out, "code", -1);
      DVCRFileWriteHashEntryBoolean(&out, "fatal", true);
      DVCRFileWriteHashEntryString(&out, "name", tricky.c_str());
      DVCRFileWriteHashEntryNSString(&out, "queue", tricky);
      DVCRFileWriteHashEntryHexEncodedString(&out, "reason", tricky.c_str());
      DVCRFileWriteHashKey(&out, "frames");
      DVCRFileWriteArrayStart(&out);
      DVCRFileWriteArrayEntryUint64(&out, 0x7fff0000);
      DVCRFileWriteArrayEntryString(&out, tricky.c_str());
      DVCRFileWriteArrayEntryHexEncodedString(&out, tricky.c_str());
      DVCRFileWriteArrayEnd(&out);
      DVCRFileWriteHashEnd(&out);
      DVCRFileWriteSectionEnd(&out);
    }
    // These two take the bare descriptor instead of the DVCRFile. The test does not read the file
    // back, so where their digits land among the sections does not matter.
    DVCRFileFDWriteUInt64(out.fd, 255, true);
    DVCRFileFDWriteInt64(out.fd, -9);
    // Closing belongs to the counted stretch, so any work left until then is measured too.
    ASSERT_TRUE(DVCRFileClose(&out));
    EXPECT_EQ(stopCounting(), 0) << (buffered ? "buffered" : "unbuffered");
  }
}

TEST_F(CrashTimeAllocationTest, WalkingImagesAllocatesNothing) {
  DVCRElfImage current;
  ASSERT_TRUE(DVCRElfImageGetCurrent(&current));  // found ahead of time
  DVCRMachOFile mapped;
  // readlink does not terminate what it writes. The zeroed array and the one byte held back keep
  // the path a C string even when it fills the buffer.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  ASSERT_TRUE(DVCRMachOFileInitWithPath(&mapped, self));

  startCounting();
  uint8_t uuid[16];
  EXPECT_TRUE(DVCRElfImageGetUUID(current, uuid));
  EXPECT_TRUE(DVCRElfImageGetTextExtent(current));
  EXPECT_TRUE(DVCRElfImageGetEHFrameAddress(current));
  DVCRElfImageGetArchitectureName(current);
  DVCRElfImage fromFile;
  EXPECT_TRUE(DVCRElfImageFromFile(&mapped, &fromFile));
  // Checked after counting: an enumeration that visited no slice would allocate nothing either and
  // prove nothing.
  int slices = 0;
  DVCRMachOFileEnumerateSlices(&mapped, [&slices](const DVCRMachOSlice& slice) {
    ++slices;
    DVCRMachOSliceEnumerateLoadCommands(slice, [](uint32_t, uint32_t, const uint8_t* command) {
      DVCRMachOGetUUID(command);
    });
    DVCRMachOSliceGetArchitectureName(slice);
  });
  EXPECT_EQ(stopCounting(), 0);
  EXPECT_EQ(slices, 1);
  DVCRMachOFileDestroy(&mapped);
}

TEST_F(CrashTimeAllocationTest, TheInternalLogSafeReadsAndTheCrashGateAllocateNothing) {
  // The context is built before counting starts, because the log, the crash gate and the marker
  // file called below work on it.
  ASSERT_NE(buildTestCrashContext(path("report"), path("previously-crashed"), {},
                                  [](DVCRReadOnlyContext* readonly) { DVCRHostInitialize(&readonly->host); }),
            nullptr);
  const std::string file = path("report/signal.dvrecord");
  DVCRFile out;
  ASSERT_TRUE(DVCRFileInitWithPath(&out, file.c_str(), false));
  char text[] = "thread (E621E1F8-C36C-495A-93FC-0C247A3E6E5F)";
  char copy[sizeof text];

  startCounting();
  DVCRSDKLogError("first call opens the log %s %p %u %x %d %zu", "s", &out, 1u, 2u, -3);
  // sizeof includes the terminating null, so the copy is a complete string by the time it is
  // redacted.
  EXPECT_TRUE(DVCRReadMemory(text, copy, sizeof text));
  const char* checked = nullptr;
  EXPECT_TRUE(DVCRReadString(text, &checked, sizeof text));
  DVCRRedactUUID(copy);
  // The first crash to pass the gate gets false.
  EXPECT_FALSE(DVCRContextMarkCrashed());
  DVCRHostWriteDiskUsage(&out);
  DVCRCreateCrashedMarkerFile();
  EXPECT_EQ(stopCounting(), 0);

  ASSERT_TRUE(DVCRFileClose(&out));
  takeDownTestCrashContext();
}

TEST_F(CrashTimeAllocationTest, TheCommonHandlerAllocatesNothing) {
  ASSERT_NE(buildTestCrashContext(path("report"), path("previously-crashed"), {},
                                  [](DVCRReadOnlyContext* readonly) { DVCRHostInitialize(&readonly->host); }),
            nullptr);
  // The image slots are filled ahead of the handler, outside the counted stretch.
  ScopedImageSlots slots;
  slots.addLoadedImages();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<bool> started{false};
  // Gives the handler a second thread, blocked in read until a byte arrives. Its own expectation
  // runs only after that byte, which is sent once counting is over.
  std::thread parked([&] {
    started = true;
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), 1);
  });
  while (!started) std::this_thread::yield();
  // The flag is set before the call to read, so seeing it does not mean the thread is blocked yet;
  // the pause gives it time to get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string file = path("report/signal.dvrecord");
  DVCRFile out;
  ASSERT_TRUE(DVCRFileInitWithPath(&out, file.c_str(), false));

  startCounting();
  DVCRHandler(&out, mach::currentThread(), nullptr);
  EXPECT_EQ(stopCounting(), 0);

  ASSERT_TRUE(DVCRFileClose(&out));
  // The byte lets read return 1 and the thread finish. Joining comes before the descriptors are
  // closed, so the pipe outlives its reader.
  EXPECT_EQ(write(fds[1], "x", 1), 1);
  parked.join();
  close(fds[0]);
  close(fds[1]);
  auto sections = DVCRFileReadSections(file.c_str(), false);
  ASSERT_TRUE(sections);
  // Shows that the handler ran through to its last section, so the zero count covers the full
  // sequence and not an early return.
  EXPECT_EQ(sections->size(), 6u);  // threads to storage, each a whole line
  takeDownTestCrashContext();
}

}  // namespace
}  // namespace dvcr_testing
