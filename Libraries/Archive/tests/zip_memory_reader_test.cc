/*
 * Reads archives into memory through VLZipMemoryReader and checks the names, kinds, contents and
 * error codes it gives. readAll() opens an archive with the default limits, reads its entries in
 * order and folds each into one string, so a whole archive compares as a list. The size and count
 * limits are enforced when the archive is opened, while an encrypted entry fails only when it is
 * read. Entries carry the names an extraction would give them, but no file may be written.
 */
#include <gtest/gtest.h>

#include <map>

#include "Libraries/Archive/VLZipArchive.h"
#include "Libraries/Archive/VLZipMemoryReader.h"
#include "Libraries/Archive/tests/ZipTestSupport.h"

namespace {

namespace fs = std::filesystem;
using ziptest::writeFile;

class VLZipMemoryReaderTest : public ziptest::ZipTest {
 protected:
  // Every entry as "path|kind|content", kind d (directory), l (link), f.
  std::vector<std::string> readAll(const std::string& archive, ns::Error* error) {
    auto reader = VLZipMemoryReader::open(archive, VLZipExtractionLimits{}, error);
    // Failures come back as a single marker string, so a test can expect them like any other list;
    // entries read before the failure are dropped.
    if (!reader) return {"(not opened)"};
    std::vector<std::string> out;
    for (const auto& entry : reader->entries()) {
      auto data = reader->read(entry, error);
      if (!data) return {"(not read) " + entry.path};
      // A directory is tested for first, so it shows as d whatever isSymlink says.
      out.push_back(entry.path + "|" + (entry.isDirectory ? "d" : entry.isSymlink ? "l" : "f") + "|" +
                    std::string(data->begin(), data->end()));
    }
    return out;
  }
};

TEST_F(VLZipMemoryReaderTest, EntriesAreReadAsAnExtractionWouldNameThem) {
  std::string out;
  ASSERT_EQ(python(R"(
import sys, stat, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('folder/', b'')
    z.writestr('folder/note.txt', b'hello ' * 1000)
    z.writestr('../../climb.txt', b'up')
    z.writestr('__MACOSX/._note.txt', b'resource fork')
    i = zipfile.ZipInfo('folder/link'); i.create_system = 3
    i.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(i, b'../../etc/passwd')
    z.writestr('..', b'only dots')
)",
                   {path("a.zip")}, &out),
            0)
      << out;
  ns::Error error;
  // '../../climb.txt' loses its parent segments and the __MACOSX entry is left out. '..' has no
  // name left and takes its index, 5, which counts the skipped entry too. The link's target leads
  // out but comes back as plain content, since no link is made.
  EXPECT_EQ(readAll(path("a.zip"), &error),
            (std::vector<std::string>{"folder|d|", "folder/note.txt|f|" + [] {
                                        std::string s;
                                        for (int i = 0; i < 1000; ++i) s += "hello ";
                                        return s;
                                      }(),
                                      "climb.txt|f|up", "folder/link|l|../../etc/passwd", "5|f|only dots"}))
      << error.description();
  EXPECT_TRUE(tree(root_) == (std::vector<std::string>{"a.zip"})) << "nothing is written";

  // An archive without entries, as zipping an empty directory writes it.
  fs::create_directories(path("empty"));
  ASSERT_TRUE(VLZipArchive::createZipFileAtPath(path("empty.zip"), path("empty")));
  EXPECT_EQ(readAll(path("empty.zip"), &error), std::vector<std::string>{});
}

TEST_F(VLZipMemoryReaderTest, FailuresCarryTheirCodes) {
  writeFile(path("garbage.zip"), "no archive here");
  ASSERT_EQ(python("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                   "    for k in range(20): z.writestr('f%d' % k, b'x' * 100)\n",
                   {path("twenty.zip")}),
            0);
  // Three entries whose central records all point at one local entry: one
  // stream that would be inflated three times.
  ASSERT_EQ(python(R"(
import struct, sys, zlib
raw = b'x' * 100
c = zlib.compressobj(9, zlib.DEFLATED, -15); comp = c.compress(raw) + c.flush()
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, zlib.crc32(raw), len(comp), len(raw), 1, 0) + b'a' + comp
central = b''.join(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 8, 0, 0x21, zlib.crc32(raw), len(comp),
                               len(raw), 1, 0, 0, 0, 0, 0o100644 << 16, 0) + n for n in (b'a', b'b', b'c'))
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 3, 3, len(central), len(local), 0)
open(sys.argv[1], 'wb').write(local + central + end)
)",
                   {path("shared.zip")}),
            0);
  ziptest::writeLockedArchive(path("locked.zip"), "secret");
  struct Case {
    const char* what;
    std::string archive;
    VLZipExtractionLimits limits;
    bool opens;
    // Error code of open() when opens is false, otherwise of read(); 0 when everything can be
    // read.
    int64_t code;
  };
  // twenty.zip holds 20 entries of 100 bytes, 2000 in all. The limits are total bytes, entry count
  // and bytes per entry, and each refusal comes from a limit one too low: 19 entries, 1999 bytes
  // or 99 bytes per entry. A value equal to its limit passes, as "just fits" shows. shared.zip
  // declares just 300 bytes, so it is refused for the shared data, not for its size.
  const Case cases[] = {
      {"not an archive", path("garbage.zip"), {}, false, VLZipArchiveErrorCodeFailedOpenZipFile},
      {"too many entries", path("twenty.zip"), {1u << 20, 19}, false, VLZipArchiveErrorCodeLimitExceeded},
      {"too many bytes", path("twenty.zip"), {1999, 100}, false, VLZipArchiveErrorCodeLimitExceeded},
      {"one entry too large", path("twenty.zip"), {1u << 20, 100, 99}, false, VLZipArchiveErrorCodeLimitExceeded},
      {"just fits", path("twenty.zip"), {2000, 20, 100}, true, 0},
      {"entries that share data", path("shared.zip"), {}, false, VLZipArchiveErrorCodeLimitExceeded},
      {"encrypted", path("locked.zip"), {}, true, VLZipArchiveErrorCodeFailedOpenFileInZip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ns::Error error;
    auto reader = VLZipMemoryReader::open(c.archive, c.limits, &error);
    ASSERT_EQ(bool(reader), c.opens) << error.description();
    if (!reader) {
      EXPECT_EQ(error.domain(), kVLZipArchiveErrorDomain);
      EXPECT_EQ(error.code(), c.code);
      continue;
    }
    bool allRead = true;
    // The && stops reading at the first failure, so error still holds that failure's code.
    for (const auto& entry : reader->entries()) allRead = allRead && reader->read(entry, &error);
    EXPECT_EQ(allRead, c.code == 0);
    if (c.code) {
      EXPECT_EQ(error.code(), c.code);
    }
  }
}

// An archive whose end record says 65,535 entries without zip64 records (as
// archives of that many entries or more were written before) is read to its
// true count, taken from its central directory; one whose central directory
// does not end at the end record is refused, not read past.
TEST_F(VLZipMemoryReaderTest, OverflowedCountsAreTakenFromTheCentralDirectory) {
  struct Case {
    const char* what;
    const char* patch;  // python statements on `b`, the archive's bytes, and `e`, its end record's offset
    std::vector<std::string> entries;
  };
  // The patch sets the two 16-bit counts at e+8 to 65,535 although the true count is 3. The second
  // case also raises the directory size at e+12 by 4, so the directory no longer ends where the
  // end record begins.
  const Case cases[] = {
      {"counts saying 65,535", "b[e+8:e+12] = b'\\xff\\xff\\xff\\xff'", {"a|f|1", "b|f|2", "c|f|3"}},
      {"and a directory size past its end",
       "b[e+8:e+12] = b'\\xff\\xff\\xff\\xff'; b[e+12:e+16] = (int.from_bytes(b[e+12:e+16], 'little') + 4).to_bytes(4, 'little')",
       {"(not opened)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = path("overflowed.zip");
    std::string out;
    // The raw string hands \x05\x06 to Python as written, and rfind takes the last match, where
    // the end record stands. The patch is joined on at column 0, after the with block has closed
    // the archive.
    ASSERT_EQ(python(std::string(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data in (('a', b'1'), ('b', b'2'), ('c', b'3')): z.writestr(name, data)
b = bytearray(open(sys.argv[1], 'rb').read()); e = b.rfind(b'PK\x05\x06')
)") + c.patch + "\nopen(sys.argv[1], 'wb').write(b)\n",
                     {archive}, &out),
              0)
        << out;
    ns::Error error;
    EXPECT_EQ(readAll(archive, &error), c.entries);
  }
}

}  // namespace
