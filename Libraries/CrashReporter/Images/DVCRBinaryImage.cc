/*
 * Turns each loader event into a slot in the crash-time table, written inside the callback, and a
 * text record, written later on the binary-images queue. The added callback reads the ELF header
 * while it is mapped and keeps the details, and the removed callback works from that copy.
 * DVCRBinaryImageInit relies on the queue running its blocks in order: open the file, write the
 * records that registration queues, close it. Later records open and close the file for
 * themselves. The lookups by UUID or path ask the loader for its current images and do not use the
 * table.
 */
#include "Libraries/CrashReporter/Images/DVCRBinaryImage.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/Images/DVCRElf.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Device.h"

namespace {


// The images the callbacks have added and not yet removed, with their
// details: a removal told after the unmap can no longer read the image.
// Touched only in the loader's callbacks, which run one at a time.
struct LiveImage {
  // As read when the image was added, so a removal retires the slot under the same base.
  DVCRBinaryImageDetails details;
  std::string path;
};
// The map is never deleted, so a callback that comes during static destruction at exit still finds
// it.
std::map<uintptr_t, LiveImage>& liveImages() {
  static auto* images = new std::map<uintptr_t, LiveImage>;
  return *images;
}

// The block runs after the callback has returned, so it owns a copy of the path. `hasPath` keeps a
// null path apart from an empty one. Without a queue the record is dropped, though the slot table
// is still updated.
void queueRecord(bool added, const DVCRBinaryImageDetails& details, const char* path) {
  auto queue = dvcrContext.binaryImagesQueue;
  if (queue == nullptr) return;
  std::string pathCopy = path != nullptr ? path : "";
  bool hasPath = path != nullptr;
  queue->async([added, details, pathCopy = std::move(pathCopy), hasPath] {
    DVCRBinaryImageRecordSlice(added, details, hasPath ? pathCopy.c_str() : nullptr);
  });
}

// The first free or retired slot (DVCRBinaryImageSlot.h).
bool takeSlot(DVCRBinaryImageSlot* table, const DVCRBinaryImageDetails& details) {
  // The load and the publish are separate steps, so two callers at once could take the same slot;
  // this counts on callbacks running one at a time. With bases {A, retired, B, 0} the image goes
  // into index 1.
  for (size_t i = 0; i < kDVCRBinaryImageSlotCount; ++i) {
    const uint64_t base = __atomic_load_n(&table[i].baseAddress, __ATOMIC_ACQUIRE);
    if (base != 0 && base != kDVCRBinaryImageRetiredBase) continue;
    DVCRBinaryImageSlotPublish(&table[i], details.node);
    return true;
  }
  return false;
}

// The live slot of this base only (base and non-zero size).
bool clearSlot(DVCRBinaryImageSlot* table, const DVCRBinaryImageDetails& details) {
  const uint64_t base = details.node.baseAddress;
  for (size_t i = 0; i < kDVCRBinaryImageSlotCount; ++i) {
    DVCRBinaryImageSlot& node = table[i];
    const uint64_t nodeBase = __atomic_load_n(&node.baseAddress, __ATOMIC_ACQUIRE);
    // Slots are taken from the front, so nothing lies beyond the first base of 0. A retired slot
    // carries a different mark and does not stop the scan.
    if (nodeBase == 0) break;
    if (nodeBase != base || __atomic_load_n(&node.size, __ATOMIC_ACQUIRE) == 0) continue;
    DVCRBinaryImageSlotRetire(&node);
    return true;
  }
  return false;
}

// A missing key and a value that is not a string both give an empty string.
std::string infoString(const ns::Bundle& bundle, const char* key) {
  const ns::Value* value = bundle.objectForInfoDictionaryKey(key);
  return value != nullptr && value->isString() ? *value->asString() : std::string();
}

// A framework of the app's own (not the system's) names its bundle's
// identifier and versions; empty ones are left out.
void writeBundleInfo(DVCRFile* file, std::string_view path) {
  if (path.starts_with("/System") || path.find(".framework") == std::string_view::npos) return;
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return;
  // The bundle is the directory holding the binary: "/opt/app/Foo.framework/Foo" gives
  // "/opt/app/Foo.framework".
  auto bundle = ns::Bundle::bundleWithPath(std::string(path.substr(0, slash)));
  if (bundle == nullptr) return;
  DVCRFileWriteHashEntryNSString(file, "bundle_id", bundle->bundleIdentifier().value_or(""));
  DVCRFileWriteHashEntryNSString(file, "build_version", infoString(*bundle, ns::Bundle::kVersionKey));
  DVCRFileWriteHashEntryNSString(file, "display_version", infoString(*bundle, ns::Bundle::kShortVersionStringKey));
}

void writeRecord(DVCRFile* file, bool added, const DVCRBinaryImageDetails& details, const char* path) {
  DVCRFileWriteSectionStart(file, added ? "load" : "unload");
  DVCRFileWriteHashStart(file);
  DVCRFileWriteHashEntryString(file, "path", path);
  // The null test must come first, since a string_view cannot be built from a null pointer. Unload
  // records carry no bundle entries.
  if (added && path != nullptr) writeBundleInfo(file, path);
  DVCRBinaryImageRecordDetails(file, details);
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
  // One write(2) per record: a reader (or a crash) meets only whole lines.
  DVCRFileFlushWriteBuffer(file);
}

// Uses the context's one file and one write buffer, so two record writers must not run at the same
// time.
bool openRecordFile(DVCRWritableContext* writable, const char* path) {
  return DVCRFileInitWithPathModeBuffer(&writable->binaryImage.file, path, true, writable->binaryImage.writeBuffer);
}

}  // namespace

void DVCRBinaryImageInit() {
  DVCRWritableContext* writable = DVCRContextWritable();
  DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  if (writable == nullptr || readonly == nullptr) {
    DVCRSDKLogWarn("Error: Writable context is NULL\n");
    return;
  }
  // Unregistering first keeps a repeated init from receiving each event twice and from having the
  // map changed while it is cleared.
  loader::unregisterCallback(DVCRBinaryImageAddedCallback);
  loader::unregisterCallback(DVCRBinaryImageRemovedCallback);
  // The map and the table are emptied together, since a removal needs the entry of one to find the
  // slot of the other. Registration below fills both again.
  liveImages().clear();
  writable->binaryImage.file = DVCRFile{};
  memset(DVCRBinaryImageSlots(), 0, sizeof(DVCRBinaryImageSlot) * kDVCRBinaryImageSlotCount);
  auto queue = dvcrContext.binaryImagesQueue;
  const char* path = readonly->binaryImagePath;
  if (queue != nullptr) {
    // The block captures the bare path pointer, so the read-only context's string must outlive it.
    queue->async([writable, path] {
      // A file that does not exist yet is the normal first run and is not worth a warning.
      if (unlink(path) != 0 && errno != ENOENT) DVCRSDKLogWarn("Unable to reset the binary image log file %s\n", path);
      if (!openRecordFile(writable, path))
        DVCRSDKLogWarn("Error: Unable to open the binary image log file during init\n");
    });
  }
  // Removals are registered first, so an image unloaded right after it was added is not missed. A
  // removal that comes before any add finds no live entry and does nothing.
  loader::registerRemovedCallback(DVCRBinaryImageRemovedCallback);
  loader::registerAddedCallback(DVCRBinaryImageAddedCallback);
  // Queued behind the load records that registration produced, so that whole batch shares one open
  // file.
  if (queue != nullptr) queue->async([writable] { DVCRFileClose(&writable->binaryImage.file); });
}

// The details are zeroed first: after false they are empty, and after true a part the image lacks,
// such as a build id or unwind header, reads as zero or "".
bool DVCRBinaryImageFillInImageDetails(const loader::Image& image, DVCRBinaryImageDetails* details) {
  *details = DVCRBinaryImageDetails{};
  DVCRElfImage elf;
  if (!DVCRElfImageFromLoadedHeader(image.header, static_cast<uintptr_t>(image.slide), &elf)) return false;
  uint8_t uuid[16];
  if (DVCRElfImageGetUUID(elf, uuid)) {
    std::string hex = DVCRMachONormalizeUUID(uuid);
    // At most 32 characters are copied, so the last of the 33 bytes keeps the zero set above and
    // ends the string.
    memcpy(details->uuidString, hex.c_str(), std::min(hex.size(), sizeof details->uuidString - 1));
  }
  details->encrypted = DVCRElfImageGetEncrypted(elf);
  details->minSDK = DVCRElfImageGetMinimumOSVersion(elf);
  details->builtSDK = DVCRElfImageGetSDKVersion(elf);
  details->node.baseAddress = reinterpret_cast<uintptr_t>(image.header);
  if (auto text = DVCRElfImageGetTextExtent(elf)) details->node.size = text->size;
  if (auto ehFrame = DVCRElfImageGetEHFrameAddress(elf)) details->node.ehFrame = *ehFrame;
  if (auto section = DVCRElfImageGetEHFrameSection(elf)) {
    details->node.ehFrameSection = section->start;
    details->node.ehFrameSectionSize = section->size;
  }
  details->slice.startAddress = image.header;
  details->slice.cputype = kDVCRMachOCPUTypeX86_64;
  details->vmaddrSlide = image.slide;
  return true;
}

// The callbacks ignore the result, so when the table is full the load record is still written
// although crash-time lookups will not find the image.
bool DVCRBinaryImageStoreNode(bool added, const DVCRBinaryImageDetails& details) {
  if (DVCRContextWritable() == nullptr) {
    DVCRSDKLogWarn("Error: Writable context is NULL\n");
    return false;
  }
  DVCRBinaryImageSlot* table = DVCRBinaryImageSlots();
  bool stored = added ? takeSlot(table, details) : clearSlot(table, details);
  if (!stored)
    DVCRSDKLogWarn("Error: Unable to track a %s node %p\n", added ? "loaded" : "unloaded",
                   reinterpret_cast<void*>(details.node.baseAddress));
  return stored;
}

// The slot is filled before the record is queued, so a crash can find the image even while the
// queue is behind. A second add at the same base replaces the map entry.
void DVCRBinaryImageAddedCallback(const loader::Image& image) {
  DVCRBinaryImageDetails details;
  if (!DVCRBinaryImageFillInImageDetails(image, &details)) return;
  DVCRBinaryImageStoreNode(true, details);
  liveImages()[details.node.baseAddress] = LiveImage{details, image.path != nullptr ? image.path : ""};
  queueRecord(true, details, image.path);
}

void DVCRBinaryImageRemovedCallback(const loader::Image& image) {
  // The header serves only as a key here and is not dereferenced, as it may already be unmapped.
  auto live = liveImages().find(reinterpret_cast<uintptr_t>(image.header));
  if (live == liveImages().end()) return;  // never added (no sound header)
  // Copied out because erasing the entry destroys the original.
  DVCRBinaryImageDetails details = live->second.details;
  liveImages().erase(live);
  DVCRBinaryImageStoreNode(false, details);
  queueRecord(false, details, image.path);
}

// `didOpen` tells the caller whether the close is its duty. True with `didOpen` false means that
// someone else, such as the init batch, holds the file open.
bool DVCRBinaryImageOpenIfNeeded(bool* didOpen) {
  *didOpen = false;
  DVCRWritableContext* writable = DVCRContextWritable();
  DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  if (writable == nullptr || readonly == nullptr) return false;
  if (DVCRFileIsOpen(&writable->binaryImage.file)) return true;
  if (!openRecordFile(writable, readonly->binaryImagePath)) {
    DVCRSDKLogWarn("Error: unable to open binary image log file\n");
    return false;
  }
  *didOpen = true;
  return true;
}

void DVCRBinaryImageRecordSlice(bool added, const DVCRBinaryImageDetails& details, const char* path) {
  bool didOpen = false;
  if (!DVCRBinaryImageOpenIfNeeded(&didOpen)) return;
  DVCRFile* file = &DVCRContextWritable()->binaryImage.file;
  writeRecord(file, added, details, path);
  // Closing a file that was already open would cut the init batch short and make each later record
  // reopen it.
  if (didOpen) DVCRFileClose(file);
}

bool DVCRBinaryImageFindImageForUUID(const char* uuidString, DVCRBinaryImageDetails* details) {
  if (uuidString == nullptr || details == nullptr) {
    DVCRSDKLogWarn("null input\n");
    return false;
  }
  if (uuidString[0] == '\0') return false;
  for (const auto& image : loader::loadedImages()) {
    DVCRBinaryImageDetails candidate;
    if (!DVCRBinaryImageFillInImageDetails({image.header, image.slide, image.path.c_str()}, &candidate)) continue;
    // The 33 characters take in the candidate's NUL, so the whole string has to match: "ab" does
    // not find "ab12...", since its NUL meets the '1'.
    if (strncmp(candidate.uuidString, uuidString, sizeof candidate.uuidString) == 0) {
      *details = candidate;
      return true;
    }
  }
  return false;
}

bool DVCRBinaryImageFindImageForPath(const char* path, DVCRBinaryImageDetails* details) {
  if (path == nullptr || path[0] == '\0' || details == nullptr) return false;
  for (const auto& image : loader::loadedImages()) {
    // Comparing paths first avoids reading the headers of images that cannot match. `details` is
    // written only on a match.
    if (image.path != path) continue;
    DVCRBinaryImageDetails candidate;
    if (!DVCRBinaryImageFillInImageDetails({image.header, image.slide, image.path.c_str()}, &candidate)) continue;
    if (candidate.uuidString[0] != '\0') continue;
    *details = candidate;
    return true;
  }
  return false;
}

// Writes entries only, so the caller must have opened the hash and must close it.
void DVCRBinaryImageRecordDetails(DVCRFile* file, const DVCRBinaryImageDetails& details) {
  if (file == nullptr || !DVCRFileIsOpen(file)) {
    DVCRSDKLogWarn("Error: file is invalid\n");
    return;
  }
  DVCRFileWriteHashEntryString(file, "uuid", details.uuidString);
  DVCRFileWriteHashEntryUint64(file, "base", details.node.baseAddress);
  DVCRFileWriteHashEntryUint64(file, "size", details.node.size);
}

bool DVCRBinaryImageRecordMainExecutable(DVCRFile* file) {
  loader::LoadedImage executable = loader::mainExecutable();
  DVCRBinaryImageDetails details;
  DVCRElfImage elf;
  // Both parses come before the section is started, so a failure leaves nothing half-written in
  // the file. The second one supplies the architecture name, which the details do not hold.
  if (!DVCRBinaryImageFillInImageDetails({executable.header, executable.slide, executable.path.c_str()}, &details) ||
      !DVCRElfImageFromLoadedHeader(executable.header, static_cast<uintptr_t>(executable.slide), &elf))
    return false;
  // The device's fact stands for the executable's encryption: ELF has none.
  details.encrypted = ns::Device::current().facts().executableEncrypted;
  auto minimum = DVCRMachOFormatVersion(&details.minSDK);
  auto built = DVCRMachOFormatVersion(&details.builtSDK);
  DVCRFileWriteSectionStart(file, "executable");
  DVCRFileWriteHashStart(file);
  DVCRFileWriteHashEntryString(file, "architecture", DVCRElfImageGetArchitectureName(elf));
  DVCRBinaryImageRecordDetails(file, details);
  DVCRFileWriteHashEntryBoolean(file, "encrypted", details.encrypted);
  // A version that could not be formatted is passed as null, so the key is still written.
  DVCRFileWriteHashEntryString(file, "minimum_sdk_version", minimum ? minimum->c_str() : nullptr);
  DVCRFileWriteHashEntryString(file, "built_sdk_version", built ? built->c_str() : nullptr);
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
  return true;
}
