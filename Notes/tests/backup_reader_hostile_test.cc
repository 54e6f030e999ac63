// Backups from outside: a damaged or hostile archive is refused whole and
// restores nothing; one that only carries something extra reads as the
// backup it holds; a list that does not read costs what it tells.
#include <dirent.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Notes/BackupRestore.h"
#include "Notes/BackupTexts.h"
#include "Notes/NTBackupArchiveReader.h"
#include "Notes/NTBackupsManager.h"
#include "Notes/tests/backup_test_support.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/UIKit/DocumentErrors.h"

namespace notes::testing {
namespace {

// Folder title -> the notes' texts, in reading order.
using Texts = std::map<std::string, std::vector<std::string>>;

Texts textsOf(const NTBackupsManager::Folders& folders) {
  Texts out;
  for (const auto& [title, notes] : folders) {
    auto& texts = out[title];
    for (const auto& note : notes) texts.push_back(note.second.string());
  }
  return out;
}

// The process's open descriptors.
int openDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count - 1;  // the listing's own
}

// Writes sys.argv[1]/<kind>.quillbox for each kind of sys.argv[2:]. Every
// kind holds the same backup, "Work" with the notes "alpha" and "beta", and
// adds its case.
constexpr const char* kMakeBackups = R"PY(
import datetime, os, plistlib, stat, struct, sys, zipfile, zlib
def rtf(text):
    return ('{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fswiss Helvetica;}\n\\f0\\fs24 ' + text + '}').encode()
def link(z, name, target):
    i = zipfile.ZipInfo(name); i.create_system = 3
    i.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(i, target)
def overlap(out):
    # 130 entries sharing one stream of 64 MiB of zeros: 8.1 GiB declared.
    raw = bytes(64 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15); comp = c.compress(raw) + c.flush()
    crc = zlib.crc32(raw)
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(comp), len(raw), 14, 0)
    local += b'G9/0000.rtfd/x' + comp
    central = b''
    for i in range(130):
        name = ('G9/%04d.rtfd/x' % i).encode()
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 8, 0, 0x21, crc, len(comp),
                               len(raw), len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 130, 130, len(central), len(local), 0)
    open(out, 'wb').write(local + central + end)
def shared(out, count, size):
    # `count` entries of one deflated run of `size` zeros, each declaring it.
    raw = bytes(size)
    c = zlib.compressobj(9, zlib.DEFLATED, -15); comp = c.compress(raw) + c.flush()
    crc = zlib.crc32(raw)
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(comp), len(raw), 14, 0)
    local += b'G9/0000.rtfd/x' + comp
    central = b''
    for i in range(count):
        name = ('G9/%04d.rtfd/x' % i).encode()
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 8, 0, 0x21, crc, len(comp),
                               len(raw), len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(local), 0)
    open(out, 'wb').write(local + central + end)
def zeros(z, name, size):
    # Written a MiB at a time: an entry may be larger than is worth holding.
    with z.open(name, 'w', force_zip64=size >= 0xFFFFFFFF) as f:
        for _ in range(size >> 20):
            f.write(bytes(1 << 20))
        f.write(bytes(size & 0xFFFFF))
def lying(out, declared):
    # One entry declaring `declared` bytes over a stream of 4 KiB of zeros:
    # more than deflate can hold in the archive's size.
    raw = bytes(4096)
    c = zlib.compressobj(9, zlib.DEFLATED, -15); comp = c.compress(raw) + c.flush()
    crc = zlib.crc32(raw)
    name = b'G9/0000.rtfd/TXT.rtf'
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(comp), declared, len(name), 0)
    local += name + comp
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 8, 0, 0x21, crc, len(comp),
                          declared, len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
    open(out, 'wb').write(local + central + end)
def list_bomb(n):
    # A binary list of one array of `n` two-byte references to one string
    # of 190 bytes: a few hundred KB that reads as `n` copies of it.
    string = b'\x5f\x10\xbe' + b'x' * 190
    array = b'\xaf\x12' + struct.pack('>I', n) + b'\x00\x01' * n
    body = b'bplist00' + array + string
    table = struct.pack('>II', 8, 8 + len(array))
    return body + table + b'\0' * 6 + bytes([4, 2]) + struct.pack('>QQQ', 2, 0, len(body))
def make(out, kind):
    if kind == 'overlap':
        return overlap(out)
    if kind == 'shared-255MiB':
        # The 254 KB backup opened from outside: 16 entries of one run of
        # zeros declared 255 MiB each, under 4 GiB in all.
        return shared(out, 16, 255 << 20)
    if kind == 'shared-small':
        # Two entries of one small stream: under every size cap.
        return shared(out, 2, 4096)
    if kind == 'far-past-its-size':
        # 20 MiB declared in a few hundred bytes: no deflated data holds that.
        return lying(out, 20 << 20)
    if kind == 'at-the-bound':
        # 16 MiB declared in a few hundred bytes: as much as a small backup
        # may declare.
        return lying(out, 16 << 20)
    stamp = plistlib.dumps({'timeStamp': datetime.datetime(2024, 3, 5, 18, 7, 9)})
    folder_list = {'damaged-folder-list': b'bplist00' + b'\xff' * 40,
                   'folder-list-bomb': list_bomb(300000)}.get(kind, plistlib.dumps({'title': 'Work'}))
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('G1.plist', folder_list)
        for n, text in enumerate(['alpha', 'beta']):
            z.writestr('G1/%04d.rtfd/TXT.rtf' % n, rtf(text))
            damaged = kind == 'damaged-note-list' and n == 1
            z.writestr('G1/%04d.plist' % n, b'<?xml version="1.0"?><plist><dict><key>' if damaged else stamp)
        if kind == 'over-bound-note':
            # A note's text past what a note holds (32 MiB): no writer made it.
            z.writestr('G1/0002.rtfd/TXT.rtf', rtf('x' * (33 << 20)))
            z.writestr('G1/0002.plist', stamp)
        if kind == 'long-name':
            z.writestr('G1/' + 'x' * 300 + '.txt', b'a name no file system takes')
            z.writestr('G1/0000.plist/inside', b'a file where a folder would go')
        elif kind == 'climbing':
            z.writestr('../../../escape.txt', b'names never climb out')
        elif kind == 'link-fan-out':
            # Twenty levels of two links each to the level below.
            z.writestr('G1/0002.rtfd/TXT.rtf', rtf('fan'))
            z.writestr('G1/0002.rtfd/l0/leaf', b'leaf')
            for level in range(1, 21):
                for name in 'ab':
                    link(z, 'G1/0002.rtfd/l%d/%s' % (level, name), '../l%d' % (level - 1))
        elif kind == 'link':
            link(z, 'G2', 'G1')
        elif kind == 'entry-past-a-note':
            # One file larger than any a note makes (its text at the note's
            # bound, twelve bytes a unit), deflated on its own.
            zeros(z, 'G1/0000.rtfd/photo.png', 386 << 20)
for kind in sys.argv[2:]:
    make(os.path.join(sys.argv[1], kind + '.quillbox'), kind)
)PY";

class BackupReaderHostileTest : public BackupStoreTest {
 public:
  std::string path(const std::string& name) { return device_.path(name); }

  // The archives of `kinds`, made in one run of the script.
  std::vector<std::string> makeBackups(const std::vector<std::string>& kinds) {
    const std::string script = path("make.py"), directory = path("archives");
    writeText(script, kMakeBackups);
    std::string command = "mkdir -p " + shellQuoted(directory) + " && python3 " + shellQuoted(script) + " " +
                          shellQuoted(directory);
    std::vector<std::string> archives;
    for (const auto& kind : kinds) {
      command += " " + kind;
      archives.push_back(directory + "/" + kind + ".quillbox");
    }
    EXPECT_EQ(runCommand(command + " && echo ok"), "ok\n");
    return archives;
  }
  static void writeText(const std::string& file, const std::string& text) {
    ns::FileManager::defaultManager().createFile(file, ns::Data(text.begin(), text.end()));
  }
  // Nothing left in the temporary directory: nothing was unpacked.
  std::vector<std::string> temporaryFiles() {
    auto& fm = ns::FileManager::defaultManager();
    return fm.contentsOfDirectory(fm.temporaryDirectory().path()).value_or(std::vector<std::string>{});
  }
};

TEST_F(BackupReaderHostileTest, HostileArchivesAreRefusedWholeAndExtrasIgnored) {
  const Texts backup{{"Work", {"alpha", "beta"}}};
  struct Case {
    std::string kind;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"plain", false}, {"long-name", false}, {"climbing", true}, {"link-fan-out", true}, {"link", true}, {"overlap", true}};
  std::vector<std::string> kinds;
  for (const auto& c : cases) kinds.push_back(c.kind);
  const std::vector<std::string> archives = makeBackups(kinds);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::string& archive = archives[k];
    SCOPED_TRACE(c.kind);
    ReaderCalls calls;
    readBackup(NTBackup(ns::URL::fileURLWithPath(archive)), calls);
    if (c.refused) {
      ASSERT_TRUE(calls.error);
      EXPECT_EQ(calls.error->localizedDescription(), "File doesn't seem to be a backup file.");
      EXPECT_FALSE(calls.folders);
    } else {
      ASSERT_TRUE(calls.folders) << (calls.error ? calls.error->description() : "no final call");
      EXPECT_EQ(textsOf(*calls.folders), backup);
    }
    EXPECT_EQ(calls.progress.back(), 1.0f);
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  }
}

// Bombs are refused from what the archive declares: not one entry is
// inflated (no progress is reported), and the person reads that the file
// is no backup.
TEST_F(BackupReaderHostileTest, BombsAreRefusedBeforeAnythingIsInflated) {
  const std::vector<std::string> archives =
      makeBackups({"shared-255MiB", "shared-small", "entry-past-a-note", "far-past-its-size"});
  for (const auto& archive : archives) {
    SCOPED_TRACE(archive);
    int progressCalls = 0;
    ns::Error error;
    EXPECT_FALSE(NTBackupArchiveReader::read(archive, NTBackupArchiveReader::limits(),
                                             [&](float) { ++progressCalls; }, &error));
    EXPECT_EQ(error.code(), -8) << error.description();
    EXPECT_EQ(progressCalls, 0);
    ReaderCalls calls;
    readBackup(NTBackup(ns::URL::fileURLWithPath(archive)), calls);
    ASSERT_TRUE(calls.error);
    EXPECT_EQ(calls.error->localizedDescription(), "File doesn't seem to be a backup file.");
    EXPECT_FALSE(calls.folders);
  }
  auto size = ns::FileManager::defaultManager().attributesOfItem(archives[0])->size;
  EXPECT_LT(size, 300u << 10) << "the bomb is the small file it was";
}

// A small backup may declare up to 16 MiB: one declaring exactly that is
// no bomb, and is read entry by entry (here refused where its entry is not
// what it declares).
TEST_F(BackupReaderHostileTest, ABackupDeclaringAsMuchAsItMayIsRead) {
  const std::string archive = makeBackups({"at-the-bound"}).at(0);
  int progressCalls = 0;
  ns::Error error;
  EXPECT_FALSE(NTBackupArchiveReader::read(archive, NTBackupArchiveReader::limits(), [&](float) { ++progressCalls; },
                                           &error));
  EXPECT_NE(error.code(), -8) << error.description();
  EXPECT_GT(progressCalls, 0);
}

// A property list that does not read (damaged, or one that would take far
// more memory than any list may) costs only what it tells: its folder's
// title, read as "Unnamed Folder", or its note's date, read as its
// package's. The rest of the backup reads and restores, and the restore
// names what stood in.
TEST_F(BackupReaderHostileTest, ListsThatDoNotReadCostOnlyWhatTheyTell) {
  const std::string dated = "the date of \u201c" "beta" "\u201d, which has the date of its file";
  const std::string untitled = "the name of a folder, whose notes are in \u201cUnnamed Folder\u201d";
  struct Case {
    std::string kind;
    std::string title;
    std::vector<std::string> unread;
  };
  const std::vector<Case> cases = {
      {"damaged-folder-list", "Unnamed Folder", {untitled}},
      {"folder-list-bomb", "Unnamed Folder", {untitled}},
      {"damaged-note-list", "Work", {dated}},
  };
  std::vector<std::string> kinds;
  for (const auto& c : cases) kinds.push_back(c.kind);
  const std::vector<std::string> archives = makeBackups(kinds);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.kind);
    ReaderCalls calls;
    readBackup(NTBackup(ns::URL::fileURLWithPath(archives[k])), calls);
    ASSERT_TRUE(calls.folders) << (calls.error ? calls.error->description() : "no final call");
    EXPECT_EQ(textsOf(*calls.folders), (Texts{{c.title, {"alpha", "beta"}}}));
    auto restored = BackupRestore::restoreNotes(ctx(), *calls.folders, {{c.title, {0, 1}}});
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->notes, 2u);
    EXPECT_EQ(restored->leftOut, std::vector<std::string>{});
    EXPECT_EQ(restored->unread, c.unread);
  }
}

// A note's text past what a note holds is no note the writer made: it is
// read no further than the bound and left out of the restore, named; the
// others come back.
TEST_F(BackupReaderHostileTest, NoteLargerThanANoteIsLeftOutNamed) {
  ReaderCalls calls;
  readBackup(NTBackup(ns::URL::fileURLWithPath(makeBackups({"over-bound-note"}).at(0))), calls);
  ASSERT_TRUE(calls.folders) << (calls.error ? calls.error->description() : "no final call");
  const NTBackupNotes& work = calls.folders->at("Work");
  ASSERT_EQ(work.size(), 3u);
  ns::Error error;
  EXPECT_FALSE(work.read(2, &error));
  EXPECT_TRUE(ui::isDocumentTooLongError(error) || ui::isDocumentTooLargeError(error)) << error.description();
  auto restored = BackupRestore::restoreNotes(ctx(), *calls.folders, {{"Work", {0, 1, 2}}});
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->notes, 2u);
  EXPECT_EQ(restored->leftOut, std::vector<std::string>{"a note in \u201cWork\u201d of " +
                                                        BackupTexts::mediumDateText(work.stamp(2)) +
                                                        ": larger than a note holds (32 MB)"});
}

// The caps are those of what a store of notes can be, the same whatever
// memory is free. A backup past them is refused before any entry is read,
// saying what it holds against what is read, not that it is no backup.
TEST_F(BackupReaderHostileTest, CapsAreFixedAndABackupPastThemIsToldSo) {
  const VLZipExtractionLimits limits = NTBackupArchiveReader::limits();
  EXPECT_EQ(limits.maxTotalBytes, 4ull << 30);
  EXPECT_EQ(limits.maxEntryBytes, 12 * uint64_t{32u << 20} + (1u << 20));  // a note's text at its bound as RTF
  EXPECT_EQ(limits.maxEntries, 250000u);
  const std::string archive = makeBackups({"plain"}).at(0);  // 5 entries, 886 bytes declared
  struct Case {
    const char* name;
    VLZipExtractionLimits limits;
    const char* says;  // nullptr: read
  };
  const Case cases[] = {
      {"one entry too many", {1u << 20, 4}, "it holds 5 files, and a backup is read up to 1024 KB in 4 files."},
      {"as many entries as allowed", {1u << 20, 5}, nullptr},
      {"a byte too many", {885, 5}, "its notes come to 886 B, and a backup is read up to 885 B in 5 files."},
      {"as many bytes as allowed", {886, 5}, nullptr},
      {"one entry too many, no bytes allowed", {0, 4}, "it holds 5 files, and a backup is read up to 0 B in 4 files."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int progressCalls = 0;
    ns::Error error;
    const int descriptors = openDescriptors();
    auto folders = NTBackupArchiveReader::read(archive, c.limits, [&](float) { ++progressCalls; }, &error);
    const bool read = folders.has_value();
    folders.reset();
    EXPECT_EQ(openDescriptors(), descriptors) << "the archive is closed again";
    if (!c.says) {
      EXPECT_TRUE(read) << error.description();
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_TRUE(NTBackupArchiveReader::isTooLargeError(error)) << error.description();
    EXPECT_EQ(error.domain(), ns::kCocoaErrorDomain);
    EXPECT_EQ(error.code(), 263);
    EXPECT_EQ(error.localizedDescription(), std::string("The backup is too large to be read: ") + c.says);
    EXPECT_EQ(progressCalls, 0);
  }
  // As many entries as allowed, one of them past an entry's cap: refused
  // as no backup, not told too large.
  ns::Error error;
  EXPECT_FALSE(NTBackupArchiveReader::read(archive, {1u << 20, 5, 100}, nullptr, &error));
  EXPECT_EQ(error.code(), -8) << error.description();  // the archive's limit error
  EXPECT_FALSE(NTBackupArchiveReader::isTooLargeError(error)) << error.description();
}

// Only the error that tells a backup too large is taken for it; another
// error of the same domain, or of the same code, tells what it tells.
TEST_F(BackupReaderHostileTest, OnlyTheTooLargeErrorIsTakenForOne) {
  const VLZipExtractionLimits limits = NTBackupArchiveReader::limits();
  struct Case {
    const char* name;
    ns::Error error;
    bool tooLarge;
  };
  const Case cases[] = {
      {"too large", NTBackupArchiveReader::tooLargeError(5ull << 30, 3, limits), true},
      {"too large for its files", NTBackupArchiveReader::tooLargeError(0, 300000, limits), true},
      {"the same code, unmarked", ns::Error::withDescription(ns::kCocoaErrorDomain, 263, "The file is too large."), false},
      {"another of the domain", ns::Error::withDescription(ns::kCocoaErrorDomain, 260, "No such file."), false},
  };
  for (const auto& c : cases) EXPECT_EQ(NTBackupArchiveReader::isTooLargeError(c.error), c.tooLarge) << c.name;
}

// A backup made by the writer, then every single bit of one note's
// compressed text flipped in turn: the reader refuses the archive or reads
// exactly what was written, never altered text.
TEST_F(BackupReaderHostileTest, FlippedBitsNeverRestoreAlteredText) {
  addFolder("Budget", {"Budget \xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9"});
  load();
  WriterCalls written;
  backUp(written);
  ASSERT_TRUE(written.backup) << (written.error ? written.error->description() : "no call");
  const std::string good = written.backup->URL().path();
  ns::Error error;
  auto original = NTBackupArchiveReader::read(good, NTBackupArchiveReader::limits(), nullptr, &error);
  ASSERT_TRUE(original) << error.description();

  // Where the first note's compressed text lies in the file.
  const std::string range = runCommand(
      "python3 -c \"import sys, zipfile, struct\n"
      "z = zipfile.ZipFile(sys.argv[1]); i = [i for i in z.infolist() if i.filename.endswith('0000.rtfd/TXT.rtf')][0]\n"
      "d = open(sys.argv[1], 'rb').read()[i.header_offset:]\n"
      "print(i.header_offset + 30 + struct.unpack('<H', d[26:28])[0] + struct.unpack('<H', d[28:30])[0], "
      "i.compress_size)\" " +
      shellQuoted(good));
  size_t start = 0, size = 0;
  ASSERT_EQ(std::sscanf(range.c_str(), "%zu %zu", &start, &size), 2) << range;
  auto bytes = ns::FileManager::defaultManager().contentsAtPath(good);
  ASSERT_TRUE(bytes);
  ASSERT_GT(size, 50u);

  const std::string damaged = path("damaged.quillbox");
  auto flippedAt = [&](size_t bit) {
    ns::Data flipped = *bytes;
    flipped[start + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    // Scratch: no need for the atomic, durable write of createFile.
    return ns::FileManager::defaultManager().writeData(flipped, damaged, {.durable = false});
  };
  std::optional<size_t> refusedBit;
  int refused = 0;
  for (size_t bit = 0; bit < size * 8; ++bit) {
    ASSERT_TRUE(flippedAt(bit));
    auto read = NTBackupArchiveReader::read(damaged, NTBackupArchiveReader::limits(), nullptr, &error);
    if (!read) {
      ++refused;
      refusedBit = bit;
      continue;
    }
    ASSERT_EQ(textsOf(*read), textsOf(*original)) << "bit " << bit;
  }
  EXPECT_GT(refused, static_cast<int>(size * 8) / 2);

  // Through the manager: the damaged archive is no backup, and nothing of
  // it is handed on.
  ASSERT_TRUE(refusedBit);
  ASSERT_TRUE(flippedAt(*refusedBit));
  ReaderCalls calls;
  readBackup(NTBackup(ns::URL::fileURLWithPath(damaged)), calls);
  ASSERT_TRUE(calls.error);
  EXPECT_EQ(calls.error->localizedDescription(), "File doesn't seem to be a backup file.");
  EXPECT_FALSE(calls.folders);
}

}  // namespace
}  // namespace notes::testing
