/*
 * Creates zip archives through minizip and forwards extraction, inspection, name and date calls to
 * the classes that do them. An object writes by one of two routes: open() starts a new archive in
 * created_, openForAppending() adds to an existing one through zip_, and nextEntry() hands the
 * write methods whichever is active. A write method opens, fills and closes one entry before it
 * returns; close() then completes the archive. The static createZipFileAtPath() forms run that
 * whole sequence. prepareData() uses no member state, so data can be deflated on several threads
 * while one thread stores the results with writePreparedData().
 */
#include "Libraries/Archive/VLZipArchive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "Libraries/Archive/VLZipDates.h"
#include "Libraries/Archive/VLZipEndRecords.h"
#include "Libraries/Archive/VLZipEntryNames.h"
#include "Libraries/Archive/VLZipEntryWriter.h"
#include "Libraries/Archive/VLZipInspection.h"
#include "Libraries/Archive/VLZipLog.h"
#include "Libraries/Archive/VLZipSpilledDirectory.h"
#include "Libraries/Archive/VLZipStdioFiles.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr size_t kWriteBufferSize = 16384;
// The high byte of "version made by" names the host system, which tells a reader how to take the
// external attributes: 0x13 (19) is OS X, 0x03 is Unix.
constexpr unsigned long kVersionMadeByOSX = 0x1300;
constexpr unsigned long kVersionMadeByUnix = 0x0300;
// Bit 11 of the general purpose flag: the entry name is UTF-8.
constexpr unsigned long kUtf8NameFlag = 0x0800;

std::string lastPathComponent(const std::string& path) {
  std::filesystem::path p(path);
  // A trailing slash leaves no filename: "/a/photos/" is first cut to "/a/photos", so that both
  // spellings give "photos".
  if (!p.has_filename()) p = p.parent_path();
  return p.filename().string();
}

bool isSymbolicLink(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, where stat would report its target. A path that cannot be
  // examined counts as no link.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether a directory (links followed) holds nothing.
bool isEmptyDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  // A directory that cannot be opened is not reported as empty, so no folder entry is written for
  // it.
  if (!dir) return false;
  bool empty = true;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

bool samePath(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  auto ca = std::filesystem::weakly_canonical(a, ec1);
  auto cb = std::filesystem::weakly_canonical(b, ec2);
  // When either path cannot be resolved on disk, both are compared as text after normalizing, so
  // "a/./b" still equals "a/b" but links are no longer seen through.
  if (ec1 || ec2) return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
  return ca == cb;
}

// CRC-32 of a file's contents; traditional encryption needs it before the data.
std::optional<unsigned long> fileCrc(FILE* file) {
  std::vector<unsigned char> buffer(kWriteBufferSize);
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
  // fread returns 0 at the end and on an error alike; a checksum over half a file must not be
  // taken for the whole.
  if (std::ferror(file)) return std::nullopt;
  // The caller copies from the same FILE next and has to start at the first byte again.
  std::rewind(file);
  return crc;
}

unsigned long dataCrc(const void* bytes, size_t size) {
  return crc32(crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(bytes), static_cast<uInt>(size));
}

bool hasPassword(const VLZipArchive::Password& password) { return password.has_value(); }

// Whether an entry of `size` bytes is written with zip64 sizes. minizip puts
// the zip64 extra field into the local header only, and a reader that turns
// UTF-8 names into its locale's charset only where a header has extra fields
// (unzip under the C locale) then sees two names for one entry. So entries
// carry it only when they may pass 4 GiB (deflate can grow data slightly);
// one that outgrows the guess fails to close instead of being cut.
int zip64For(uint64_t size) {
  // 16 MiB below 4 GiB, the room left for deflate's growth: a size of 0xFEFFFFFF gives 0,
  // 0xFF000000 gives 1.
  constexpr uint64_t kZip64Threshold = 0xFF000000;
  return size >= kZip64Threshold ? 1 : 0;
}

uint64_t fileSize(FILE* file) {
  struct stat st {};
  // An unknown size becomes the largest one, so zip64For() chooses zip64 for it.
  return ::fstat(::fileno(file), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

}  // namespace

// ---- Extraction

bool VLZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination) {
  // The shorter forms fill in defaults and end in the one full form. The two flags are
  // preserveAttributes and then overwrite, both on here; 0 is the nesting level of an outermost
  // archive.
  return unzipFileAtPath(path, destination, true, true, 0, std::nullopt, nullptr, nullptr, {}, {});
}

bool VLZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination,
                                   VLZipArchiveDelegate* delegate) {
  return unzipFileAtPath(path, destination, true, true, 0, std::nullopt, nullptr, delegate, {}, {});
}

bool VLZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination, bool overwrite,
                                   const Password& password, ns::Error* error) {
  // The caller's overwrite is the second flag; the first one, preserveAttributes, stays on.
  // Swapping the two would still compile.
  return unzipFileAtPath(path, destination, true, overwrite, 0, password, error, nullptr, {}, {});
}

bool VLZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination, bool overwrite,
                                   const Password& password, ns::Error* error, VLZipArchiveDelegate* delegate) {
  return unzipFileAtPath(path, destination, true, overwrite, 0, password, error, delegate, {}, {});
}

bool VLZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination, bool overwrite,
                                   const Password& password, const ProgressHandler& progressHandler,
                                   const CompletionHandler& completionHandler) {
  // These forms have no error parameter, so a null pointer goes down in its place, and likewise
  // for the delegate.
  return unzipFileAtPath(path, destination, true, overwrite, 0, password, nullptr, nullptr, progressHandler,
                         completionHandler);
}

bool VLZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination,
                                   const ProgressHandler& progressHandler,
                                   const CompletionHandler& completionHandler) {
  return unzipFileAtPath(path, destination, true, true, 0, std::nullopt, nullptr, nullptr, progressHandler,
                         completionHandler);
}

bool VLZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination, bool preserveAttributes,
                                   bool overwrite, const Password& password, ns::Error* error,
                                   VLZipArchiveDelegate* delegate) {
  return unzipFileAtPath(path, destination, preserveAttributes, overwrite, 0, password, error, delegate, {}, {});
}

bool VLZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination, bool preserveAttributes,
                                   bool overwrite, const Password& password, ns::Error* error,
                                   VLZipArchiveDelegate* delegate, const ProgressHandler& progressHandler,
                                   const CompletionHandler& completionHandler) {
  return unzipFileAtPath(path, destination, preserveAttributes, overwrite, 0, password, error, delegate,
                         progressHandler, completionHandler);
}

bool VLZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination, bool preserveAttributes,
                                   bool overwrite, long nestedZipLevel, const Password& password, ns::Error* error,
                                   VLZipArchiveDelegate* delegate, const ProgressHandler& progressHandler,
                                   const CompletionHandler& completionHandler) {
  // All the overloads above arrive here; the extraction itself is done by VLZipExtraction.
  return VLZipExtraction::run(path, destination, preserveAttributes, overwrite, nestedZipLevel, password, error,
                              delegate, progressHandler, completionHandler);
}

// ---- Inspection, names and dates

bool VLZipArchive::isFilePasswordProtectedAtPath(const std::string& path) {
  return VLZipInspection::isFilePasswordProtectedAtPath(path);
}

bool VLZipArchive::isPasswordValidForArchiveAtPath(const std::string& path, const Password& password,
                                                   ns::Error* error) {
  return VLZipInspection::isPasswordValidForArchiveAtPath(path, password, error);
}

uint64_t VLZipArchive::payloadSizeForArchiveAtPath(const std::string& path, ns::Error* error) {
  return VLZipInspection::payloadSizeForArchiveAtPath(path, error);
}

std::string VLZipArchive::filenameStringWithCString(const char* bytes, uint16_t versionMadeBy,
                                                    uint16_t generalPurposeFlag, size_t size) {
  // The size comes last in this signature but second in decode().
  return VLZipEntryNames::decode(bytes, size, versionMadeBy, generalPurposeFlag);
}

ns::Date VLZipArchive::dateWithMSDOSFormat(uint32_t dosDate) { return VLZipDates::dateWithMSDOSFormat(dosDate); }

const ns::Calendar& VLZipArchive::gregorian() { return VLZipDates::gregorian(); }

std::string VLZipArchive::sanitizedPath(const std::string& path) { return VLZipEntryNames::sanitizedPath(path); }

std::string VLZipArchive::hexString(const ns::Data& data) { return VLZipEntryNames::hexString(data); }

std::string VLZipArchive::base64RFC4648(const ns::Data& data) { return VLZipEntryNames::base64RFC4648(data); }

// ---- Creation in one call

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::vector<std::string>& filesAtPaths) {
  return createZipFileAtPath(path, filesAtPaths, Password());
}

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::vector<std::string>& filesAtPaths,
                                       const Password& password) {
  // The empty handler is spelled out by type because a bare {} would also fit the bool
  // keepSymlinks form, and that form calls back here when the flag is false.
  return createZipFileAtPath(path, filesAtPaths, password, CreationProgressHandler());
}

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::vector<std::string>& filesAtPaths,
                                       const Password& password, const CreationProgressHandler& progressHandler) {
  VLZipArchive zip(path);
  if (!zip.open()) return false;
  bool success = true;
  unsigned long written = 0;
  for (const auto& file : filesAtPaths) {
    // &= does not short-circuit, so a failed file does not stop the rest. With three files of
    // which the second cannot be opened, the first and third are still written, the handler sees
    // 1, 2 and 3 of 3, and the result is false.
    success &= zip.writeFile(file, password);
    ++written;
    if (progressHandler) progressHandler(written, filesAtPaths.size());
  }
  // Closed after failures too, so that the entries that did succeed end up in a completed archive.
  success &= zip.close();
  return success;
}

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::vector<std::string>& filesAtPaths,
                                       const Password& password, bool keepSymlinks) {
  if (!keepSymlinks) return createZipFileAtPath(path, filesAtPaths, password);
  VLZipArchive zip(path);
  if (!zip.open()) return false;
  bool success = true;
  for (const auto& file : filesAtPaths) {
    if (isSymbolicLink(file)) {
      // The entry is named after the link, not after what it points to.
      success &= zip.writeSymlinkFileAtPath(file, lastPathComponent(file), -1, password, true);
    } else {
      success &= zip.writeFile(file, password);
    }
  }
  success &= zip.close();
  return success;
}

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::string& contentsOfDirectory) {
  return createZipFileAtPath(path, contentsOfDirectory, Password());
}

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::string& contentsOfDirectory,
                                       const Password& password) {
  return createZipFileAtPath(path, contentsOfDirectory, false, password);
}

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::string& contentsOfDirectory,
                                       bool keepParentDirectory) {
  return createZipFileAtPath(path, contentsOfDirectory, keepParentDirectory, Password());
}

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::string& contentsOfDirectory,
                                       bool keepParentDirectory, const Password& password) {
  return createZipFileAtPath(path, contentsOfDirectory, keepParentDirectory, password, CreationProgressHandler());
}

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::string& contentsOfDirectory,
                                       bool keepParentDirectory, const Password& password,
                                       const CreationProgressHandler& progressHandler) {
  // -1 asks zlib for its default compression level.
  return createZipFileAtPath(path, contentsOfDirectory, keepParentDirectory, -1, password, true, progressHandler);
}

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::string& contentsOfDirectory,
                                       bool keepParentDirectory, int compressionLevel, const Password& password,
                                       bool aes, const CreationProgressHandler& progressHandler) {
  return createZipFileAtPath(path, contentsOfDirectory, keepParentDirectory, compressionLevel, password, aes,
                             progressHandler, false);
}

bool VLZipArchive::createZipFileAtPath(const std::string& path, const std::string& contentsOfDirectory,
                                       bool keepParentDirectory, int compressionLevel, const Password& password,
                                       bool aes, const CreationProgressHandler& progressHandler, bool keepSymlinks) {
  VLZipArchive zip(path);
  if (!zip.open()) return false;
  // A directory that cannot be listed is not an empty one.
  auto listed = ns::FileManager::defaultManager().subpathsOfDirectory(contentsOfDirectory);
  if (!listed) {
    // Closed explicitly so that the archive just opened is finished here and not left to the
    // destructor.
    zip.close();
    return false;
  }
  std::vector<std::string> items = std::move(*listed);
  // The empty string stands for the directory itself. For an empty "photos" it gives the single
  // entry "photos/"; without the parent name, an empty directory gives an archive with no entries.
  if (keepParentDirectory && items.empty()) items.push_back("");
  const unsigned long total = items.size();
  const std::string parentName = lastPathComponent(contentsOfDirectory);

  bool success = true;
  unsigned long handled = 0;
  for (const auto& relative : items) {
    const std::string full = relative.empty() ? contentsOfDirectory : contentsOfDirectory + "/" + relative;
    // Reading the archive while writing it would never end.
    if (samePath(full, path)) {
      VLZipLog::log("the archive path and the file path: " + full + " are the same, which is forbidden.");
      // Skipped before the count below: with five items of which one is the archive, the last
      // progress report is 4 of 5. The skip does not make the result false.
      continue;
    }
    std::string entryName = relative;
    // With the parent kept, "a/b.txt" under "photos" becomes "photos/a/b.txt".
    if (keepParentDirectory) entryName = relative.empty() ? parentName : parentName + "/" + relative;

    bool isDirectory = false;
    // Tested before the directory check, so that a link to a directory is stored as a link and not
    // handled as the directory it leads to.
    if (keepSymlinks && isSymbolicLink(full)) {
      success &= zip.writeSymlinkFileAtPath(full, entryName, compressionLevel, password, aes);
    } else if (ns::FileManager::defaultManager().fileExists(full, &isDirectory) && isDirectory) {
      // A directory with contents gets no entry of its own: the names of the entries below it
      // already carry its path.
      if (isEmptyDirectory(full)) success &= zip.writeFolderAtPath(full, entryName, password);
    } else {
      // Paths that do not exist, such as a file deleted since the listing, also come here and fail
      // on opening, which makes the whole result false.
      success &= zip.writeFileAtPath(full, entryName, compressionLevel, password, aes);
    }
    ++handled;
    if (progressHandler) progressHandler(handled, total);
  }
  success &= zip.close();
  return success;
}

// ---- Creation entry by entry

VLZipArchive::VLZipArchive(std::string path) : path_(std::move(path)) {}

// Finishes an archive that was left open. The outcome is dropped here, so a caller that must know
// whether the archive is complete has to call close() first; after that both members are null and
// nothing is left to do.
VLZipArchive::~VLZipArchive() {
  if (created_) created_->finish();
  if (zip_) zipClose(zip_, nullptr);
}

bool VLZipArchive::open() {
  // One object has one archive open at a time. A second open fails and leaves the first archive as
  // it was; after close() the object can be opened again.
  if (zip_ || created_) return false;
  created_ = VLZipSpilledDirectory::create(path_);
  return created_ != nullptr;
}

bool VLZipArchive::openForAppending() {
  if (zip_ || created_) return false;
  zlib_filefunc64_def functions = VLZipStdioFileFunctions();
  // ADDINZIP makes minizip read the existing central directory and put new entries after the old
  // ones, where open() starts a new archive.
  zip_ = zipOpen2_64(path_.c_str(), APPEND_STATUS_ADDINZIP, nullptr, &functions);
  return zip_ != nullptr;
}

bool VLZipArchive::close() {
  if (created_) {
    const bool finished = created_->finish();
    // Released even when finishing failed, so a second close() returns false instead of finishing
    // twice.
    created_.reset();
    return finished;
  }
  if (!zip_) return false;
  // Has to come before the end records are handled: that step works on the file by its path and
  // needs what minizip still had to write.
  int ret = zipClose(zip_, nullptr);
  // zipClose frees the handle even when it reports an error, so it must not be used or closed
  // again.
  zip_ = nullptr;
  // minizip writes the entries it read back and the new ones under the
  // classic end record only.
  return ret == ZIP_OK && VLZipEndRecords::addZip64WhereNeeded(path_);
}

// Null when no archive is open. It is asked again for each entry rather than kept, because
// created_ decides which handle the next entry goes to.
zipFile VLZipArchive::nextEntry() { return created_ ? created_->nextEntry() : zip_; }

void VLZipArchive::zipInfoSetDate(zip_fileinfo* info, ns::Date date) { info->tmz_date = VLZipDates::tmZipFromDate(date); }

void VLZipArchive::zipInfoSetAttributesOfItemAtPath(zip_fileinfo* info, const std::string& path) {
  auto attributes = ns::FileManager::defaultManager().attributesOfItem(path);
  // Without attributes the info keeps its zeroed date and mode, and the entry is still written.
  if (!attributes) return;
  zipInfoSetDate(info, attributes->modificationDate);
  auto permissions = static_cast<int16_t>(attributes->posixPermissions);
  // Unix readers take the file mode from the upper 16 bits. Permissions 0644 become 0100644
  // (regular file), which is 0x81A4, and end up as 0x81A40000.
  info->external_fa = static_cast<uLong>(static_cast<uint32_t>(0100000 + permissions) << 16);
}

bool VLZipArchive::writeFile(const std::string& path, const Password& password) {
  return writeFileAtPath(path, std::nullopt, password);
}

bool VLZipArchive::writeFileAtPath(const std::string& path, const std::optional<std::string>& fileName,
                                   const Password& password) {
  return writeFileAtPath(path, fileName, -1, password, true);
}

bool VLZipArchive::writeFileAtPath(const std::string& path, const std::optional<std::string>& fileName,
                                   int compressionLevel, const Password& password, bool /*aes: traditional here*/) {
  // Only a regular file is read: a pipe would hold the archive forever,
  // waiting for a writer, so it is left out (logged) as unreadable.
  const int fd = ns::openRegularFile(path);
  if (fd < 0) {
    // errno must be read before any other call can change it.
    if (errno == ns::kNotRegularFileErrno) VLZipLog::log("not a regular file, left out: " + path);
    return false;
  }
  // From here on the FILE owns the descriptor and each return closes both. If fdopen fails nothing
  // owns it, hence the close by hand below.
  std::unique_ptr<FILE, int (*)(FILE*)> input(::fdopen(fd, "r"), std::fclose);
  if (!input) {
    ::close(fd);
    return false;
  }
  const std::string name = fileName ? *fileName : lastPathComponent(path);
  zip_fileinfo info{};
  zipInfoSetAttributesOfItemAtPath(&info, path);

  // The checksum starts as 0 and is filled in below when there is a password; without one the file
  // is read a single time.
  VLZipEntryWriter::Options options{compressionLevel, password, 0, kVersionMadeByOSX, kUtf8NameFlag,
                                    zip64For(fileSize(input.get()))};
  if (hasPassword(password)) {
    // A file with a password is read twice, first for its checksum and then for its data. Doing
    // this before an entry is opened means that a read error here adds nothing to the archive.
    auto computed = fileCrc(input.get());
    if (!computed) return false;
    options.crc = *computed;
  }
  VLZipEntryWriter entry(nextEntry());
  if (!entry.open(name, info, options)) return false;

  // A read or write error leaves a damaged entry: the write fails.
  bool success = true;
  std::vector<char> buffer(kWriteBufferSize);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), input.get())) > 0) {
    if (!entry.write(buffer.data(), n)) {
      success = false;
      break;
    }
  }
  // The loop ends the same way at the end of the file and on a read error; this tells them apart.
  if (std::ferror(input.get())) success = false;
  // Closed after a failure as well, since the archive must have no entry open when the next one
  // starts.
  if (!entry.close()) success = false;
  return success;
}

bool VLZipArchive::writeFolderAtPath(const std::string& path, const std::string& folderName,
                                     const Password& password) {
  zip_fileinfo info{};
  zipInfoSetAttributesOfItemAtPath(&info, path);
  VLZipEntryWriter entry(nextEntry());
  // The trailing slash is what marks an entry as a folder. It has no contents, so it is stored at
  // level 0 with the checksum of zero bytes.
  if (!entry.open(folderName + "/", info, {0, password, dataCrc(nullptr, 0), kVersionMadeByOSX, kUtf8NameFlag, 0}))
    return false;
  bool success = entry.write("", 0);
  // close() stands first so that it runs whatever the write returned; the other order would leave
  // the entry open after a failed write.
  return entry.close() && success;
}

bool VLZipArchive::writeSymlinkFileAtPath(const std::string& path, const std::optional<std::string>& fileName,
                                          int compressionLevel, const Password& password, bool /*aes*/) {
  char target[1024];
  // readlink adds no terminating zero, so the target is used by length throughout. With this
  // buffer 1023 bytes are the longest target accepted.
  ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  // A target that fills the buffer may have been cut short.
  if (length < 0 || static_cast<size_t>(length) >= sizeof target) {
    VLZipLog::log("Failed to read sylink");
    return false;
  }
  const std::string name = fileName ? *fileName : lastPathComponent(path);
  zip_fileinfo info{};
  zipInfoSetAttributesOfItemAtPath(&info, path);

  struct stat st {};
  // Replaces the mode set above, which marks a regular file, with the link's own, so that an
  // unpacker can recreate a link. A writable link of mode 0120777 gives 0xA1FF0000. If lstat
  // fails, the earlier value stays.
  if (::lstat(path.c_str(), &st) == 0) {
    // MS-DOS attributes in the low bits: read-only, directory.
    uint32_t dos = 0;
    // Read-only means that nobody, neither owner, group nor others, has a write bit.
    if (!(st.st_mode & 0222)) dos |= 0x01;
    if (S_ISDIR(st.st_mode)) dos |= 0x10;
    info.external_fa = dos | (static_cast<uint32_t>(st.st_mode) << 16);
  }
  VLZipEntryWriter entry(nextEntry());
  // The contents of a link entry are the path it points to. The host is Unix here, matching the
  // mode in the upper half of the attributes.
  if (!entry.open(name, info,
                  {compressionLevel, password, dataCrc(target, static_cast<size_t>(length)), kVersionMadeByUnix, 0, 0}))
    return false;
  bool success = entry.write(target, static_cast<size_t>(length));
  return entry.close() && success;
}

bool VLZipArchive::writeData(const ns::Data& data, const std::string& filename, int compressionLevel,
                             const Password& password, bool /*aes*/) {
  zipFile zip = nextEntry();
  // Checked first, so that calling this without an open archive is a plain failure.
  if (!zip) return false;
  zip_fileinfo info{};
  // Data in memory has no file to take attributes from: the entry gets the current time, and its
  // external attributes stay 0.
  zipInfoSetDate(&info, ns::Date::now());
  VLZipEntryWriter entry(zip);
  if (!entry.open(filename, info,
                  {compressionLevel, password, dataCrc(data.data(), data.size()), kVersionMadeByOSX, kUtf8NameFlag,
                   zip64For(data.size())}))
    return false;
  bool success = entry.write(data.data(), data.size());
  return entry.close() && success;
}

bool VLZipArchive::writeData(const ns::Data& data, const std::string& filename, const Password& password) {
  return writeData(data, filename, -1, password, true);
}

zip_fileinfo VLZipArchive::infoFor(const EntryAttributes& attributes) {
  // Entries written together mostly share their second: the calendar is
  // asked once per second, not once per entry.
  const auto second = static_cast<int64_t>(std::floor(attributes.date.timeIntervalSinceReferenceDate()));
  // The second is rounded down, not toward zero, so that -0.5 and 0.5 fall into different seconds
  // (-1 and 0). The cached date is an unguarded member: two threads must not write through one
  // object at the same time.
  if (lastSecond_ != second) {
    lastDate_ = VLZipDates::tmZipFromDate(attributes.date);
    lastSecond_ = second;
  }
  zip_fileinfo info{};
  info.tmz_date = lastDate_;
  // The mask drops file type bits the caller may have left in: 0100755 becomes 0755, and adding
  // 0100000 gives 0100755 again. Unmasked, the type would be added twice and run past 16 bits.
  auto permissions = static_cast<int16_t>(attributes.posixPermissions & 07777);
  info.external_fa = static_cast<uLong>(static_cast<uint32_t>(0100000 + permissions) << 16);
  return info;
}

bool VLZipArchive::writeData(const ns::Data& data, const std::string& filename, const EntryAttributes& attributes,
                             int compressionLevel) {
  zipFile zip = nextEntry();
  if (!zip) return false;
  const zip_fileinfo info = infoFor(attributes);
  // Data beyond the deflater's limit is streamed through minizip, which then does the compressing
  // and the checksum itself.
  if (data.size() > VLZipDeflater::kMaximumSize) {
    VLZipEntryWriter entry(zip);
    if (!entry.open(filename, info, {compressionLevel, std::nullopt, 0, kVersionMadeByOSX, kUtf8NameFlag,
                                     zip64For(data.size())}))
      return false;
    bool success = entry.write(data.data(), data.size());
    return entry.close() && success;
  }
  // Deflated here and handed to minizip raw, with the checksum and size.
  const std::vector<uint8_t>* deflated = deflater_.deflate(data.data(), data.size(), compressionLevel);
  // Compressed before the entry is opened, so a failure here leaves the archive untouched.
  if (!deflated) return false;
  // The 1 after the level selects raw mode: minizip stores the bytes as they come instead of
  // deflating them again. The negative window size stands for deflate data without a zlib header,
  // the form zip entries use.
  if (zipOpenNewFileInZip4_64(zip, filename.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              compressionLevel, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeByOSX,
                              kUtf8NameFlag, 0) != ZIP_OK)
    return false;
  bool success = zipWriteInFileInZip(zip, deflated->data(), static_cast<unsigned>(deflated->size())) >= 0;
  // In raw mode minizip sees just the compressed bytes, so the original size and checksum are
  // supplied at the end. If 100 bytes were deflated to 40, 40 are written above and 100 is passed
  // here. The close runs even if the write failed.
  return zipCloseFileInZipRaw64(zip, data.size(), dataCrc(data.data(), data.size())) == ZIP_OK && success;
}

std::optional<VLZipArchive::PreparedData> VLZipArchive::prepareData(const ns::Data& data, int compressionLevel) {
  PreparedData prepared;
  prepared.size = data.size();
  prepared.compressionLevel = compressionLevel;
  if (data.size() > VLZipDeflater::kMaximumSize) {
    // Too large to deflate here: a copy is carried along uncompressed, and the checksum and
    // deflated bytes stay unset. writePreparedData() tells the two kinds apart by the same size
    // limit, so both tests must change together.
    prepared.data = data;
    return prepared;
  }
  // Compressors are lent out one per caller at a time and kept for the
  // next: as many exist as ever deflated at once, not one per thread. The
  // pool is never destroyed: a worker may still deflate while the process
  // exits.
  static std::mutex& idleMutex = *new std::mutex;
  static auto& idle = *new std::vector<std::unique_ptr<VLZipDeflater>>;
  std::unique_ptr<VLZipDeflater> deflater;
  {
    // Held just long enough to take a compressor from the pool; the slow deflating below runs
    // without the lock, so callers do not wait for one another.
    std::lock_guard lock(idleMutex);
    if (!idle.empty()) {
      deflater = std::move(idle.back());
      idle.pop_back();
    }
  }
  // The pool was empty, so one more is made; it joins the pool when it is handed back below.
  if (!deflater) deflater = std::make_unique<VLZipDeflater>();
  const std::vector<uint8_t>* deflated = deflater->deflate(data.data(), data.size(), compressionLevel);
  if (deflated) {
    // Copied out before the compressor goes back to the pool, where another thread may take it and
    // overwrite its output.
    prepared.deflated = *deflated;
    prepared.crc = dataCrc(data.data(), data.size());
  }
  std::lock_guard lock(idleMutex);
  // Handed back after a failed deflate too, which is why the failure is returned only after this.
  idle.push_back(std::move(deflater));
  if (!deflated) return std::nullopt;
  return prepared;
}

bool VLZipArchive::writePreparedData(const PreparedData& prepared, const std::string& filename,
                                     const EntryAttributes& attributes) {
  // Such data was kept uncompressed, so it takes the streaming path of writeData() at the level
  // chosen when it was prepared.
  if (prepared.size > VLZipDeflater::kMaximumSize)
    return writeData(prepared.data, filename, attributes, prepared.compressionLevel);
  zipFile zip = nextEntry();
  if (!zip) return false;
  // Name, date and permissions come in at this point: preparing depends on the bytes and level
  // alone, and can be done before they are known.
  const zip_fileinfo info = infoFor(attributes);
  if (zipOpenNewFileInZip4_64(zip, filename.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              prepared.compressionLevel, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                              kVersionMadeByOSX, kUtf8NameFlag, 0) != ZIP_OK)
    return false;
  // Already deflated, so it goes in raw, as in writeData().
  bool success = zipWriteInFileInZip(zip, prepared.deflated.data(), static_cast<unsigned>(prepared.deflated.size())) >= 0;
  // These are the size and checksum of the original data, recorded in prepareData(); the
  // compressed length is counted by minizip.
  return zipCloseFileInZipRaw64(zip, prepared.size, prepared.crc) == ZIP_OK && success;
}

bool VLZipArchive::writeFolder(const std::string& folderName, const EntryAttributes& attributes) {
  zipFile zip = nextEntry();
  if (!zip) return false;
  const zip_fileinfo info = infoFor(attributes);
  VLZipEntryWriter entry(zip);
  // A checksum of 0 is right for an entry without contents: CRC-32 over zero bytes is 0.
  if (!entry.open(folderName + "/", info, {0, std::nullopt, 0, kVersionMadeByOSX, kUtf8NameFlag, 0})) return false;
  bool success = entry.write("", 0);
  return entry.close() && success;
}

// The registration runs as this constant is initialized, at program start; the bool merely gives
// it a place to happen. The text "created_" repeats the member's name and has to follow it when
// the member is renamed.
const bool VLZipArchive::runtimeClass_ =
    rt::registerClassMembers<VLZipArchive>({rt::objectMember("created_", &VLZipArchive::created_)});
