/*
 * Runs the file manager against a fresh temporary device for each test, and against folders beside
 * the device where the rules differ. Most tests set a scene, make a call and compare the result,
 * the error's code and the path it names, then look at the disk to see that a refused call changed
 * nothing. Some scenes need more than files: a child process with its own mounts, descriptor 0
 * closed, a cleared file mode mask, or several threads at once. Where the system does not allow a
 * scene, the test is skipped.
 */
#include "Platform/Foundation/FileManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Foundation/tests/system_test_support.h"

namespace ns {
namespace {

Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

// The path an error names ("" when it names none).
std::string pathNamedBy(const Error& error) {
  // A value under the key that is not a string counts as no path.
  const Value* named = error.userInfo().find(kFilePathErrorKey);
  return named && named->asString() ? *named->asString() : "";
}

// Each test gets its own fixture object and so its own device, while the file manager is the one
// shared by the process and works on whichever device is current.
class FileManagerTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return device_.path(relative); }
  // A failed ASSERT_TRUE in a helper leaves only the helper: the failure is recorded, but the
  // calling test goes on.
  void write(const std::string& relative, std::string_view text) {
    ASSERT_TRUE(fm_.writeData(bytes(text), path(relative), {}));
  }
  testing::TemporaryDevice device_;
  FileManager& fm_ = FileManager::defaultManager();
};

TEST_F(FileManagerTest, DeviceDirectories) {
  const std::string app = device_.directory() + "/App";
  EXPECT_EQ(fm_.documentsDirectory().path(), app + "/Documents");
  EXPECT_EQ(fm_.libraryDirectory().path(), app + "/Library");
  EXPECT_EQ(fm_.preferencesDirectory().path(), app + "/Library/Preferences");
  EXPECT_EQ(fm_.cachesDirectory().path(), app + "/Library/Caches");
  EXPECT_EQ(fm_.applicationSupportDirectory().path(), app + "/Library/Application Support");
  EXPECT_EQ(fm_.temporaryDirectory().path(), app + "/tmp");
  // These folders are expected without any call to create them, since booting the device lays them
  // down.
  for (const URL& url : {fm_.documentsDirectory(), fm_.preferencesDirectory(), fm_.temporaryDirectory()}) {
    bool isDirectory = false;
    EXPECT_TRUE(fm_.fileExists(url, &isDirectory) && isDirectory) << url.path();
  }
  auto group = fm_.containerURLForSecurityApplicationGroupIdentifier("group.com.tavrix.Quillbox");
  ASSERT_TRUE(group);
  EXPECT_TRUE(fm_.fileExists(group->path()));
  // The identifier becomes part of a path, so one that would climb out of its parent folder is
  // refused.
  EXPECT_FALSE(fm_.containerURLForSecurityApplicationGroupIdentifier("../escape"));
  EXPECT_FALSE(fm_.ubiquityContainerURL("iCloud.com.tavrix.Quillbox")) << "not signed in";

  // The new facts count from the next call on, without another boot.
  DeviceFacts facts;
  facts.iCloudSignedIn = true;
  device_.device().setFacts(facts);
  auto cloud = fm_.ubiquityContainerURL("iCloud.com.tavrix.Quillbox");
  ASSERT_TRUE(cloud);
  EXPECT_TRUE(fm_.fileExists(cloud->path()));

  auto t1 = fm_.createUniqueTemporaryDirectory(), t2 = fm_.createUniqueTemporaryDirectory();
  ASSERT_TRUE(t1 && t2);
  EXPECT_NE(*t1, *t2);
  // An empty list means a folder with nothing in it; a folder that cannot be listed would give no
  // list at all.
  EXPECT_EQ(fm_.contentsOfDirectory(t1->path()), std::vector<std::string>{});
}

TEST_F(FileManagerTest, ErrorCodesCallersCompare) {
  // The same missing file has two codes: reading, listing or asking for attributes gives
  // kFileReadNoSuchFileError, while removing, moving or writing gives kFileNoSuchFileError.
  // Creating a folder that exists is an error here because intermediates are not asked for. With
  // them asked for, "existing/sub" still fails, as a file stands where its parent folder should
  // be.
  struct Case {
    const char* what;
    std::function<bool(Error*)> op;
    int64_t code;
  } cases[] = {
      {"remove missing", [&](Error* e) { return fm_.removeItem(path("nope"), e); }, kFileNoSuchFileError},
      {"read missing", [&](Error* e) { return fm_.contentsAtPath(path("nope"), e).has_value(); },
       kFileReadNoSuchFileError},
      {"attributes missing", [&](Error* e) { return fm_.attributesOfItem(path("nope"), e).has_value(); },
       kFileReadNoSuchFileError},
      {"list missing", [&](Error* e) { return fm_.contentsOfDirectory(path("nope"), e).has_value(); },
       kFileReadNoSuchFileError},
      {"move missing", [&](Error* e) { return fm_.moveItem(path("nope"), path("x"), e); }, kFileNoSuchFileError},
      {"write into missing dir", [&](Error* e) { return fm_.writeData(bytes("x"), path("no/dir/f"), {}, e); },
       kFileNoSuchFileError},
      {"exclusive write on existing",
       [&](Error* e) { return fm_.writeData(bytes("x"), path("existing"), {.withoutOverwriting = true}, e); },
       kFileWriteFileExistsError},
      {"atomic exclusive write on existing",
       [&](Error* e) {
         return fm_.writeData(bytes("x"), path("existing"), {.atomic = true, .withoutOverwriting = true}, e);
       },
       kFileWriteFileExistsError},
      {"move onto existing", [&](Error* e) { return fm_.moveItem(path("other"), path("existing"), e); },
       kFileWriteFileExistsError},
      {"copy onto existing", [&](Error* e) { return fm_.copyItem(path("other"), path("existing"), e); },
       kFileWriteFileExistsError},
      {"mkdir existing", [&](Error* e) { return fm_.createDirectory(path("App"), false, e); },
       kFileWriteFileExistsError},
      {"mkdir over a file", [&](Error* e) { return fm_.createDirectory(path("existing/sub"), true, e); },
       kFileWriteFileExistsError},
  };
  // The table above only holds the calls; they run in the loop below, so the files they need can
  // be written here.
  write("existing", "old");
  write("other", "other");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Error error;
    EXPECT_FALSE(c.op(&error));
    EXPECT_EQ(error.domain(), kCocoaErrorDomain);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_TRUE(error.userInfo().contains(kFilePathErrorKey));
  }
  // None of the refused calls may have touched either file, neither the one in the way nor the one
  // to be moved or copied.
  EXPECT_EQ(fm_.contentsAtPath(path("existing")), bytes("old"));
  EXPECT_EQ(fm_.contentsAtPath(path("other")), bytes("other"));
}

// A file is writable where it is, in the device and outside it; a missing
// one, or one in a missing folder, is not.
TEST_F(FileManagerTest, OnlyAFileThatIsThereIsWritable) {
  write("App/Documents/kept", "kept");
  // This is a sibling of the device's folder, not something in it, so the test removes it itself
  // at the end.
  const std::string outside = device_.directory() + "-outside";
  std::ofstream(outside) << "outside";
  const struct {
    std::string path;
    bool writable;
  } cases[] = {{path("App/Documents/kept"), true},
               {path("App/Documents/missing"), false},
               {path("App/Missing/file"), false},
               {outside, true},
               {outside + "-missing", false}};
  for (const auto& c : cases) EXPECT_EQ(fm_.isWritableFile(c.path), c.writable) << c.path;
  std::filesystem::remove(outside);
}

// A new temporary folder that cannot be made (its volume read-only) is no
// folder, with the reason. Told in a child, whose own mount of the
// temporary folder is read-only (as root, or as its own user's root).
TEST_F(FileManagerTest, ATemporaryFolderThatCannotBeMadeSaysWhy) {
  const std::string tmp = fm_.temporaryDirectory().path();
  // The child changes its own mounts, which must not reach the test process. A failed expectation
  // in the child would be lost with it, so it answers through its exit code instead. It leaves
  // with _exit, which runs none of the exit handlers copied from the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    // The ids are read before unshare: in a new user namespace they show as unmapped until the
    // maps below are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // A new mount namespace needs privilege. Root has it; any other user gets it by entering a new
    // user namespace in the same call. Code 100 means the scene could not be set, and the parent
    // then skips the test.
    if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) ::_exit(100);
    // The whole text has to go in one write, as the kernel takes an id map only once.
    auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0) ::close(fd);
      return written;
    };
    // Without privilege, setgroups must be denied before the kernel accepts a gid map. For user
    // 1000 the uid map reads "0 1000 1": id 0 inside stands for 1000 outside, for a single id.
    if (uid != 0 && !(put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                      put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
      ::_exit(100);
    // The order matters. Mounts are first made private so that nothing spreads to the parent's
    // view. The folder is then bound onto itself to become a mount of its own, and only then
    // remounted read-only, because a first bind ignores the read-only flag.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(tmp.c_str(), tmp.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, tmp.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      ::_exit(100);
    // Booted again, as the app starting on it: the folder held at boot is
    // the one of this mount.
    Device::boot(device_.directory());
    Error error;
    if (fm_.createUniqueTemporaryDirectory(&error)) ::_exit(1);
    if (error.code() != kFileWriteVolumeReadOnlyError) ::_exit(2);
    // The error has to name the temporary folder itself, not the new folder that was to be made in
    // it.
    const Value* said = error.userInfo().find(kFilePathErrorKey);
    ::_exit(said && *said == Value(tmp) ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code; 200 stands for that and fails the check below.
  const int answer = WIFEXITED(status) ? WEXITSTATUS(status) : 200;
  if (answer == 100) GTEST_SKIP() << "cannot mount a folder read-only here";
  EXPECT_EQ(answer, 0) << "1: made; 2: said otherwise; 3: another path";
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(FileManagerTest, PermissionErrorsWhenNotRoot) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  ASSERT_TRUE(fm_.createDirectory(path("locked"), false));
  write("locked/f", "x");
  // Mode 0500 lets the owner list and enter the folder but not add to it, and an atomic write to a
  // new name has to add a file.
  ASSERT_TRUE(fm_.setAttributes({.posixPermissions = 0500}, path("locked")));
  Error error;
  EXPECT_FALSE(fm_.writeData(bytes("y"), path("locked/g"), {.atomic = true}, &error));
  EXPECT_EQ(error.code(), kFileWriteNoPermissionError);
  // The write permission is given back, since without it the file in the folder could not be
  // removed.
  ASSERT_TRUE(fm_.setAttributes({.posixPermissions = 0700}, path("locked")));
}

TEST_F(FileManagerTest, CreateListEnumerateRemove) {
  ASSERT_TRUE(fm_.createDirectory(path("a/b/c"), true));
  EXPECT_TRUE(fm_.createDirectory(path("a/b/c"), true)) << "existing directory is fine with intermediates";
  write("a/z.txt", "z");
  write("a/.hidden", "h");
  write("a/b/c/deep", "d");

  // Names come sorted, and a leading dot sorts before letters. Only direct children are listed, so
  // "c" is missing here.
  EXPECT_EQ(fm_.contentsOfDirectory(path("a")), (std::vector<std::string>{".hidden", "b", "z.txt"}));
  auto visible = fm_.contentsOfDirectory(URL::fileURLWithPath(path("a")), {.skipsHiddenFiles = true});
  ASSERT_TRUE(visible);
  ASSERT_EQ(visible->size(), 2u);
  EXPECT_EQ((*visible)[0].lastPathComponent(), "b");
  EXPECT_TRUE((*visible)[0].hasDirectoryPath());
  EXPECT_FALSE((*visible)[1].hasDirectoryPath());

  // Paths are relative to the folder asked about, hidden files are included, and each folder comes
  // right before what it holds.
  EXPECT_EQ(fm_.subpathsOfDirectory(path("a")),
            (std::vector<std::string>{".hidden", "b", "b/c", "b/c/deep", "z.txt"}));

  ASSERT_TRUE(fm_.removeItem(path("a")));
  EXPECT_FALSE(fm_.fileExists(path("a")));
}

TEST_F(FileManagerTest, MoveAndCopyTrees) {
  ASSERT_TRUE(fm_.createDirectory(path("src/inner"), true));
  write("src/inner/f", "payload");
  // The target is relative, so the link in the copy leads to the copy's own file although its text
  // is unchanged.
  ASSERT_TRUE(fm_.createSymbolicLink(path("src/link"), "inner/f"));
  ASSERT_TRUE(fm_.setAttributes({.posixPermissions = 0640, .creationDate = Date(1000)}, path("src/inner/f")));

  ASSERT_TRUE(fm_.copyItem(path("src"), path("copy")));
  EXPECT_TRUE(fm_.contentsEqual(path("src"), path("copy")));
  EXPECT_EQ(fm_.destinationOfSymbolicLink(path("copy/link")), std::optional<std::string>("inner/f"));
  auto copied = fm_.attributesOfItem(path("copy/inner/f"));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->posixPermissions, 0640u);
  EXPECT_EQ(copied->creationDate, Date(1000));

  Error error;
  // The target lies inside the source, so a copy would keep finding its own output. It is refused
  // before anything is made, which the check on the target confirms.
  EXPECT_FALSE(fm_.copyItem(path("src"), path("src/inner/again"), &error)) << "into itself";
  EXPECT_EQ(error.code(), kFileWriteUnknownError);
  EXPECT_FALSE(fm_.fileExists(path("src/inner/again")));

  // "changed" is as long as "payload", seven bytes, so the trees differ in content alone and
  // comparing sizes would not be enough.
  write("copy/inner/f", "changed");
  EXPECT_FALSE(fm_.contentsEqual(path("src"), path("copy")));

  ASSERT_TRUE(fm_.moveItem(path("src"), path("moved")));
  EXPECT_FALSE(fm_.fileExists(path("src")));
  EXPECT_EQ(fm_.contentsAtPath(path("moved/inner/f")), bytes("payload"));
}

TEST_F(FileManagerTest, AttributesAndCreationDate) {
  write("f", "12345");
  auto before = fm_.attributesOfItem(path("f"));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size, 5u);
  EXPECT_EQ(before->type, FileType::Regular);
  EXPECT_FALSE(before->protection.has_value());
  // Without a stored date the birth (or modification) time stands in.
  EXPECT_LE(before->creationDate, before->modificationDate.addingTimeInterval(1));

  // The quarter second shows that dates keep their fraction. The comparisons below allow a
  // microsecond for the conversion to file times and back.
  const Date start(700000000.25);
  ASSERT_TRUE(fm_.setAttributes({.posixPermissions = 0600,
                                 .modificationDate = start,
                                 .creationDate = start,
                                 .protection = kFileProtectionNone},
                                path("f")));
  auto after = fm_.attributesOfItem(path("f"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->posixPermissions, 0600u);
  EXPECT_NEAR(after->modificationDate.timeIntervalSinceReferenceDate(), start.timeIntervalSinceReferenceDate(), 1e-6);
  EXPECT_NEAR(after->creationDate.timeIntervalSinceReferenceDate(), start.timeIntervalSinceReferenceDate(), 1e-6);
  EXPECT_EQ(after->protection, std::optional<std::string>(kFileProtectionNone));

  // The creation date survives an atomic rewrite only if set again; a move keeps it.
  ASSERT_TRUE(fm_.moveItem(path("f"), path("g")));
  EXPECT_NEAR(fm_.attributesOfItem(path("g"))->creationDate.timeIntervalSinceReferenceDate(),
              start.timeIntervalSinceReferenceDate(), 1e-6);

  ASSERT_TRUE(fm_.createDirectory(path("d"), false));
  auto dir = fm_.attributesOfItem(path("d"));
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->type, FileType::Directory);
  // The attributes asked for are those of the link; had it been followed, the type would be that
  // of the regular file "g".
  ASSERT_TRUE(fm_.createSymbolicLink(path("l"), "g"));
  EXPECT_EQ(fm_.attributesOfItem(path("l"))->type, FileType::SymbolicLink);

  EXPECT_FALSE(fm_.isExcludedFromBackup(path("g")));
  ASSERT_TRUE(fm_.setExcludedFromBackup(path("g"), true));
  EXPECT_TRUE(fm_.isExcludedFromBackup(path("g")));
  ASSERT_TRUE(fm_.setExtendedAttribute("test.key", bytes("v"), path("g")));
  EXPECT_EQ(fm_.extendedAttribute("test.key", path("g")), bytes("v"));
  ASSERT_TRUE(fm_.removeExtendedAttribute("test.key", path("g")));
  // After removal there is no value at all, which differs from an attribute holding empty data.
  EXPECT_FALSE(fm_.extendedAttribute("test.key", path("g")));
}

// A replacement is a new file: it keeps the old one's backup exclusion only
// when asked to, and never gains one the old file lacked.
TEST_F(FileManagerTest, AnAtomicReplacementKeepsTheBackupExclusionOnlyWhenAsked) {
  // In each case an old file is written, marked or not, then replaced atomically with or without
  // the wish to keep the mark; the last field is what must hold for the new file.
  struct Case {
    const char* name;
    bool marked, keeps, excludedAfter;
  } cases[] = {
      {"marked-kept", true, true, true},
      {"marked-dropped", true, false, false},
      {"unmarked", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, "old");
    if (c.marked) ASSERT_TRUE(fm_.setExcludedFromBackup(path(c.name), true));
    ASSERT_TRUE(fm_.writeData(bytes("new"), path(c.name), {.atomic = true, .keepsBackupExclusion = c.keeps}));
    EXPECT_EQ(fm_.contentsAtPath(path(c.name)), bytes("new"));
    EXPECT_EQ(fm_.isExcludedFromBackup(path(c.name)), c.excludedAfter);
  }
}

TEST_F(FileManagerTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  // The old text is longer than the new one, so a write over it that did not cut the file would
  // leave a tail behind.
  write("doc", "first version, rather long");
  ASSERT_TRUE(fm_.setAttributes({.posixPermissions = 0640}, path("doc")));
  ASSERT_TRUE(fm_.writeData(bytes("second"), path("doc"), {.atomic = true}));
  EXPECT_EQ(fm_.contentsAtPath(path("doc")), bytes("second"));
  EXPECT_EQ(fm_.attributesOfItem(path("doc"))->posixPermissions, 0640u) << "replacement keeps the mode";
  // Listing includes hidden names, so a temporary file left beside the document would show here
  // even if its name began with a dot.
  EXPECT_EQ(fm_.contentsOfDirectory(device_.directory()), (std::vector<std::string>{"App", "doc"}));

  // A failed atomic write leaves the old content and no temporary either.
  Error error;
  EXPECT_FALSE(fm_.writeData(bytes("x"), path("doc"), {.atomic = true, .withoutOverwriting = true}, &error));
  EXPECT_EQ(fm_.contentsAtPath(path("doc")), bytes("second"));
  EXPECT_EQ(fm_.contentsOfDirectory(device_.directory()), (std::vector<std::string>{"App", "doc"}));

  ASSERT_TRUE(fm_.createFile(path("new"), bytes("n"), {.posixPermissions = 0604}));
  EXPECT_EQ(fm_.attributesOfItem(path("new"))->posixPermissions, 0604u);
}

// Through a descriptor, a protection class is set, and set again over the
// one there; a file that keeps no such attribute (a pipe) is refused.
TEST_F(FileManagerTest, AProtectionClassIsSetThroughADescriptor) {
  write("f", "kept");
  // A descriptor opened only for reading is enough to set the class.
  const int fd = ::open(path("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The second round sets another class over the first, so it covers replacing a value as well as
  // adding one.
  for (const char* protection : {kFileProtectionComplete, kFileProtectionNone}) {
    SCOPED_TRACE(protection);
    EXPECT_TRUE(setFileProtection(fd, protection));
    EXPECT_EQ(fm_.attributesOfItem(path("f"))->protection, std::optional<std::string>(protection));
  }
  ::close(fd);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  EXPECT_FALSE(setFileProtection(ends[0], kFileProtectionNone));
  ::close(ends[0]);
  ::close(ends[1]);
}

// An app started without standard input opens its first file as
// descriptor 0: a file read there is read like any other, and closed. (In
// a folder below the device: the device's own folder, held while the way
// is walked, is let go before the file is opened.)
TEST_F(FileManagerTest, AFileOpenedAsDescriptorZeroIsReadAndClosed) {
  // The folder gives the path a step below the device.
  ASSERT_TRUE(fm_.createDirectory(path("folder"), false));
  write("folder/f", "kept");
  const struct {
    const char* how;
    std::function<std::optional<Data>()> read;
  } cases[] = {
      {"following links", [&] { return fm_.contentsAtPath(path("folder/f")); }},
      {"not following links", [&] { return fm_.contentsAtPathNotFollowingLinks(path("folder/f")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The copy is asked for at 3 or above to keep it clear of the standard descriptors. Once 0 is
    // closed it is the lowest free number, and the next file opened gets it.
    const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ::close(0);
    const auto read = c.read();
    // This has to be asked before the saved descriptor is put back, which would fill 0 again.
    // fcntl gives -1 when nothing is open there.
    const bool zeroLeftOpen = ::fcntl(0, F_GETFD) != -1;
    // A negative value means descriptor 0 was closed before the test began, and then there is
    // nothing to restore.
    if (saved >= 0) {
      ::dup2(saved, 0);
      ::close(saved);
    }
    EXPECT_EQ(read, bytes("kept"));
    EXPECT_FALSE(zeroLeftOpen);
  }
}

// What is no file to read (a folder, a pipe with no writer, a socket) or is
// not there is refused with what it is, at descriptor 0 as anywhere else,
// and nothing is left open there.
TEST_F(FileManagerTest, WhatIsNoFileIsRefusedAtDescriptorZeroAsElsewhere) {
  ASSERT_TRUE(fm_.createDirectory(path("folder/inner"), true));
  // Opening a pipe for reading waits for a writer by default, and none ever comes here, so a
  // reader that simply opened it would hang.
  ASSERT_EQ(::mkfifo(path("folder/pipe").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = path("folder/socket");
  // The address holds the path in a small fixed array, so a long temporary path has to fail here
  // before it is copied, with its closing zero byte, into it.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    const char* how;
    std::function<std::optional<Data>(const std::string&, Error*)> read;
  } readers[] = {
      {"following links", [&](const std::string& p, Error* e) { return fm_.contentsAtPath(p, e); }},
      {"not following links",
       [&](const std::string& p, Error* e) { return fm_.contentsAtPathNotFollowingLinks(p, e); }},
  };
  const struct {
    const char* name;
    int underlying;  // 0: the missing file's own error
  } items[] = {{"folder/inner", EISDIR}, {"folder/pipe", kNotRegularFileErrno},
               {"folder/socket", kNotRegularFileErrno}, {"folder/missing", 0}};
  // Each reader meets each item twice, first with descriptor 0 taken and then with it free. The
  // first answer is checked against the table, the second against the first.
  for (const auto& reader : readers) {
    for (const auto& item : items) {
      SCOPED_TRACE(std::string(reader.how) + " " + item.name);
      Error elsewhere;
      EXPECT_FALSE(reader.read(path(item.name), &elsewhere));
      const Value* underlying = elsewhere.userInfo().find(kUnderlyingErrorKey);
      if (item.underlying != 0) {
        // The underlying error is kept as its description text, so that is what is compared. An
        // error without one gives an empty Value, which fails the check instead of reading through
        // a null pointer.
        EXPECT_EQ(underlying ? *underlying : Value(), Value(Error::posix(item.underlying).description()))
            << elsewhere.description();
      } else {
        EXPECT_EQ(elsewhere.code(), kFileReadNoSuchFileError);
      }
      const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
      ::close(0);
      Error atZero;
      const auto read = reader.read(path(item.name), &atZero);
      const bool zeroLeftOpen = ::fcntl(0, F_GETFD) != -1;
      if (saved >= 0) {
        ::dup2(saved, 0);
        ::close(saved);
      }
      EXPECT_FALSE(read);
      EXPECT_FALSE(zeroLeftOpen);
      // Comparing the whole description covers the domain, the code and what the error carries,
      // not just the fact that the read failed.
      EXPECT_EQ(atZero.description(), elsewhere.description());
    }
  }
  ::close(listener);
}

TEST_F(FileManagerTest, ExclusiveCreateHasOneWinner) {
  // All writers aim at the same name. Looking for the file and putting it in place must be one
  // step: if they were two, several writers could find the name free and each believe it had won.
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  std::atomic<int> winners{0};
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      // Only a write that reports success counts; losing writers get false, and their error is not
      // asked for.
      if (fm_.writeData(bytes(std::to_string(i)), path("lock"), {.atomic = true, .withoutOverwriting = true}))
        ++winners;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

// A link's attributes are its own, outside the device too (never its
// target's creation date); a file's creation date is its birth where the
// file system keeps one, not its last change; and a file is no folder to
// list.
TEST_F(FileManagerTest, AttributesAreTheItemsOwnAndAFileIsNoFolderToList) {
  const std::string outside = device_.directory() + "-outside", target = outside + "/target", link = outside + "/link";
  std::filesystem::create_directories(outside);
  std::ofstream(target) << "x";
  // A date far in the past cannot be mistaken for the link's own creation date, which is about
  // now.
  const Date old = Date::fromUnixTime(1000000000);
  ASSERT_TRUE(fm_.setAttributes({.creationDate = old}, target));
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto linked = fm_.attributesOfItem(link);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->type, FileType::SymbolicLink);
  EXPECT_NE(linked->creationDate.timeIntervalSince1970(), old.timeIntervalSince1970());
  EXPECT_EQ(fm_.attributesOfItem(target)->creationDate.timeIntervalSince1970(), old.timeIntervalSince1970());

  write("born", "x");
  struct statx stx {};
  // The system is asked whether it keeps a birth time here; the returned mask says so, and the
  // comparison below is made only then.
  ASSERT_EQ(::statx(AT_FDCWD, path("born").c_str(), 0, STATX_BTIME, &stx), 0);
  // The last change is moved ten days back while the birth stays at now. A creation date taken
  // from the birth is then more than a day (86400 seconds) later than the change; one taken from
  // the last change would equal it.
  std::filesystem::last_write_time(path("born"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(240));
  auto born = fm_.attributesOfItem(path("born"));
  ASSERT_TRUE(born);
  if (stx.stx_mask & STATX_BTIME)
    EXPECT_GT(born->creationDate.timeIntervalSince1970(), born->modificationDate.timeIntervalSince1970() + 86400);

  Error error;
  // The same refusal is expected for a file in the device and for one outside it.
  EXPECT_FALSE(fm_.subpathsOfDirectory(path("born"), &error));
  EXPECT_FALSE(fm_.subpathsOfDirectory(target, &error));
  std::filesystem::remove_all(outside);
}

// In the device a link is what stands at its name, as itself (one leading
// nowhere as much as one to a folder), and no folder to list; outside it a
// link is looked at where it leads. The device's own folder is a folder
// there, listed as one. A folder that cannot be listed says why.
TEST_F(FileManagerTest, ALinkInTheDeviceIsLookedAtAsItselfAndTheDeviceAsAFolder) {
  const std::string outside = device_.directory() + "-outside";
  std::filesystem::create_directories(outside + "/folder");
  std::filesystem::create_directories(path("App/Documents/folder"));
  write("App/Documents/file", "file");
  // Both places get the same pair of links with relative targets, so different answers below come
  // from the place and not from the links.
  for (const std::string& in : {path("App/Documents"), outside}) {
    std::filesystem::create_directory_symlink("folder", in + "/to-folder");
    std::filesystem::create_symlink("missing", in + "/dangling");
  }
  struct Case {
    std::string path;
    int seen;  // 0: not there; 1: there; 2: there, a folder
  };
  const Case cases[] = {
      {path("App/Documents/to-folder"), 1},
      {path("App/Documents/dangling"), 1},
      {path("App/Documents/folder"), 2},
      {path("App/Documents/file"), 1},
      {path("App/Documents/missing"), 0},
      {outside + "/to-folder", 2},
      {outside + "/dangling", 0},
      {device_.directory(), 2},
      {device_.directory() + "/", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool isDirectory = false;
    const bool there = fm_.fileExists(c.path, &isDirectory);
    // The two answers fold into one number: 0 when nothing is there, otherwise 1, plus 1 for a
    // folder. The link "to-folder" gives 1 in the device and 2 outside; "dangling" gives 1 and 0.
    EXPECT_EQ(there ? 1 + isDirectory : 0, c.seen);
  }
  auto listed = fm_.subpathsOfDirectory(device_.directory());
  ASSERT_TRUE(listed);
  // The listing reaches several levels down, with paths relative to the device's folder.
  EXPECT_TRUE(std::find(listed->begin(), listed->end(), "App/Documents/file") != listed->end());
  auto attributes = fm_.attributesOfItem(device_.directory());
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->type, FileType::Directory);

  struct Unlisted {
    std::string path;
    int64_t code;
  };
  // A link, a file, a missing name and a missing parent all give the same code, so callers cannot
  // tell them apart by it.
  const Unlisted unlisted[] = {{path("App/Documents/to-folder"), kFileReadNoSuchFileError},
                               {path("App/Documents/file"), kFileReadNoSuchFileError},
                               {path("App/Documents/missing"), kFileReadNoSuchFileError},
                               {path("App/Missing/folder"), kFileReadNoSuchFileError}};
  for (const Unlisted& c : unlisted) {
    SCOPED_TRACE(c.path);
    Error error;
    EXPECT_FALSE(fm_.subpathsOfDirectory(c.path, &error));
    EXPECT_EQ(error.code(), c.code);
    // The error names the path that was asked for, even where it is the parent folder that is
    // missing.
    EXPECT_EQ(pathNamedBy(error), c.path);
  }
  std::filesystem::remove_all(outside);
}

// An app started without standard input has its first folder opened as
// descriptor 0: a file of the device is looked at, and a folder listed,
// through it as through any other, and it is let go after.
TEST_F(FileManagerTest, TheDeviceIsLookedAtAndListedWithDescriptorZeroFree) {
  write("App/Documents/file", "file");
  // The answers are kept outside the lambda because the helper's own result only tells about
  // descriptor 0.
  bool there = false;
  std::optional<std::vector<std::string>> listed;
  EXPECT_TRUE(testing::leavesDescriptorZeroFree([&] {
    there = fm_.fileExists(path("App/Documents/file"));
    listed = fm_.contentsOfDirectory(path("App/Documents"));
  }));
  EXPECT_TRUE(there);
  EXPECT_EQ(listed, std::vector<std::string>{"file"});
}

// Each new temporary folder is one folder, made for the caller alone
// (read, written and passed through by its owner, whatever the process's
// mask), and named as it is found.
TEST_F(FileManagerTest, EachNewTemporaryFolderIsOneFolderOfItsOwner) {
  const std::string tmp = fm_.temporaryDirectory().path();
  // With a mask of 0 nothing is taken away from the mode asked for, so 0700 below must come from
  // the call itself and not from the mask.
  const mode_t kept = ::umask(0);
  std::set<std::string> made;
  for (int i = 0; i < 200; ++i) {
    auto folder = fm_.createUniqueTemporaryDirectory();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->deletingLastPathComponent().path(), tmp);
    // A repeated name would collapse in the set, so 200 entries after 200 calls mean that no name
    // came twice.
    made.insert(folder->lastPathComponent());
  }
  ::umask(kept);
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
    found.insert(entry.path().filename().string());
    struct stat info {};
    // lstat does not follow links, so a link to a folder would fail the check on the type.
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << entry.path();
    EXPECT_EQ(info.st_mode & 07777, 0700u) << entry.path();
  }
  EXPECT_EQ(made.size(), 200u);
  // Equal sets mean that each name returned is on disk and that nothing else was left in the
  // temporary folder.
  EXPECT_EQ(found, made);
}

// A temporary folder that cannot be made, its folder being a file or a
// link, says why and names the folder that could not be made.
TEST_F(FileManagerTest, ATemporaryFolderInAFolderThatIsNoneNamesIt) {
  const std::string tmp = fm_.temporaryDirectory().path();
  const std::string elsewhere = device_.directory() + "-elsewhere";
  std::filesystem::create_directories(elsewhere);
  // "put" sets what stands in place of the temporary folder, and "said" is the full message the
  // user would read.
  struct Case {
    const char* standing;
    std::function<void()> put;
    std::string said;
  };
  const Case cases[] = {
      {"a file", [&] { std::ofstream(tmp) << "file"; },
       "\u201ctmp\u201d couldn\u2019t be saved because a file with the same name already exists."},
      {"a link", [&] { std::filesystem::create_directory_symlink(elsewhere, tmp); }, unsafeDeviceFolderText(tmp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standing);
    // This clears the real folder in the first round and the file put there in the second. A link
    // would be removed itself, not what it leads to.
    std::filesystem::remove_all(tmp);
    c.put();
    Error error;
    EXPECT_FALSE(fm_.createUniqueTemporaryDirectory(&error));
    EXPECT_EQ(error.localizedDescription(), c.said);
    EXPECT_EQ(pathNamedBy(error), tmp);
    // With a link in place, a folder made by following it would turn up here.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
  std::filesystem::remove_all(tmp);
  std::filesystem::remove_all(elsewhere);
}

}  // namespace
}  // namespace ns

namespace ns {
namespace {

// Moves a folder into the iCloud container and back-checks both ends. Signing in is only a fact
// set on the device, so the same call is tried before and after it. An item counts as downloaded
// once it stands in the container; its old local path no longer counts as an iCloud item.
TEST(FileManagerICloud, MovesOnlyWhenSignedIn) {
  testing::TemporaryDevice device;
  auto& fm = FileManager::defaultManager();
  std::string backups = device.path("App/Documents/backups.Notes");
  ASSERT_TRUE(fm.createDirectory(backups, true));
  URL local = URL::fileURLWithPath(backups);

  Error error;
  // Signed out, the call fails before it moves anything, so the backups are still in place for the
  // second try.
  EXPECT_FALSE(fm.setUbiquitous(true, local, URL::fileURLWithPath(device.path("iCloud/x/backups.Notes")), &error));
  EXPECT_EQ(error.code(), kUbiquitousFileUnavailableError);
  EXPECT_TRUE(fm.fileExists(backups)) << "nothing moved";

  DeviceFacts facts;
  facts.iCloudSignedIn = true;
  device.device().setFacts(facts);
  auto container = fm.ubiquityContainerURL("iCloud.com.tavrix.Quillbox");
  ASSERT_TRUE(container);
  URL remote = container->appendingPathComponent("Documents", true).appendingPathComponent("backups.Notes", true);
  // Only the parent is created; the last part of the path must stay free for the folder that moves
  // there.
  ASSERT_TRUE(fm.createDirectory(remote.deletingLastPathComponent(), true));
  ASSERT_TRUE(fm.setUbiquitous(true, local, remote));
  EXPECT_FALSE(fm.fileExists(backups));
  EXPECT_EQ(fm.ubiquitousItemDownloadingStatus(remote), std::optional<std::string>(kUbiquitousItemDownloadingStatusCurrent));
  // The local path has neither a status nor a download to start, as the item has left it.
  EXPECT_FALSE(fm.ubiquitousItemDownloadingStatus(local));
  EXPECT_TRUE(fm.startDownloadingUbiquitousItem(remote));
  EXPECT_FALSE(fm.startDownloadingUbiquitousItem(local));
  // This form of the path ends in a slash, unlike the path of temporaryDirectory().
  EXPECT_EQ(temporaryDirectoryPath(), device.path("App/tmp/"));
}

TEST_F(FileManagerTest, ImmutableFlag) {
  Error error;
  // No value means the question could not be answered, which is not the same as false for a file
  // that can be changed.
  EXPECT_EQ(fm_.isImmutableItem(path("missing"), &error), std::nullopt);
  EXPECT_EQ(error.code(), kFileNoSuchFileError);
  write("f", "kept");
  EXPECT_EQ(fm_.isImmutableItem(path("f")), std::optional<bool>(false));
  EXPECT_TRUE(fm_.setImmutable(false, path("f"))) << "clearing a flag that is not set";
  // Setting the flag needs privilege and a file system that keeps it, so a refusal here skips the
  // rest and does not fail the test.
  if (!fm_.setImmutable(true, path("f"))) GTEST_SKIP() << "no privilege or no flags here to make a file immutable";
  EXPECT_EQ(fm_.isImmutableItem(path("f")), std::optional<bool>(true));
  // The flag stops removal as well as writing, and both are tried while it is set.
  EXPECT_FALSE(fm_.writeData(bytes("changed"), path("f"), {}));
  EXPECT_FALSE(fm_.removeItem(path("f")));
  // The flag has to come off again, or neither this test nor the clean-up after it could remove
  // the file.
  ASSERT_TRUE(fm_.setImmutable(false, path("f")));
  EXPECT_EQ(fm_.isImmutableItem(path("f")), std::optional<bool>(false));
  EXPECT_EQ(fm_.contentsAtPath(path("f")), bytes("kept"));
  EXPECT_TRUE(fm_.removeItem(path("f")));
}

}  // namespace
}  // namespace ns
