/*
 * Exercises FileWrapper against a real file system: trees of wrappers are written out and read
 * back, and trees built directly with std::filesystem are read to probe links, depth and entry
 * limits. The fixture gives each test a fresh temporary directory and removes it afterwards, so
 * tests share no files. ASSERT guards the reads and writes that later lines depend on, while
 * EXPECT lets the remaining checks run. Failures are judged through the Error passed by pointer,
 * by code and sometimes by domain or exact message.
 */
#include "Platform/Foundation/FileWrapper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ns {
namespace {

namespace fs = std::filesystem;

class FileWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/filewrapper-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Names of the direct children only, sorted because directory_iterator promises no order. Dot
  // files are included, so a hidden leftover would show up too.
  std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }
  fs::path root_;
};

TEST_F(FileWrapperTest, DirectoryRoundTripsThroughDisk) {
  FileWrapper package = FileWrapper::directory();
  package.addRegularFile(bytes("{\\rtf1 x}"), "TXT.rtf");
  EXPECT_EQ(package.addRegularFile(bytes("one"), "image.png"), "image.png");
  // A taken name gets a number before its extension, and the returned name is the key under which
  // the file is found later.
  EXPECT_EQ(package.addRegularFile(bytes("two"), "image.png"), "image 2.png");
  FileWrapper nested = FileWrapper::directory({}, "sub");
  // Bytes 0 and 255 would expose contents handled as a C string or as text, and the leading dot
  // checks that reading keeps hidden files.
  nested.addRegularFile(Data{0, 1, 2, 255}, ".hidden");
  package.addFileWrapper(nested);

  std::string path = root_ / "note.rtfd";
  Error error;
  ASSERT_TRUE(package.write(path, kFileWrapperWritingAtomic, {}, &error)) << error.description();
  EXPECT_EQ(listing(root_), std::vector<std::string>{"note.rtfd"});  // nothing left beside it

  auto read = FileWrapper::read(path, &error);
  ASSERT_TRUE(read) << error.description();
  EXPECT_TRUE(read->isDirectory());
  // The package was created without a name, so this one comes from the path.
  EXPECT_EQ(read->filename(), "note.rtfd");
  // TXT.rtf, image.png, image 2.png and sub; .hidden counts inside sub, not here.
  ASSERT_EQ(read->fileWrappers().size(), 4u);
  EXPECT_EQ(read->fileWrappers().at("image 2.png").regularFileContents(), bytes("two"));
  EXPECT_EQ(read->fileWrappers().at("sub").fileWrappers().at(".hidden").regularFileContents(),
            (Data{0, 1, 2, 255}));
}

TEST_F(FileWrapperTest, AtomicWriteReplacesAnOldPackageWhole) {
  for (uint32_t options : {kFileWrapperWritingAtomic, 0u}) {
    // The option value is part of the name, so the second pass does not start on the package left
    // by the first.
    std::string path = root_ / ("p" + std::to_string(options) + ".rtfd");
    FileWrapper first = FileWrapper::directory();
    first.addRegularFile(bytes("old"), "TXT.rtf");
    first.addRegularFile(bytes("old image"), "a.png");
    ASSERT_TRUE(first.write(path, options, {}));
    FileWrapper second = FileWrapper::directory();
    second.addRegularFile(bytes("new"), "TXT.rtf");
    ASSERT_TRUE(second.write(path, options, {}));
    // a.png must be gone: writing replaces the old package and does not merge into it.
    EXPECT_EQ(listing(path), std::vector<std::string>{"TXT.rtf"}) << options;
    EXPECT_EQ(FileWrapper::read(path + "/TXT.rtf")->regularFileContents(), bytes("new"));
  }
  // Through URLs, as the backup writer calls it.
  URL url = URL::fileURLWithPath((root_ / "url.rtfd").string());
  FileWrapper viaURL = FileWrapper::directory();
  viaURL.addRegularFile(bytes("x"), "TXT.rtf");
  ASSERT_TRUE(viaURL.write(url, kFileWrapperWritingAtomic, std::nullopt));
  EXPECT_EQ(FileWrapper::read(url)->fileWrappers().size(), 1u);
  // A file over a directory and back.
  std::string path = root_ / "swap";
  ASSERT_TRUE(FileWrapper::directory().write(path, kFileWrapperWritingAtomic, {}));
  // POSIX rename refuses to put a file over a directory, so a bare rename into place would fail
  // here.
  ASSERT_TRUE(FileWrapper::regularFile(bytes("f")).write(path, kFileWrapperWritingAtomic, {}));
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(FileWrapperTest, FailuresAreReportedWithCocoaCodes) {
  Error error;
  EXPECT_FALSE(FileWrapper::read(root_ / "missing", &error));
  EXPECT_EQ(error.domain(), kCocoaErrorDomain);
  EXPECT_EQ(error.code(), 260);

  EXPECT_FALSE(FileWrapper::directory().write(root_ / "no" / "parent.rtfd",
                                              kFileWrapperWritingAtomic, {}, &error));
  EXPECT_EQ(error.domain(), kCocoaErrorDomain);
  // A missing parent on writing gives 4, unlike the 260 for a missing path on reading.
  EXPECT_EQ(error.code(), 4);

  if (::geteuid() != 0) {  // root writes anywhere
    fs::create_directory(root_ / "locked");
    // Without owner write permission no entry can be created inside. The folder stays empty, so
    // TearDown can still remove it.
    fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(FileWrapper::regularFile(bytes("x")).write(root_ / "locked" / "f",
                                                            kFileWrapperWritingAtomic, {}, &error));
    EXPECT_EQ(error.code(), 513);
  }
}

// Links are not followed: forty levels of two links each to the level
// below would otherwise be read 2^40 times.
TEST_F(FileWrapperTest, LinksAreNeverFollowed) {
  fs::path package = root_ / "note.rtfd";
  fs::create_directories(package / "l0");
  std::ofstream(package / "TXT.rtf") << "{\\rtf1 x}";
  std::ofstream(package / "l0" / "leaf") << "leaf";
  for (int level = 1; level <= 40; ++level) {
    fs::path dir = package / ("l" + std::to_string(level));
    fs::create_directory(dir);
    // A relative target resolves from the folder holding the link: l1/a with "../l0" leads to l0
    // in the package.
    const std::string below = "../l" + std::to_string(level - 1);
    fs::create_directory_symlink(below, dir / "a");
    fs::create_directory_symlink(below, dir / "b");
  }
  fs::create_symlink("/etc/hostname", package / "outside");

  auto read = FileWrapper::read(package);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->fileWrappers().size(), 42u);  // TXT.rtf and l0 ... l40
  EXPECT_FALSE(read->fileWrappers().contains("outside"));
  // l40 holds nothing but two links, and skipped links leave an empty folder, not an error.
  EXPECT_TRUE(read->fileWrappers().at("l40").fileWrappers().empty());
  EXPECT_EQ(read->fileWrappers().at("l0").fileWrappers().at("leaf").regularFileContents(), bytes("leaf"));

  Error error;
  // A link given as the path itself is refused with an error, whereas one met inside a package is
  // left out.
  EXPECT_FALSE(FileWrapper::read(package / "l1" / "a", &error));
  EXPECT_EQ(error.domain(), kCocoaErrorDomain);
}

// A read takes folders nested kFileWrapperMaxDepth deep and
// kFileWrapperMaxEntries files and folders, and refuses one more of
// either, saying which, whatever the files hold.
TEST_F(FileWrapperTest, ReadingStopsPastTheDepthAndTheEntriesItTakes) {
  fs::path deep = root_ / "deep.rtfd";
  fs::path folder = deep;
  // The package folder itself is not counted: with a limit of 8, eight "d" folders lie below
  // deep.rtfd.
  for (int level = 1; level <= kFileWrapperMaxDepth; ++level) folder /= "d";
  fs::create_directories(folder);
  std::ofstream(folder / "leaf") << "leaf";
  auto read = FileWrapper::read(deep);
  ASSERT_TRUE(read);
  // Points into the tree owned by read, so it must not be used once read is assigned again below.
  const FileWrapper* level = &*read;
  for (int i = 0; i < kFileWrapperMaxDepth; ++i) level = &level->fileWrappers().at("d");
  EXPECT_EQ(level->fileWrappers().at("leaf").regularFileContents(), bytes("leaf"));

  // One level too many, and empty: the folder alone is enough for refusal.
  fs::create_directory(folder / "d");
  Error error;
  EXPECT_FALSE(FileWrapper::read(deep, &error));
  EXPECT_EQ(error.code(), 259);
  EXPECT_EQ(error.localizedDescription(),
            "The file \u201cdeep.rtfd\u201d couldn\u2019t be opened because its folders are nested more than 8 deep.");

  fs::path crowded = root_ / "crowded.rtfd";
  fs::create_directories(crowded / "sub");
  // Each temporary stream creates an empty file and closes at once. Starting at 1 leaves room for
  // "sub": with a limit of 10,000, 4,999 files plus "sub" here and 5,000 files inside it make
  // exactly 10,000.
  for (size_t i = 1; i < kFileWrapperMaxEntries / 2; ++i) std::ofstream(crowded / ("f" + std::to_string(i)));
  for (size_t i = 0; i < kFileWrapperMaxEntries / 2; ++i) std::ofstream(crowded / "sub" / ("f" + std::to_string(i)));
  read = FileWrapper::read(crowded);  // "sub" and the files: the most taken
  ASSERT_TRUE(read);
  EXPECT_EQ(read->fileWrappers().size(), kFileWrapperMaxEntries / 2);
  // The extra file goes into "sub", showing that the limit covers the whole tree and not each
  // folder.
  std::ofstream(crowded / "sub" / "one more");
  EXPECT_FALSE(FileWrapper::read(crowded, &error));
  // Depth and entry count share this code, so only the description tells them apart.
  EXPECT_EQ(error.code(), 259);
  EXPECT_EQ(error.localizedDescription(),
            "The file \u201ccrowded.rtfd\u201d couldn\u2019t be opened because it holds more than 10,000 files and "
            "folders.");
}

}  // namespace
}  // namespace ns
