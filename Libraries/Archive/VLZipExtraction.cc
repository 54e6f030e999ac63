/*
 * Unpacks an archive into a destination directory, entry by entry, reporting to a delegate and
 * handlers. ExtractionRun::run opens the archive, holds its counts and declared contents against
 * the limits, then drives the steps of each entry; the Next value a step returns decides what
 * follows, and finishEntry closes the entry in each case. The outcome gathers in success_,
 * canceled_, crcError_ and error_, from which run forms its result. Nested archives recurse on the
 * same budget, so the limits hold for all levels together.
 */
#include "Libraries/Archive/VLZipExtraction.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "Libraries/Archive/VLZipArchiveErrors.h"
#include "Libraries/Archive/VLZipDates.h"
#include "Libraries/Archive/VLZipDestination.h"
#include "Libraries/Archive/VLZipEmptyArchive.h"
#include "Libraries/Archive/VLZipEntryInfo.h"
#include "Libraries/Archive/VLZipFileIO.h"
#include "Libraries/Archive/VLZipEntryNames.h"
#include "Libraries/Archive/VLZipEntryReader.h"
#include "Libraries/Archive/VLZipEntryWalk.h"
#include "Libraries/Archive/VLZipLog.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/StringCase.h"

namespace {

constexpr size_t kBufferSize = 4096;
// Longer link targets are not paths any system accepts.
constexpr size_t kMaxLinkTarget = 4096;

std::mutex& limitsMutex() {
  static std::mutex m;
  return m;
}
VLZipExtractionLimits& currentLimits() {
  static VLZipExtractionLimits limits;
  return limits;
}

// Sets the modification time of the item itself (a link is not followed).
bool setModificationDate(const std::string& path, ns::Date date) {
  double seconds = date.timeIntervalSince1970();
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[1].tv_sec)) * 1e9);
  // The cast truncates toward zero, so a time before 1970 leaves a negative fraction, which
  // utimensat does not accept: -1.25 gives -1 s and -250,000,000 ns, shifted here to -2 s and
  // 750,000,000 ns.
  if (times[1].tv_nsec < 0) {
    times[1].tv_sec -= 1;
    times[1].tv_nsec += 1000000000L;
  }
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken, and repeats a
// call that a signal interrupted.
bool writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The extension comes with its dot, which is cut: "a/B.ZIP" gives "zip". A file named just ".zip"
// has no extension and gives "".
std::string lowercasedExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return ns::lowercaseString(ext);
}

ns::Error unsafeEntryError(const std::string& path) {
  return VLZipArchiveError(VLZipArchiveErrorCodeUnsafeEntry,
                           "entry would be written outside the destination: \"" + path + "\"");
}

ns::Error writeError() {
  const std::string message = "Failed to write file (check your free space)";
  VLZipLog::log(message);
  return VLZipArchiveError(VLZipArchiveErrorCodeFailedToWriteFile, message);
}

// Only these stop an extraction; any other entry that cannot be written is
// skipped, since the entries after it may well be written.
bool stopsExtraction(int err) { return err == EMFILE || err == ENFILE || err == ENOSPC || err == EDQUOT; }

// A date to set once the extraction is over. Despite the name, readEntry records one for files and
// links as well.
struct DirectoryDate {
  std::string path;
  ns::Date modDate;
};

// One entry, once its information and name are read.
struct Entry {
  VLZipEntryInfo header;
  std::string sanitized;
  std::vector<std::string> components;
  std::string fullPath;
  ns::Date modDate;

  const unz_file_info64& info() const { return header.info; }
};

// How the loop goes on after a step.
enum class Next {
  Continue,  // on with the entry (or, after its last step, to the next one)
  Skip,      // close the entry; the next one, without its "did" callbacks
  Stop,      // close the entry; the extraction ends unsuccessfully
};

// One extraction of one archive (nested archives run one of their own on
// the same budget): the options it was given and what it has found so far.
class ExtractionRun {
 public:
  struct Options {
    std::string path;
    std::string destination;
    bool preserveAttributes;
    bool overwrite;
    long nestedZipLevel;
    std::optional<std::string> password;
  };

  ExtractionRun(Options options, VLZipArchiveDelegate* delegate, VLZipExtraction::ProgressHandler progressHandler,
                VLZipExtraction::CompletionHandler completionHandler, VLZipBudget* budget)
      : o_(std::move(options)),
        delegate_(delegate),
        progressHandler_(std::move(progressHandler)),
        completionHandler_(std::move(completionHandler)),
        budget_(budget) {}
  // Covers the early returns of run, which closes the archive itself otherwise. On those returns
  // reader_ does not exist yet, so no reader is left holding a closed handle.
  ~ExtractionRun() {
    if (zip_) unzClose(zip_);
  }

  // The whole extraction; *error receives its error, or an empty one.
  bool run(ns::Error* error);

 private:
  bool failEarly(const ns::Error& e, ns::Error* error);
  // Without an argument error_ keeps what it held, so a cancel or a failed read ends the run
  // unsuccessfully but with no error of its own.
  void stop(std::optional<ns::Error> e = std::nullopt) {
    if (e) error_ = std::move(e);
    success_ = false;
  }

  // The steps of one entry, in order.
  Next readEntry(Entry* entry);
  Next makeDirectories(const Entry& entry);
  Next writeFile(const Entry& entry);
  Next writeLink(const Entry& entry);
  void unpackNestedOrSetAttributes(const Entry& entry);
  void setFileAttributes(const Entry& entry);
  // Closes the entry (its CRC checked) and moves to the next one.
  bool finishEntry(const Entry& entry, Next next);

  void applyDirectoryDates();

  Options o_;
  VLZipArchiveDelegate* delegate_;
  VLZipExtraction::ProgressHandler progressHandler_;
  VLZipExtraction::CompletionHandler completionHandler_;
  VLZipBudget* budget_;

  // Stays null for an archive without entries; walk_ and reader_ then stay empty too, and the
  // entry loop does not run.
  unzFile zip_ = nullptr;
  std::unique_ptr<VLZipEntryReader> reader_;
  VLZipDestination destination_;
  std::vector<char> buffer_ = std::vector<char>(kBufferSize);
  std::vector<DirectoryDate> directoryDates_;
  unz_global_info64 globalInfo_{};
  uint64_t archiveSize_ = 0;
  uint64_t position_ = 0;  // compressed bytes reached
  // readEntry raises it before use, so the first entry is 0, and skipped entries are numbered as
  // well.
  long index_ = -1;
  long total_ = 0;
  std::optional<VLZipEntryWalk> walk_;
  int ret_ = UNZ_OK;  // of the last move between entries

  bool success_ = true;
  // The delegate declined an entry; run then leaves out its closing progress event.
  bool canceled_ = false;
  bool crcError_ = false;
  std::optional<ns::Error> error_;
};

// For failures before the delegate has heard of the extraction: the completion handler gets no
// path, and no delegate call is made.
bool ExtractionRun::failEarly(const ns::Error& e, ns::Error* error) {
  ns::setError(error, e);
  if (completionHandler_) completionHandler_(std::nullopt, false, e);
  return false;
}

bool ExtractionRun::run(ns::Error* error) {
  if (o_.path.empty() || o_.destination.empty())
    return failEarly(VLZipArchiveError(VLZipArchiveErrorCodeInvalidArguments, "received invalid argument(s)"), error);

  zip_ = VLZipFileIO::open(o_.path);
  // minizip refuses an archive without entries; it extracts to nothing.
  uint64_t commentLength = 0;
  const bool empty = !zip_ && VLZipEmptyArchive::isEmptyArchive(o_.path, &commentLength);
  if (!zip_ && !empty)
    return failEarly(VLZipArchiveError(VLZipArchiveErrorCodeFailedOpenZipFile, "failed to open zip file"), error);

  struct stat archiveStat {};
  archiveSize_ = ::stat(o_.path.c_str(), &archiveStat) == 0 ? static_cast<uint64_t>(archiveStat.st_size) : 0;
  if (zip_) {
    unzGetGlobalInfo64(zip_, &globalInfo_);
  } else {
    globalInfo_.size_comment = static_cast<uLong>(commentLength);
  }
  if (zip_) walk_.emplace(zip_, o_.path);
  if (walk_ && !walk_->countsAgree()) return failEarly(VLZipEntryWalk::countsDisagreeError(), error);
  ret_ = zip_ ? walk_->first() : UNZ_END_OF_LIST_OF_FILE;
  if (ret_ != UNZ_OK && ret_ != UNZ_END_OF_LIST_OF_FILE)
    return failEarly(
        VLZipArchiveError(VLZipArchiveErrorCodeFailedOpenFileInZip, "failed to open first file in zip file"), error);
  total_ = static_cast<long>(walk_ ? walk_->count() : 0);

  if (delegate_) {
    delegate_->zipArchiveWillUnzipArchiveAtPath(o_.path, globalInfo_);
    delegate_->zipArchiveProgressEvent(0, archiveSize_);
  }

  // Refused whole, before anything is written, when what the archive
  // declares does not fit (many entries may share one piece of data).
  int err = 0;
  if (ret_ == UNZ_OK && !budget_->admitsDeclaredContents(zip_, *walk_)) {
    stop(VLZipLimitError());
  } else if (ret_ == UNZ_OK && !destination_.open(o_.destination, &err)) {
    stop(ns::Error::posix(err, o_.destination));
  }

  if (zip_) reader_ = std::make_unique<VLZipEntryReader>(zip_);
  while (ret_ == UNZ_OK && success_) {
    Entry entry;
    Next next = readEntry(&entry);
    if (next == Next::Continue) next = makeDirectories(entry);
    if (next == Next::Continue) {
      struct stat existing {};
      // lstat also finds a link whose target is missing, where stat would report nothing there.
      if (!entry.header.isDirectory() && !o_.overwrite && ::lstat(entry.fullPath.c_str(), &existing) == 0)
        next = Next::Skip;
    }
    if (next == Next::Continue && entry.header.isSymlink()) {
      next = writeLink(entry);
    } else if (next == Next::Continue && !entry.header.isDirectory()) {
      next = writeFile(entry);
    }
    // Runs after skipped and failed steps too, since the entry may be open in the reader.
    if (!finishEntry(entry, next)) break;
  }
  // A central directory that breaks off is no complete extraction.
  if (success_ && ret_ != UNZ_OK && ret_ != UNZ_END_OF_LIST_OF_FILE)
    stop(VLZipArchiveError(VLZipArchiveErrorCodeFileInfoNotLoadable, "failed to retrieve info for file"));
  // The reader goes before unzClose, because its destructor closes an open entry through the same
  // handle.
  reader_.reset();
  if (zip_) unzClose(zip_);
  zip_ = nullptr;

  // Dates come last, as each item written into a directory renews that directory's modification
  // time.
  if (success_ && o_.preserveAttributes) applyDirectoryDates();
  if (success_ && delegate_) delegate_->zipArchiveDidUnzipArchiveAtPath(o_.path, globalInfo_, o_.destination);
  if (!canceled_ && delegate_) delegate_->zipArchiveProgressEvent(archiveSize_, archiveSize_);

  std::optional<ns::Error> result = error_;
  // An error already recorded wins over the CRC flag.
  if (!result && crcError_)
    result = VLZipArchiveError(VLZipArchiveErrorCodeFileInfoNotLoadable, "crc check failed for file");
  if (error) *error = result.value_or(ns::Error());
  if (completionHandler_) completionHandler_(o_.path, success_, result);
  return success_;
}

// Opens the entry, tells the delegate, and finds where it goes.
Next ExtractionRun::readEntry(Entry* entry) {
  // An empty password counts as none, so an encrypted entry then fails to open.
  if (reader_->open(o_.password && !o_.password->empty() ? o_.password : std::nullopt) != UNZ_OK) {
    stop(VLZipArchiveError(VLZipArchiveErrorCodeFailedOpenFileInZip, "failed to open file in zip file"));
    return Next::Stop;
  }
  if (VLZipEntryInfo::readCurrent(zip_, &entry->header) != UNZ_OK) {
    stop(VLZipArchiveError(VLZipArchiveErrorCodeFileInfoNotLoadable, "failed to retrieve info for file"));
    return Next::Stop;
  }

  ++index_;
  if (budget_->entriesLeft == 0) {
    stop(VLZipLimitError());
    return Next::Stop;
  }
  // Paid before the delegate and the name are looked at, so entries that end up skipped use up the
  // budget too.
  --budget_->entriesLeft;
  if (delegate_ && !delegate_->zipArchiveShouldUnzipFileAtIndex(index_, total_, o_.path, entry->info())) {
    canceled_ = true;
    stop();
    return Next::Stop;
  }
  if (delegate_) {
    delegate_->zipArchiveWillUnzipFileAtIndex(index_, total_, o_.path, entry->info());
    // Headers are not counted, so the sum may fall short of the archive's size; the closing event
    // in run reports the full size.
    position_ += entry->info().compressed_size;
    delegate_->zipArchiveProgressEvent(position_, archiveSize_);
  }

  const std::string name = entry->header.decodedName();
  // The tree in which macOS archivers keep extra file metadata. Only the start of the name is
  // tested, so "a/__MACOSX/b" is unpacked. Leaving here means no date is recorded for the entry.
  if (name.rfind("__MACOSX/", 0) == 0) return Next::Skip;

  entry->sanitized = VLZipEntryNames::sanitizedPath(name);
  // A name such as "../" has nothing left. The index takes its place, so components is not empty,
  // which the pop_back in makeDirectories relies on.
  if (entry->sanitized.empty()) entry->sanitized = std::to_string(index_);
  entry->components = VLZipEntryNames::components(entry->sanitized);
  entry->fullPath = destination_.pathFor(entry->components);
  if (o_.preserveAttributes) {
    entry->modDate = VLZipDates::dateWithMSDOSFormat(static_cast<uint32_t>(entry->info().dosDate));
    directoryDates_.push_back({entry->fullPath, entry->modDate});
  }
  return Next::Continue;
}

// The entry's directory, or its parent's for anything else.
Next ExtractionRun::makeDirectories(const Entry& entry) {
  std::vector<std::string> directory = entry.components;
  // "a/b/c.txt" leaves "a" and "b"; a file at the top level leaves an empty list.
  if (!entry.header.isDirectory()) directory.pop_back();
  std::vector<std::string> created;
  int err = 0;
  VLZipDestination::Outcome made = destination_.makeDirectories(directory, &err, &created);
  if (made == VLZipDestination::Outcome::Unsafe) {
    stop(unsafeEntryError(entry.fullPath));
    VLZipLog::log(error_->localizedDescription());
    return Next::Stop;
  }
  // Apart from a lack of space, a failure is only logged: if the directory is really missing,
  // writing the entry fails on its own, and later entries still get their turn.
  if (made == VLZipDestination::Outcome::Failed) {
    ns::Error dirError = ns::fileError(err, destination_.pathFor(directory), true);
    if (err == ENOSPC || err == EDQUOT) {
      stop(dirError);
      return Next::Stop;
    }
    VLZipLog::log("Error: " + dirError.localizedDescription());
  }
  if (o_.preserveAttributes) {
    // Parents made on the way take this entry's date for now; applyDirectoryDates replaces it
    // where a directory has an entry of its own.
    for (const auto& dir : created) {
      ns::FileAttributeChanges dates;
      dates.creationDate = entry.modDate;
      ns::FileManager::defaultManager().setAttributes(dates, dir);
      setModificationDate(dir, entry.modDate);
    }
  }
  return Next::Continue;
}

Next ExtractionRun::writeFile(const Entry& entry) {
  const unz_file_info64& info = entry.info();
  // The first block is read before the file is opened, so an entry whose data fails at once does
  // not touch what stands at its path.
  int bytesRead = reader_->read(buffer_.data(), kBufferSize);
  if (bytesRead < 0) {
    stop();
    return Next::Stop;
  }
  // Refuses an entry by its declared size before its file is opened: with 10,000 bytes left, a
  // declared 12,000 ends the extraction here.
  if (info.uncompressed_size > budget_->bytesLeft) {
    stop(VLZipLimitError());
    return Next::Stop;
  }
  int fd = -1, err = 0;
  VLZipDestination::Outcome opened = destination_.openFile(entry.components, &fd, &err);
  if (opened == VLZipDestination::Outcome::Unsafe) {
    stop(unsafeEntryError(entry.fullPath));
    VLZipLog::log(error_->localizedDescription());
    return Next::Stop;
  }
  if (opened == VLZipDestination::Outcome::Failed) {
    // A directory standing where an empty entry goes loses nothing.
    if (err == EISDIR && info.uncompressed_size == 0 && bytesRead == 0) return Next::Continue;
    ns::Error openError = ns::Error::posix(err, entry.fullPath);
    VLZipLog::log("Failed to open file on unzipping.(" + openError.localizedDescription() + ")");
    if (!stopsExtraction(err)) return Next::Continue;
    stop(openError);
    return Next::Stop;
  }

  bool overLimit = false;
  // The loop must run until read returns 0, not just until the declared size is reached: that last
  // read marks the entry finished, without which the reader's close compares neither size nor CRC.
  while (bytesRead > 0 && success_) {
    if (static_cast<uint64_t>(bytesRead) > budget_->bytesLeft) {
      overLimit = true;
      stop(VLZipLimitError());
      break;
    }
    // The comparison above comes first because bytesLeft is unsigned and would wrap around below
    // zero.
    budget_->bytesLeft -= static_cast<uint64_t>(bytesRead);
    if (!writeAll(fd, buffer_.data(), static_cast<size_t>(bytesRead))) {
      stop(writeError());
      break;
    }
    bytesRead = reader_->read(buffer_.data(), kBufferSize);
    if (bytesRead < 0) stop();
  }
  // close can report a write error that the system held back. An earlier failure keeps its own
  // error.
  if (::close(fd) != 0 && success_) stop(writeError());
  // What a bomb left behind is of no use to anyone.
  if (overLimit) ::unlink(entry.fullPath.c_str());
  if (!success_) return Next::Stop;
  unpackNestedOrSetAttributes(entry);
  return Next::Continue;
}

// A written ".zip" is unpacked beside itself while levels are left; an
// inner archive that does not unpack stays a file like any other.
void ExtractionRun::unpackNestedOrSetAttributes(const Entry& entry) {
  // A level of 1 unpacks the archives found in this one but not those inside them. A negative
  // level counts down away from 0, so it sets no depth limit.
  if (o_.nestedZipLevel != 0 && lowercasedExtension(entry.fullPath) == "zip") {
    Options inner = o_;
    inner.path = entry.fullPath;
    inner.destination = std::filesystem::path(entry.fullPath).parent_path().string();
    inner.nestedZipLevel = o_.nestedZipLevel - 1;
    // The inner run takes over the password and options but no delegate or handlers, so its
    // entries go unreported. What it spent of the budget stays spent even when it fails and the
    // file is kept.
    if (ExtractionRun(inner, nullptr, {}, {}, budget_).run(nullptr)) {
      // The last record is this entry's own, pushed by readEntry; its file is about to go, so
      // there is nothing left to date.
      if (!directoryDates_.empty()) directoryDates_.pop_back();
      ::unlink(entry.fullPath.c_str());
      return;
    }
  }
  if (o_.preserveAttributes) setFileAttributes(entry);
}

void ExtractionRun::setFileAttributes(const Entry& entry) {
  // A dosDate of 0 is taken as no date, and the file keeps the time it was written.
  if (entry.info().dosDate != 0 && !setModificationDate(entry.fullPath, entry.modDate))
    VLZipLog::log("Failed to set attributes - whilst setting modification date");
  // The archive's mode bits, but never set-id or sticky bits, and always
  // readable and writable by the owner.
  mode_t mode = static_cast<mode_t>(((entry.info().external_fa >> 16) & 0777) | 0600);
  struct stat st {};
  // chmod follows links, so the path must first prove to be a regular file. An external_fa of
  // 0x89ED0000 (mode 0104755) arrives here as 0755, and one without mode bits as 0600.
  if (::lstat(entry.fullPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::chmod(entry.fullPath.c_str(), mode) != 0)
    VLZipLog::log("Failed to set attributes - whilst setting permissions");
}

Next ExtractionRun::writeLink(const Entry& entry) {
  std::string target;
  for (;;) {
    int n = reader_->read(buffer_.data(), kBufferSize);
    if (n < 0) {
      stop();
      return Next::Stop;
    }
    if (n == 0) break;
    target.append(buffer_.data(), static_cast<size_t>(n));
    // A target within the limit reads on, so at most 8,192 bytes gather before the loop ends; the
    // check below then refuses the link without asking destination_.
    if (target.size() > kMaxLinkTarget) break;
  }
  int err = 0;
  VLZipDestination::Outcome checked = target.size() > kMaxLinkTarget
                                          ? VLZipDestination::Outcome::Unsafe
                                          : destination_.checkLink(entry.components, target, &err);
  // Later entries could be written through a link that leads outside, so the whole extraction ends
  // instead of just this link being skipped.
  if (checked == VLZipDestination::Outcome::Unsafe) {
    stop(unsafeEntryError(entry.fullPath));
    VLZipLog::log("Refused symbolic link at \"" + entry.fullPath + "\" to \"" + target +
                  "\": it leads out of the destination");
    return Next::Stop;
  }
  if (checked == VLZipDestination::Outcome::Failed) {
    VLZipLog::log("Failed to create symbolic link at \"" + entry.fullPath + "\" to \"" + target + "\" (" +
                  ns::Error::posix(err).localizedDescription() + ")");
    return Next::Continue;
  }

  struct stat existing {};
  std::error_code ec;
  // symlink fails where something already stands, so the old item goes first. remove_all takes a
  // directory with its contents, but removes a link without touching its target.
  if (o_.overwrite && ::lstat(entry.fullPath.c_str(), &existing) == 0) std::filesystem::remove_all(entry.fullPath, ec);
  if (ec) {
    const std::string message = "Failed to delete existing symbolic link at \"" + ec.message() + "\"";
    VLZipLog::log(message);
    stop(VLZipArchiveError(ec.value(), message));
    return Next::Stop;
  }
  if (::symlink(target.c_str(), entry.fullPath.c_str()) != 0) {
    const std::string message = "Failed to create symbolic link at \"" + entry.fullPath + "\" to \"" + target +
                                "\" - symlink() error code: " + std::to_string(errno);
    VLZipLog::log(message);
    stop(ns::Error::withDescription(ns::kPOSIXErrorDomain, -1, message));
    return Next::Stop;
  }
  return Next::Continue;
}

bool ExtractionRun::finishEntry(const Entry& entry, Next next) {
  // Closing comes before the verdict on next, so a stopped entry is closed too. Its CRC result
  // counts only when the step did not stop.
  const int closed = reader_->close();
  if (next == Next::Stop) return false;
  if (closed == UNZ_CRCERROR) {
    crcError_ = true;
    stop();
    return false;
  }
  // Moves on before the callbacks run. Any answer but UNZ_OK ends the loop in run, which makes it
  // an error unless it is the end of the list.
  ret_ = walk_->next();
  if (next == Next::Skip) return true;
  if (delegate_) delegate_->didUnzipFile(index_, total_, o_.path, entry.info(), entry.fullPath);
  if (progressHandler_) progressHandler_(entry.sanitized, entry.info(), index_, total_);
  return true;
}

void ExtractionRun::applyDirectoryDates() {
  // The order of the records does not matter: setting an item's times leaves its parent's
  // modification time alone. A failure is logged and does not change the result.
  for (const auto& record : directoryDates_) {
    if (!setModificationDate(record.path, record.modDate)) {
      VLZipLog::log("Set attributes failed for directory: " + record.path + ".");
      VLZipLog::log("Error setting directory file modification date attribute: " +
                    ns::Error::posix(errno, record.path).localizedDescription());
    }
  }
}

}  // namespace

VLZipExtractionLimits VLZipExtraction::limits() {
  // The copy is made under the lock, so a caller does not see limits half changed by setLimits.
  std::lock_guard lock(limitsMutex());
  return currentLimits();
}

void VLZipExtraction::setLimits(const VLZipExtractionLimits& limits) {
  std::lock_guard lock(limitsMutex());
  currentLimits() = limits;
}

bool VLZipExtraction::run(const std::string& path, const std::string& destination, bool preserveAttributes,
                          bool overwrite, long nestedZipLevel, const std::optional<std::string>& password,
                          ns::Error* error, VLZipArchiveDelegate* delegate, const ProgressHandler& progressHandler,
                          const CompletionHandler& completionHandler) {
  // Taken once per extraction, so a later setLimits does not affect one under way. The budget
  // lives in this frame, which outlasts the run and the nested runs that point to it.
  VLZipBudget budget = VLZipBudget::of(limits());
  return ExtractionRun({path, destination, preserveAttributes, overwrite, nestedZipLevel, password}, delegate,
                       progressHandler, completionHandler, &budget)
      .run(error);
}
