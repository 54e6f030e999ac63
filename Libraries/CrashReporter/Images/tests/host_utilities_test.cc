// Host facts and the small crash-safe helpers: the page-size clamps, the
// "host" and "storage" sections read back as JSON, identifier redaction and
// string copies into the locked region.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"
#include "Libraries/CrashReporter/Images/DVCRHostInfo.h"
#include "Platform/Foundation/Device.h"

namespace dvcr_testing {
namespace {

class HostUtilitiesTest : public CrashContextTest {
 protected:
  // The record file's lines, each checked by Python's json and printed back.
  std::string sectionsAsJson(const std::string& file) {
    // Sorted keys give the output a fixed order, so tests can search for literal text and can tell
    // from two neighbouring keys that nothing lies between them.
    return run("python3 -c 'import json,sys\nfor l in open(sys.argv[1]): print(json.dumps(json.loads(l), "
               "sort_keys=True))' " +
               file);
  }
};

TEST_F(HostUtilitiesTest, PageSizesAreClampedToTheAllocatorsRange) {
  // sysconf reports failure as -1, so the value must be compared while signed; as an unsigned
  // number it would be huge and come out as 16384. Sizes below 4096 are raised to it, and 65536 is
  // cut to 16384.
  const struct {
    long reported;
    size_t used;
  } cases[] = {{-1, 4096}, {0, 4096}, {1024, 4096}, {4096, 4096}, {8192, 8192}, {16384, 16384}, {65536, 16384}};
  for (const auto& c : cases) EXPECT_EQ(DVCRHostClampPageSize(c.reported), c.used) << c.reported;
  EXPECT_EQ(DVCRHostGetPageSize(), DVCRHostClampPageSize(::sysconf(_SC_PAGESIZE)));
  EXPECT_FALSE(DVCRHostIsRosettaTranslated());
}

TEST_F(HostUtilitiesTest, HostAndStorageSectionsAreValidRecords) {
  buildContext([](DVCRReadOnlyContext* readonly) { DVCRHostInitialize(&readonly->host); });
  EXPECT_STREQ(readonly_->host.documentDirectoryPath, ns::Device::current().documentsDirectory().c_str());
  EXPECT_EQ(readonly_->host.pageSize, DVCRHostGetPageSize());

  const std::string file = reportFile("metadata.dvrecord");
  DVCRFile out;
  ASSERT_TRUE(DVCRFileInitWithPath(&out, file.c_str(), false));
  EXPECT_TRUE(DVCRHostRecord(&out));
  DVCRHostWriteDiskUsage(&out);
  // Both sections go through one open file, which is closed before Python reads it back.
  ASSERT_TRUE(DVCRFileClose(&out));
  std::string json = sectionsAsJson(file);
  // The device's facts: the model identifier, the machine's own hardware
  // model and the system's build; the display version always has three
  // numbers.
  EXPECT_NE(json.find("{\"host\": {\"dozaveve_platform\": \"ios\", \"locale\": \"en_US\", \"machine\": \"D63AP\", "
                      "\"model\": \"iPhone14,2\", \"os_build_version\": \"20A362\", \"os_display_version\": "
                      "\"16.0.0\", \"platform\": \"ios\"}}"),
            std::string::npos)
      << json;
  // The numbers differ from machine to machine, so only the keys are checked.
  EXPECT_NE(json.find("{\"storage\": {\"free\": "), std::string::npos) << json;
  EXPECT_NE(json.find(", \"total\": "), std::string::npos) << json;

  // Another device's facts; one that has no build and no hardware model.
  ns::DeviceFacts facts = ns::Device::current().facts();
  // The context is not built again after this change, yet the next record must show the new
  // values. DVCRHostRecord therefore has to read the device's facts when called, not rely on those
  // present at DVCRHostInitialize.
  facts.modelIdentifier = "iPad13,4";
  facts.hardwareModel = "J517AP";
  facts.systemBuildVersion = "21C62";
  ASSERT_TRUE(ns::Device::current().setFacts(facts));
  ASSERT_TRUE(DVCRFileInitWithPath(&out, file.c_str(), false));
  EXPECT_TRUE(DVCRHostRecord(&out));
  facts.hardwareModel.clear();
  facts.systemBuildVersion.clear();
  ASSERT_TRUE(ns::Device::current().setFacts(facts));
  // Written to the same open file, so it now holds two host lines: one with the new facts and one
  // with two of them empty.
  EXPECT_TRUE(DVCRHostRecord(&out));
  ASSERT_TRUE(DVCRFileClose(&out));
  json = sectionsAsJson(file);
  EXPECT_NE(json.find("\"machine\": \"J517AP\", \"model\": \"iPad13,4\", \"os_build_version\": \"21C62\""),
            std::string::npos)
      << json;
  // A missing hardware model is written as "(failed)", while a missing build drops its key. In
  // sorted order os_build_version would stand between these two neighbours, so their being
  // adjacent proves it absent.
  EXPECT_NE(json.find("\"machine\": \"(failed)\", \"model\": \"iPad13,4\", \"os_display_version\": "),
            std::string::npos)
      << json;  // no build: no entry
}

TEST_F(HostUtilitiesTest, StorageIsAnEmptyHashWhenItCannotBeQueried) {
  // The path lies in the test's directory but is never created, so the disk query has nothing to
  // report on.
  buildContext([this](DVCRReadOnlyContext* readonly) { readonly->host.documentDirectoryPath = dup(path("gone")); });
  const std::string file = reportFile("storage.dvrecord");
  DVCRFile out;
  ASSERT_TRUE(DVCRFileInitWithPath(&out, file.c_str(), false));
  DVCRHostWriteDiskUsage(&out);
  ASSERT_TRUE(DVCRFileClose(&out));
  // The section is still written as a complete JSON line, so the file stays readable when the
  // query fails.
  EXPECT_EQ(readAll(file), "{\"storage\":{}}\n");
}

TEST_F(HostUtilitiesTest, RedactionMasksTheFirstParenthesisedIdentifierOnly) {
  // The fourth case is one digit short of the 36-character form and the fifth stops after the
  // first group, so the scan must check the whole shape and end at the terminator.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Thread (E621E1F8-C36C-495A-93FC-0C247A3E6E5F) done (E621E1F8-C36C-495A-93FC-0C247A3E6E5F)",
       "Thread (********-****-****-****-************) done (E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
      {"(short) then (E621E1F8-C36C-495A-93FC-0C247A3E6E5F)", "(short) then (********-****-****-****-************)"},
      {"(E621E1F8-C36C-495A-93FC-0C247A3E6E5)", "(E621E1F8-C36C-495A-93FC-0C247A3E6E5)"},
      {"(E621E1F8", "(E621E1F8"},
      {"no identifier", "no identifier"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    // Works in place. The mask keeps the dashes and is as long as the identifier, so the string's
    // size stays right.
    DVCRRedactUUID(text.data());
    EXPECT_EQ(text, c.out) << c.in;
  }
  DVCRRedactUUID(nullptr);
}

TEST_F(HostUtilitiesTest, SmallHelpers) {
  EXPECT_EQ(DVCRDupString(nullptr), nullptr);
  // The context must exist before a real string is copied, since the copy is placed in its
  // allocator's read-only region; the null case above needs none.
  buildContext();
  const char* copy = DVCRDupString("report");
  EXPECT_STREQ(copy, "report");
  // One unsigned comparison covers both ends: a pointer below the region's start wraps to a huge
  // number and fails it too.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(copy) - allocator_->readOnlyRegion.start < allocator_->readOnlyRegion.size,
            true)
      << "copied into the region that gets locked";

  writeAll(path("file"), "x");
  EXPECT_TRUE(DVCRUnlinkIfExists(path("file").c_str()));
  EXPECT_TRUE(DVCRUnlinkIfExists(path("file").c_str())) << "already gone";

  EXPECT_EQ(DVCRHexCharToValue('0'), 0);
  EXPECT_EQ(DVCRHexCharToValue('a'), 10);
  EXPECT_EQ(DVCRHexCharToValue('F'), 15);
  // 255 marks a character that isn't a hex digit; it can't be mistaken for a value from 0 to 15.
  EXPECT_EQ(DVCRHexCharToValue('g'), 255);

  // 32 hex digits and four dashes.
  EXPECT_EQ(DVCRGenerateUUID().size(), 36u);
  EXPECT_NE(DVCRGenerateUUID(), DVCRGenerateUUID());

  DVCRDladdrInfo(reinterpret_cast<const void*>(&::strlen), [](const char* symbol, const char* image) {
    EXPECT_NE(symbol, nullptr);
    EXPECT_NE(image, nullptr);
  });
  // Address 16 belongs to no image, and both names are expected to be null, so a callback must
  // check them before use.
  DVCRDladdrInfo(reinterpret_cast<const void*>(16), [](const char* symbol, const char* image) {
    EXPECT_EQ(symbol, nullptr);
    EXPECT_EQ(image, nullptr);
  });
  EXPECT_GE(DVCRProfileEnd(DVCRProfileStart()), 0.0);
}

}  // namespace
}  // namespace dvcr_testing
