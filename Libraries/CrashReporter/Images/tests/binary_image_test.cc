// The image table and "binary_images.dvrecord" on this process's real
// images, checked against /proc/self/maps and readelf, and a test library
// opened, closed and opened again through the loader.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"
#include "Libraries/CrashReporter/Images/DVCRBinaryImage.h"
#include "Libraries/CrashReporter/Images/tests/BuildIdText.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Device.h"

namespace {

using dvcr_testing::CrashContextTest;

// Needed because /proc/self/maps names resolved files while the loader may report a symbolic link.
// If realpath fails the path comes back unchanged, so an image with no file behind it just misses
// in the lookup.
std::string realPath(const std::string& path) {
  char real[4096];
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// Gives the lowest mapped address of each file. The kernel lists mappings in ascending order and
// emplace keeps the first value for a key, so a file's later segments don't replace its start.
std::map<std::string, uint64_t> firstMappings() {
  std::map<std::string, uint64_t> starts;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    // A range such as "7f10a000-7f10b000" is cut at the dash and its first half read as
    // hexadecimal. Lines with no path, and bracketed names such as [heap], fail the '/' test and
    // are left out.
    if (!path.empty() && path[0] == '/') starts.emplace(path, std::stoull(range.substr(0, range.find('-')), nullptr, 16));
  }
  return starts;
}

// Fixture with the image recorder running. Loads and unloads show up in two places, the slot table
// in memory and the record file written through the serial queue, and the helpers below read one
// or the other.
class BinaryImageTest : public CrashContextTest {
 protected:
  void SetUp() override {
    CrashContextTest::SetUp();
    imagesPath_ = reportFile("binary_images.dvrecord");
    // The record path and the queue must both be set before DVCRBinaryImageInit, which uses them.
    // The drain afterwards lets the images already loaded reach the file before a test counts
    // records.
    buildContext([this](DVCRReadOnlyContext* readonly) { readonly->binaryImagePath = dup(imagesPath_); });
    dvcrContext.binaryImagesQueue = dispatch::Queue::serial("test.binary-images");
    DVCRBinaryImageInit();
    drain();
  }
  void TearDown() override {
    // The callbacks go first so that no later load or unload can queue more work. The drain then
    // finishes what is already queued, and only after that may the queue be released and the base
    // fixture take the context down.
    loader::unregisterCallback(DVCRBinaryImageAddedCallback);
    loader::unregisterCallback(DVCRBinaryImageRemovedCallback);
    drain();
    dvcrContext.binaryImagesQueue = nullptr;
    CrashContextTest::TearDown();
  }
  // An empty block run with sync on a serial queue returns only after all blocks queued earlier
  // have run, which makes it a barrier.
  void drain() {
    if (dvcrContext.binaryImagesQueue) dvcrContext.binaryImagesQueue->sync([] {});
  }
  // Drains first, so the records of an open or close that has just returned are included. A file
  // that can't be read gives an empty list, which the callers' size checks then catch.
  std::vector<ns::Value> records() {
    drain();
    auto sections = DVCRFileReadSections(imagesPath_.c_str(), false);
    return sections ? *sections : std::vector<ns::Value>{};
  }
  // The slots holding `base`, in table order: {size} each.
  std::vector<uint64_t> slotSizesAt(uint64_t base) {
    // Empty means no slot holds the base; two entries would mean the image took a second slot
    // without giving up the first.
    std::vector<uint64_t> sizes;
    for (size_t i = 0; i < kDVCRBinaryImageSlotCount; ++i)
      if (DVCRBinaryImageSlots()[i].baseAddress == base) sizes.push_back(DVCRBinaryImageSlots()[i].size);
    return sizes;
  }
  size_t slotsInUse() {
    // Counts up to the first slot whose base is 0. A retired slot still counts: the reload test
    // expects the same number before and after the slot is taken again, which holds only if
    // retiring leaves a non-zero base.
    size_t used = 0;
    while (used < kDVCRBinaryImageSlotCount && DVCRBinaryImageSlots()[used].baseAddress != 0) ++used;
    return used;
  }
  std::string imagesPath_;
};

TEST_F(BinaryImageTest, EveryLoadedImageIsRecordedOnceAtItsFirstMapping) {
  auto images = loader::loadedImages();
  auto sections = records();
  // The loop pairs sections[i] with images[i], so records must follow the loader's order. This
  // must stop the test on a mismatch, or the indexing could run past the end of images.
  ASSERT_EQ(sections.size(), images.size());
  auto starts = firstMappings();
  size_t checkedUUIDs = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    const ns::Value* load = sections[i].find("load");
    ASSERT_TRUE(load) << i;
    EXPECT_EQ(load->find("path")->stringValue(), images[i].path);
    uint64_t base = load->find("base")->unsignedValue();
    EXPECT_EQ(base, reinterpret_cast<uint64_t>(images[i].header));
    auto start = starts.find(realPath(images[i].path));
    if (start == starts.end()) continue;  // the vDSO
    EXPECT_EQ(base, start->second) << images[i].path;
    // readelf prints the build id in full; the record keeps its first 16 bytes.
    std::string notes = run("readelf -n '" + images[i].path + "'");
    // The match holds iterators into the searched string, so the output of readelf is kept in a
    // named variable that outlives it.
    std::smatch id;
    if (std::regex_search(notes, id, std::regex("Build ID: ([0-9a-f]+)"))) {
      EXPECT_EQ(load->find("uuid")->stringValue(), dvcr_testing::uuidOfBuildId(id[1])) << images[i].path;
      ++checkedUUIDs;
    }
    DVCRBinaryImageSlot slot;
    // The base is the image's first byte, so this also checks that the lower end of the range is
    // inclusive.
    ASSERT_TRUE(DVCRBinaryImageSafeFindImageForAddress(base, &slot)) << images[i].path;
    EXPECT_EQ(slot.size, load->find("size")->unsignedValue());
  }
  EXPECT_GE(checkedUUIDs, 2u);  // this test binary and the C library

  DVCRBinaryImageSlot slot;
  EXPECT_FALSE(DVCRBinaryImageSafeFindImageForAddress(0x10, &slot));  // inside no image
  // The address lies inside a real image, so only the null output pointer can make this lookup
  // fail.
  EXPECT_FALSE(DVCRBinaryImageSafeFindImageForAddress(reinterpret_cast<uint64_t>(images[0].header), nullptr));
}

TEST_F(BinaryImageTest, AnUnloadClearsOnlyItsOwnSlotAcrossAReloadAtTheSameBase) {
  size_t before = records().size();
  void* handle = loader::open(LOADER_TEST_IMAGE, RTLD_NOW);
  ASSERT_NE(handle, nullptr);
  // Kept as a number because it is looked up again after the image is unmapped; it is compared but
  // never dereferenced.
  auto answer = reinterpret_cast<uint64_t>(dlsym(handle, "loader_test_image_answer"));
  DVCRBinaryImageSlot slot;
  // No drain comes between the open and this lookup, so the test relies on the slot table being up
  // to date when loader::open returns. Only the record file has to wait for the queue.
  ASSERT_TRUE(DVCRBinaryImageSafeFindImageForAddress(answer, &slot));
  uint64_t base = slot.baseAddress;
  EXPECT_NE(slot.ehFrame, 0u);
  ASSERT_EQ(loader::close(handle), 0);

  auto sections = records();
  // One open and one close add exactly two records: the load at index `before` and the unload
  // right after it.
  ASSERT_EQ(sections.size(), before + 2);
  const ns::Value* load = sections[before].find("load");
  const ns::Value* unload = sections[before + 1].find("unload");
  ASSERT_TRUE(load && unload);
  EXPECT_EQ(load->find("path")->stringValue(), LOADER_TEST_IMAGE);
  EXPECT_EQ(*unload, *load);  // the same path, uuid, base and size
  EXPECT_EQ(slotSizesAt(base), std::vector<uint64_t>{}) << "retired";
  EXPECT_FALSE(DVCRBinaryImageSafeFindImageForAddress(answer, &slot));

  // Mapped again at the same place: the retired slot is taken again, found,
  // then retired by its own unload.
  const size_t used = slotsInUse();
  handle = loader::open(LOADER_TEST_IMAGE, RTLD_NOW);
  ASSERT_NE(handle, nullptr);
  // The rest of the test reuses `answer` and `base` from the first open, so it means something
  // only if the loader maps the image at the same address again. Stop here if it doesn't.
  ASSERT_EQ(reinterpret_cast<uint64_t>(dlsym(handle, "loader_test_image_answer")), answer);
  ASSERT_TRUE(DVCRBinaryImageSafeFindImageForAddress(answer, &slot));
  // Exactly one slot for the base, with the size the lookup returned: no stale entry from the
  // first load sits beside it.
  EXPECT_EQ(slotSizesAt(base), (std::vector<uint64_t>{slot.size}));
  EXPECT_EQ(slotsInUse(), used);
  ASSERT_EQ(loader::close(handle), 0);
  EXPECT_FALSE(DVCRBinaryImageSafeFindImageForAddress(answer, &slot));
  EXPECT_EQ(slotSizesAt(base), (std::vector<uint64_t>{}));
  EXPECT_EQ(records().size(), before + 4);
}

TEST_F(BinaryImageTest, MoreImagesThanSlotsComeAndGoOverALaunch) {
  // Before, each closed image kept its slot for good: after 1,024 of them
  // no image could be found and table unwinding ended.
  const size_t used = slotsInUse();
  uint64_t answer = 0;
  // Goes 100 rounds past the table's capacity, so a slot lost in each round would fill the table
  // before the loop ends.
  for (size_t i = 0; i < kDVCRBinaryImageSlotCount + 100; ++i) {
    void* handle = loader::open(LOADER_TEST_IMAGE, RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    answer = reinterpret_cast<uint64_t>(dlsym(handle, "loader_test_image_answer"));
    ASSERT_EQ(loader::close(handle), 0);
  }
  // The first open may take one fresh slot; each later round has to reuse a retired one.
  EXPECT_LE(slotsInUse(), used + 1);
  void* handle = loader::open(LOADER_TEST_IMAGE, RTLD_NOW);
  ASSERT_NE(handle, nullptr);
  answer = reinterpret_cast<uint64_t>(dlsym(handle, "loader_test_image_answer"));
  DVCRBinaryImageSlot slot;
  ASSERT_TRUE(DVCRBinaryImageSafeFindImageForAddress(answer, &slot));
  EXPECT_NE(slot.ehFrameSectionSize, 0u) << "the slot knows the image's .eh_frame";
  EXPECT_GE(slot.ehFrameSection, slot.baseAddress);
  // The section must start at or above the base and end within 4 GiB of it (0x100000000). The
  // range is loose, but a file offset or an address lacking the load bias would fall below the
  // base.
  EXPECT_LE(slot.ehFrameSection + slot.ehFrameSectionSize, slot.baseAddress + 0x100000000);
  ASSERT_EQ(loader::close(handle), 0);
}

TEST_F(BinaryImageTest, AFrameworkNamesItsBundleAndSystemLibrariesDoNot) {
  std::string framework = path("Tools.framework");
  ASSERT_EQ(::mkdir(framework.c_str(), 0755), 0);
  writeAll(framework + "/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.tools</string>
<key>CFBundleVersion</key><string>42</string>
<key>CFBundleShortVersionString</key><string></string>
</dict></plist>)");
  std::string library = framework + "/Tools";
  // A copy of the test image, so that the loader sees it under a path inside the framework
  // directory, next to the Info.plist.
  writeAll(library, readAll(LOADER_TEST_IMAGE));
  size_t before = records().size();
  void* handle = loader::open(library.c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  ASSERT_EQ(loader::close(handle), 0);
  auto sections = records();
  ASSERT_EQ(sections.size(), before + 2);
  const ns::Value* load = sections[before].find("load");
  ASSERT_TRUE(load && load->isDictionary());
  std::vector<std::string> keys;
  for (const auto& [key, value] : *load->asDictionary()) keys.push_back(key);
  // Compared in the order the record holds them. The plist's empty CFBundleShortVersionString has
  // no key here: an empty value is left out, not written as "".
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "bundle_id", "build_version", "uuid", "base", "size"}));
  EXPECT_EQ(load->find("bundle_id")->stringValue(), "com.example.tools");
  EXPECT_EQ(load->find("build_version")->stringValue(), "42");
  // Bundle details belong to the load record alone. An unload must be matched to its load by the
  // fields they share.
  EXPECT_FALSE(sections[before + 1].find("unload")->find("bundle_id"));
  for (size_t i = 0; i < before; ++i) EXPECT_FALSE(sections[i].find("load")->find("bundle_id")) << i;
}

TEST_F(BinaryImageTest, FindsAnImageByItsLowerCaseUUID) {
  auto sections = records();
  std::string uuid = sections[0].find("load")->find("uuid")->stringValue();
  // Sixteen bytes as hex digits without dashes make 32 characters.
  ASSERT_EQ(uuid.size(), 32u);
  DVCRBinaryImageDetails details;
  ASSERT_TRUE(DVCRBinaryImageFindImageForUUID(uuid.c_str(), &details));
  EXPECT_EQ(details.node.baseAddress, sections[0].find("load")->find("base")->unsignedValue());
  std::string upper = uuid;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // An id made only of decimal digits has no different upper-case form, and looking it up would
  // rightly succeed, so the check is made only when the two strings differ.
  if (upper != uuid) {
    EXPECT_FALSE(DVCRBinaryImageFindImageForUUID(upper.c_str(), &details));
  }
  EXPECT_FALSE(DVCRBinaryImageFindImageForUUID(nullptr, &details));
  EXPECT_NE(sdkLog().find("null input"), std::string::npos);
}

TEST_F(BinaryImageTest, TheExecutableSectionDescribesTheMainExecutable) {
  std::string file = reportFile("metadata.dvrecord");
  // Called three times on the same file, and each call expects exactly one section, so each open
  // must start the file afresh. It returns a copy because the sections die with the call, and uses
  // EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
  auto recordExecutable = [&] {
    DVCRFile out;
    EXPECT_TRUE(DVCRFileInitWithPathMode(&out, file.c_str(), false, false));
    EXPECT_TRUE(DVCRBinaryImageRecordMainExecutable(&out));
    EXPECT_TRUE(DVCRFileClose(&out));
    auto sections = DVCRFileReadSections(file.c_str(), false);
    EXPECT_TRUE(sections && sections->size() == 1);
    const ns::Value* executable = sections && !sections->empty() ? (*sections)[0].find("executable") : nullptr;
    return executable ? *executable : ns::Value();
  };
  ns::Value recorded = recordExecutable();
  const ns::Value* executable = &recorded;
  ASSERT_TRUE(executable->isDictionary());
  EXPECT_NE(run("readelf -h /proc/self/exe").find("X86-64"), std::string::npos);
  EXPECT_EQ(executable->find("architecture")->stringValue(), "x86_64");
  auto loads = records();
  // The loader lists the main executable first, so its load record is the one the executable
  // section has to agree with.
  const ns::Value* first = loads[0].find("load");
  EXPECT_EQ(executable->find("uuid")->stringValue(), first->find("uuid")->stringValue());
  EXPECT_EQ(executable->find("base")->unsignedValue(), first->find("base")->unsignedValue());
  EXPECT_EQ(executable->find("size")->unsignedValue(), first->find("size")->unsignedValue());
  // The kernel version the executable's ABI tag note names; no SDK.
  std::string notes = run("readelf -n /proc/self/exe");
  size_t abi = notes.find("OS: Linux, ABI: ");
  ASSERT_NE(abi, std::string::npos) << notes;
  // The label is 16 characters long. With the label at 100 and the newline at 121, this takes 121
  // - 100 - 16 = 5 characters from 116, such as "3.2.0".
  std::string tag = notes.substr(abi + 16, notes.find('\n', abi) - abi - 16);
  EXPECT_EQ(executable->find("minimum_sdk_version")->stringValue(), tag);
  EXPECT_EQ(executable->find("built_sdk_version")->stringValue(), "0.0.0");
  // Encrypted as the device's fact says.
  for (bool encrypted : {false, true}) {
    // Changes one field of a copy of the current facts, so the others stay as they are. Trying
    // false and then true shows that the record follows the fact and isn't a constant.
    ns::DeviceFacts facts = device_->device().facts();
    facts.executableEncrypted = encrypted;
    device_->device().setFacts(facts);
    ns::Value again = recordExecutable();
    ASSERT_TRUE(again.find("encrypted") && again.find("encrypted")->isBool());
    EXPECT_EQ(again.find("encrypted")->boolValue(), encrypted);
  }
}

}  // namespace
