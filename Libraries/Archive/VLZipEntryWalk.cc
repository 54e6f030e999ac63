#include "Libraries/Archive/VLZipEntryWalk.h"

#include "Libraries/Archive/VLZipArchiveErrors.h"
#include "Libraries/Archive/VLZipEndRecords.h"

VLZipEntryWalk::VLZipEntryWalk(unzFile zip, const std::string& path) : zip_(zip) {
  unz_global_info64 info{};
  if (zip_ && unzGetGlobalInfo64(zip_, &info) == UNZ_OK) count_ = info.number_entry;
  // 65,535 is also what the classic record says for any number above it.
  if (count_ == 0xFFFF) count_ = VLZipEndRecords::entryCount(path).value_or(count_);
  // A second descriptor that cannot be had (the process is out of them)
  // leaves the count unchecked: what fails then is said where it fails.
  bool opened = false;
  const auto headers = VLZipEndRecords::centralHeaderCount(path, &opened);
  countsAgree_ = opened ? headers && *headers == count_ : true;
}

int VLZipEntryWalk::first() {
  index_ = 0;
  if (!countsAgree_) return UNZ_BADZIPFILE;
  if (count_ == 0) return UNZ_END_OF_LIST_OF_FILE;
  return unzGoToFirstFile(zip_);
}

int VLZipEntryWalk::next() {
  if (!countsAgree_) return UNZ_BADZIPFILE;
  if (index_ + 1 >= count_) return UNZ_END_OF_LIST_OF_FILE;
  const int ret = unzGoToNextFile(zip_);
  if (ret == UNZ_OK) ++index_;
  return ret;
}

ns::Error VLZipEntryWalk::countsDisagreeError() {
  return VLZipArchiveError(VLZipArchiveErrorCodeFileInfoNotLoadable,
                           "the entry count of the archive's end record is not that of its central directory");
}
