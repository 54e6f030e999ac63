/*
 * Gathers the page size and the Documents path at set-up, and writes two sections of the report
 * files. DVCRHostInitialize stores both facts in the context it is handed; DVCRHostWriteDiskUsage
 * later takes the path from the read-only crash context instead of asking the device, so set-up
 * has to come first for it to have figures to write. DVCRHostRecord needs no such set-up, as it
 * asks for its values when called.
 */
#include "Libraries/CrashReporter/Images/DVCRHostInfo.h"

#include <sys/statfs.h>
#include <unistd.h>

#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"
#include "Libraries/CrashReporter/Images/DVCRHost.h"
#include "Libraries/CrashReporter/Support/DVCRApplication.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/Locale.h"

namespace {
constexpr size_t kSmallestPage = 4096;
constexpr size_t kLargestPage = 16384;
}  // namespace

// Values inside the range pass unchanged: 8,192 stays 8,192, while 65,536 becomes 16,384.
size_t DVCRHostClampPageSize(long reported) {
  if (reported <= static_cast<long>(kSmallestPage)) return kSmallestPage;
  if (reported > static_cast<long>(kLargestPage)) return kLargestPage;
  return static_cast<size_t>(reported);
}

size_t DVCRHostGetPageSize() {
  if (DVCRHostIsRosettaTranslated()) {
    DVCRSDKLogWarn("Running under Rosetta 2 emulation. Using the arm64 page size.\n");
  }
  long reported = ::sysconf(_SC_PAGESIZE);
  // Checked ahead of the clamp, which would turn sysconf's -1 into the smallest page instead of
  // the largest.
  if (reported <= 0) {
    DVCRSDKLogWarn("sysctlbyname failed while trying to get hw.pagesize\n");
    return kLargestPage;
  }
  return DVCRHostClampPageSize(reported);
}

bool DVCRHostIsRosettaTranslated() { return false; }

void DVCRHostInitialize(DVCRHostReadOnlyContext* hostPart) {
  hostPart->pageSize = DVCRHostGetPageSize();
  // Cleared first, so a device without a Documents directory leaves null, which
  // DVCRHostWriteDiskUsage tests for.
  hostPart->documentDirectoryPath = nullptr;
  std::string documents = ns::Device::current().documentsDirectory();
  if (!documents.empty()) hostPart->documentDirectoryPath = DVCRDupString(documents.c_str());
}

bool DVCRHostRecord(DVCRFile* file) {
  DVCRFileWriteSectionStart(file, "host");
  DVCRFileWriteHashStart(file);
  // An absent value still gets its key: empty for the model and build version, "(failed)" for the
  // machine.
  DVCRFileWriteHashEntryNSString(file, "model", DVCRHostDeviceModel().value_or(""));
  DVCRFileWriteHashEntryNSString(file, "machine", DVCRHostMachine().value_or("(failed)"));
  DVCRFileWriteHashEntryNSString(file, "os_build_version", DVCRHostOSBuildVersion().value_or(""));
  DVCRFileWriteHashEntryNSString(file, "os_display_version", DVCRHostOSDisplayVersion());
  DVCRFileWriteHashEntryNSString(file, "platform", DVCRApplicationGetPlatform());
  DVCRFileWriteHashEntryNSString(file, "dozaveve_platform", DVCRApplicationGetDozavevePlatform());
  DVCRFileWriteHashEntryNSString(file, "locale", ns::Locale::current().identifier());
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
  return true;
}

void DVCRHostWriteDiskUsage(DVCRFile* file) {
  DVCRFileWriteSectionStart(file, "storage");
  DVCRFileWriteHashStart(file);
  DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  const char* documents = readonly != nullptr ? readonly->host.documentDirectoryPath : nullptr;
  struct statfs facts;
  if (documents != nullptr && ::statfs(documents, &facts) == 0) {
    const uint64_t blockSize = static_cast<uint64_t>(facts.f_bsize);
    // Counts are in blocks, widened to 64 bits before multiplying: 1,000 blocks of 4,096 bytes
    // give 4,096,000.
    DVCRFileWriteHashEntryUint64(file, "free", static_cast<uint64_t>(facts.f_bavail) * blockSize);
    DVCRFileWriteHashEntryUint64(file, "total", static_cast<uint64_t>(facts.f_blocks) * blockSize);
  }
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
}
