#include "Libraries/Archive/VLZipMemoryReader.h"

#include <algorithm>

#include "Libraries/Archive/VLZipArchiveErrors.h"
#include "Libraries/Archive/VLZipEmptyArchive.h"
#include "Libraries/Archive/VLZipEntryInfo.h"
#include "Libraries/Archive/VLZipFileIO.h"
#include "Libraries/Archive/VLZipEntryNames.h"
#include "Libraries/Archive/VLZipEntryReader.h"

namespace {

constexpr size_t kChunk = 16384;

ns::Error infoError() {
  return VLZipArchiveError(VLZipArchiveErrorCodeFileInfoNotLoadable, "failed to retrieve info for file");
}

}  // namespace

std::unique_ptr<VLZipMemoryReader> VLZipMemoryReader::open(const std::string& path,
                                                           const VLZipExtractionLimits& limits, ns::Error* error) {
  unzFile zip = VLZipFileIO::open(path);
  if (!zip) {
    // minizip refuses an archive without entries; it holds nothing.
    if (VLZipEmptyArchive::isEmptyArchive(path))
      return std::unique_ptr<VLZipMemoryReader>(new VLZipMemoryReader(nullptr, VLZipBudget::of(limits)));
    ns::setError(error, VLZipArchiveError(VLZipArchiveErrorCodeFailedOpenZipFile, "failed to open zip file"));
    return nullptr;
  }
  std::unique_ptr<VLZipMemoryReader> reader(new VLZipMemoryReader(zip, VLZipBudget::of(limits)));
  VLZipEntryWalk& walk = reader->walk_.emplace(zip, path);
  if (!walk.countsAgree()) {
    ns::setError(error, VLZipEntryWalk::countsDisagreeError());
    return nullptr;
  }
  if (!reader->budget_.admitsDeclaredContents(zip, walk)) {
    ns::setError(error, VLZipLimitError());
    return nullptr;
  }
  // Every header is read once now, so a directory that breaks off or an
  // entry whose information cannot be read refuses the archive here.
  Entry entry;
  int ret = walk.first();
  for (; ret == UNZ_OK; ret = walk.next()) {
    bool skipped = false;
    if (!reader->currentEntry(&entry, &skipped)) {
      ns::setError(error, infoError());
      return nullptr;
    }
    if (!skipped) ++reader->entryCount_;
  }
  if (ret != UNZ_END_OF_LIST_OF_FILE) {
    ns::setError(error, infoError());
    return nullptr;
  }
  if (reader->entriesShareData()) {
    ns::setError(error, VLZipArchiveError(VLZipArchiveErrorCodeLimitExceeded, "entries of the archive share their data"));
    return nullptr;
  }
  return reader;
}

bool VLZipMemoryReader::currentEntry(Entry* entry, bool* skipped) {
  VLZipEntryInfo header;
  if (VLZipEntryInfo::readCurrent(zip_, &header) != UNZ_OK || unzGetFilePos64(zip_, &entry->position) != UNZ_OK)
    return false;
  const std::string name = header.decodedName();
  *skipped = name.rfind("__MACOSX/", 0) == 0;
  if (*skipped) return true;
  entry->path = VLZipEntryNames::sanitizedPath(name);
  entry->climbsOut = VLZipEntryNames::climbsOutOfTree(name);
  if (!entry->path.empty() && entry->path.back() == '/') entry->path.pop_back();
  // A name that sanitizes to nothing goes by the entry's number.
  if (entry->path.empty()) entry->path = std::to_string(entry->position.num_of_file);
  entry->components = VLZipEntryNames::components(entry->path);
  entry->isDirectory = header.isDirectory();
  entry->isSymlink = header.isSymlink();
  entry->isEncrypted = header.isEncrypted();
  entry->size = header.info.uncompressed_size;
  entry->dosDate = static_cast<uint32_t>(header.info.dosDate);
  return true;
}

bool VLZipMemoryReader::forEachEntry(const std::function<bool(const Entry&)>& visit, ns::Error* error) {
  if (!zip_) return true;
  Entry entry;
  int ret = walk_->first();
  for (; ret == UNZ_OK; ret = walk_->next()) {
    bool skipped = false;
    if (!currentEntry(&entry, &skipped)) break;
    if (skipped) continue;
    const unz64_file_pos here = entry.position;
    if (!visit(entry)) return true;
    // The visit may have read this entry or another: the walk goes on from here.
    unz64_file_pos back = here;
    if (unzGoToFilePos64(zip_, &back) != UNZ_OK) break;
  }
  if (ret == UNZ_END_OF_LIST_OF_FILE) return true;
  ns::setError(error, infoError());
  return false;
}

std::vector<VLZipMemoryReader::Entry> VLZipMemoryReader::entries() {
  std::vector<Entry> all;
  if (!forEachEntry([&](const Entry& entry) { return all.push_back(entry), true; }, nullptr)) all.clear();
  return all;
}

std::optional<VLZipMemoryReader::Entry> VLZipMemoryReader::entryAt(const unz64_file_pos& position, ns::Error* error) {
  Entry entry;
  bool skipped = false;
  unz64_file_pos at = position;
  if (!zip_ || unzGoToFilePos64(zip_, &at) != UNZ_OK || !currentEntry(&entry, &skipped) || skipped) {
    ns::setError(error, infoError());
    return std::nullopt;
  }
  return entry;
}

// Each entry's compressed data is where its local header says, for as many
// bytes as the central directory declares; no two of them may overlap. An
// entry whose header cannot be read is left to read() to refuse. Only the
// extents are kept while this looks, sixteen bytes an entry.
bool VLZipMemoryReader::entriesShareData() {
  struct Extent {
    uint64_t start, end;
  };
  std::vector<Extent> extents;
  for (int ret = walk_->first(); ret == UNZ_OK; ret = walk_->next()) {
    VLZipEntryInfo header;
    if (VLZipEntryInfo::readCurrent(zip_, &header) != UNZ_OK) continue;
    if (header.info.compressed_size == 0) continue;
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(zip_, &method, &level, 1) != UNZ_OK) continue;  // raw: nothing is inflated
    const uint64_t start = unzGetCurrentFileZStreamPos64(zip_);
    unzCloseCurrentFile(zip_);
    extents.push_back({start, start + header.info.compressed_size});
  }
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
  for (size_t i = 1; i < extents.size(); ++i)
    if (extents[i].start < extents[i - 1].end) return true;
  return false;
}

VLZipMemoryReader::~VLZipMemoryReader() {
  if (zip_) unzClose(zip_);
}

std::optional<ns::Data> VLZipMemoryReader::read(const Entry& entry, ns::Error* error) {
  if (entry.isDirectory) return ns::Data();
  if (entry.size > budget_.bytesLeft || entry.size > budget_.maxEntryBytes) {
    ns::setError(error, VLZipLimitError());
    return std::nullopt;
  }
  unz64_file_pos position = entry.position;
  VLZipEntryReader reader(zip_);
  if (!zip_ || unzGoToFilePos64(zip_, &position) != UNZ_OK || reader.open(std::nullopt) != UNZ_OK) {
    ns::setError(error,
                 VLZipArchiveError(VLZipArchiveErrorCodeFailedOpenFileInZip, "failed to open file in zip file"));
    return std::nullopt;
  }
  // Room for the declared size, checked against the bounds above: pages
  // that an overstating header leaves untouched cost nothing, and a large
  // entry is not copied at every doubling. The reader never goes past the
  // declared size.
  ns::Data data;
  data.reserve(static_cast<size_t>(entry.size));
  uint8_t chunk[kChunk];
  int n;
  while ((n = reader.read(chunk, sizeof chunk)) > 0) data.insert(data.end(), chunk, chunk + n);
  if (n < 0) {
    ns::setError(error, VLZipArchiveError(VLZipArchiveErrorCodeFileContentNotReadable,
                                          "failed to read contents of file entry"));
    return std::nullopt;
  }
  if (reader.close() != UNZ_OK) {
    ns::setError(error, VLZipArchiveError(VLZipArchiveErrorCodeFileInfoNotLoadable, "crc check failed for file"));
    return std::nullopt;
  }
  budget_.bytesLeft -= entry.size;
  return data;
}
