// A keychain file damaged by other bytes: the items come back from the copy
// taken after the last change, the damaged bytes are kept under a dated
// name, and without a sound copy nothing reads as an empty keychain until
// the caller sets the file aside.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Security/Keychain.h"
#include "Platform/Security/KeychainCopy.h"
#include "Platform/Foundation/tests/system_test_support.h"

namespace sec {
namespace {

namespace fs = std::filesystem;

ns::Data bytes(const std::string& s) { return ns::Data(s.begin(), s.end()); }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string noise(size_t size) {
  std::mt19937 random(23);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Other bytes written over `size` bytes of the file at `offset`, or over
// the whole file (replaced) when `offset` is negative.
void damage(const std::string& path, long offset, size_t size) {
  if (offset < 0) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << noise(size);
    return;
  }
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f << noise(size);
}

// The descriptors of this process that lead to `path`.
size_t descriptorsOn(const std::string& path) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == path) ++n;
  }
  return n;
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

using ::ns::testing::leave;

class KeychainDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "keychain-damage-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ns::Device::boot(dir_);
    path_ = ns::Device::current().keychainPath();
    takeRestoredDamage();  // what an earlier test left
  }
  void TearDown() override { fs::remove_all(dir_); }

  static ns::Dictionary item(const std::string& service) {
    return {{kClass, kClassGenericPassword}, {kAttrService, service}, {kAttrAccount, "acct"}};
  }
  static Status save(const std::string& service, const std::string& value) {
    ns::Dictionary add = item(service);
    add.set(kValueData, bytes(value));
    return updateOrAddItem(item(service), {{kValueData, bytes(value)}}, add);
  }
  static Status read(const std::string& service, std::string* value) {
    ns::Dictionary query = item(service);
    query.set(kReturnData, true);
    ns::Value result;
    Status s = copyMatching(query, &result);
    if (s == kSuccess) *value = std::string(result.asData()->begin(), result.asData()->end());
    return s;
  }
  // The files set aside beside the keychain.
  std::vector<std::string> keptAside() const {
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("keychain.sqlite.damaged-") &&
          !e.path().string().ends_with("-journal") && !e.path().string().ends_with(".copy"))
        kept.push_back(e.path().string());
    return kept;
  }

  // Whether the damaged file stands under its name as it was, nothing is
  // set aside and no copy taken back is left beside it.
  bool allAsItWas(const std::string& damaged) const {
    if (readAll(path_) != damaged || !keptAside().empty()) return false;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".restore-") != std::string::npos) return false;
    return true;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(KeychainDamageTest, ADamagedFileIsKeptAsideAndTheItemsComeBackFromTheCopy) {
  const struct {
    const char* what;
    long offset;
    size_t size;
  } damages[] = {
      {"4 KB over its start", 0, 4096},
      {"a page in its middle", 4096, 4096},
      {"replaced by 4 KB", -1, 4096},
      {"replaced by 20 MB", -1, 20u << 20},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ns::Device::boot(dir_);
    ASSERT_EQ(save("Passcode", "2580"), kSuccess);
    ASSERT_EQ(save("Security Answer", "Rex"), kSuccess);
    damage(path_, d.offset, d.size);
    const std::string damaged = readAll(path_);

    ns::Device::boot(dir_);  // a new process on the same device
    std::string value;
    ASSERT_EQ(read("Passcode", &value), kSuccess);
    EXPECT_EQ(value, "2580");
    ASSERT_EQ(read("Security Answer", &value), kSuccess);
    EXPECT_EQ(value, "Rex");
    auto kept = keptAside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readAll(kept[0]), damaged) << "the damaged bytes are kept as they were";
    EXPECT_EQ(takeRestoredDamage(), kept[0]);
    EXPECT_EQ(takeRestoredDamage(), std::nullopt) << "told once";
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);

    // The keychain goes on: a change is kept, in the file and its copy,
    // and taking it back from the copy leaves no file open.
    ASSERT_EQ(save("Passcode", "1111"), kSuccess);
    damage(path_, 0, 4096);
    const size_t open = openDescriptors();
    ASSERT_EQ(read("Passcode", &value), kSuccess);
    EXPECT_EQ(value, "1111");
    EXPECT_EQ(openDescriptors(), open);
  }
}

TEST_F(KeychainDamageTest, WithoutASoundCopyTheFileStaysUntilTheCallerSetsItAside) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  std::string unused;
  EXPECT_EQ(setAsideDamagedFile(&unused), kItemNotFound) << "a sound file is not moved";
  EXPECT_TRUE(keptAside().empty());

  damage(path_, -1, 4096);
  damage(path_ + ".copy", 0, 4096);
  const std::string damaged = readAll(path_);
  const std::string damagedCopy = readAll(path_ + ".copy");
  std::string value;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(read("Passcode", &value), kNotAvailable) << "never an empty keychain";
    EXPECT_EQ(save("Other", "x"), kNotAvailable);
  }
  EXPECT_EQ(readAll(path_), damaged);
  EXPECT_EQ(takeRestoredDamage(), std::nullopt);

  std::string keptAs;
  ASSERT_EQ(setAsideDamagedFile(&keptAs), kSuccess);
  EXPECT_EQ(keptAside(), std::vector<std::string>{keptAs});
  EXPECT_EQ(readAll(keptAs), damaged);
  // The damaged copy goes aside with it: never taken for the new file's.
  EXPECT_FALSE(fs::exists(path_ + ".copy"));
  EXPECT_EQ(readAll(keptAs + ".copy"), damagedCopy);
  EXPECT_EQ(read("Passcode", &value), kItemNotFound);
  ASSERT_EQ(save("Passcode", "1234"), kSuccess);
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_EQ(value, "1234");
  // The new file has a sound copy of its own.
  damage(path_, 0, 4096);
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_EQ(value, "1234");
}

// Asked to set a damaged file aside while it has a sound copy, the
// keychain takes the copy back instead: the caller has nothing to do and
// nothing the copy holds is lost.
TEST_F(KeychainDamageTest, WithASoundCopyTheCallerSetsNothingAside) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  damage(path_, -1, 4096);
  ns::Device::boot(dir_);  // a new process, the damage not yet seen
  std::string keptAs;
  EXPECT_EQ(setAsideDamagedFile(&keptAs), kItemNotFound);
  std::string value;
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_EQ(value, "2580");
  EXPECT_EQ(keptAside().size(), 1u) << "the damaged file, kept once";
}

// A damaged file is kept under the date of the device's clock; another
// damaged in the same second takes the next free number after it.
TEST_F(KeychainDamageTest, TheDamagedFilesAreKeptUnderTheDateAndANumber) {
  struct RealClockAfter {
    ~RealClockAfter() { ns::Clock::useReal(); }
  } realClockAfter;
  ns::Clock::useVirtual(ns::Date::fromUnixTime(1709618828));  // 2024-03-05 06:07:08 UTC
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  std::vector<std::string> told;
  for (int i = 0; i < 2; ++i) {
    damage(path_, 0, 4096);
    ns::Device::boot(dir_);
    std::string value;
    ASSERT_EQ(read("Passcode", &value), kSuccess);
    EXPECT_EQ(value, "2580");
    told.push_back(takeRestoredDamage().value_or(""));
  }
  EXPECT_EQ(told, (std::vector<std::string>{path_ + ".damaged-20240305-060708", path_ + ".damaged-20240305-060708-2"}));
}

// After a change the copy is written whole and let go; a keychain opened
// with its copy beside it leaves that copy as it is.
TEST_F(KeychainDamageTest, TheCopyIsLetGoAndLeftAsItIsAtTheNextOpen) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  const std::string copy = path_ + ".copy";
  ASSERT_TRUE(fs::is_regular_file(copy));
  EXPECT_EQ(descriptorsOn(copy), 0u);
  const std::string witness = dir_ + "/witness";
  fs::create_hard_link(copy, witness);
  ns::Device::boot(dir_);  // a new process on the same device
  std::string value;
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_TRUE(fs::equivalent(copy, witness));
}

// A damaged file that cannot be set aside (the dated name is longer than
// a name may be) stays as it is, and the copy made to take its place is
// not left beside it.
TEST_F(KeychainDamageTest, AFileThatCannotBeSetAsideLeavesNoRestoredCopyBehind) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  const std::string file = dir_ + "/" + std::string(235, 'k');
  fs::copy_file(path_ + ".copy", file + ".copy");
  damage(file, -1, 4096);
  const std::string damaged = readAll(file);
  std::string keptAs;
  EXPECT_FALSE(setAsideDamagedKeychain(file, true, &keptAs));
  EXPECT_EQ(readAll(file), damaged);
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".restore-"), std::string::npos) << e.path();
}

// A copy the disk cannot keep (syncing it fails, made to by a shim
// preloaded into a fresh run of this program) does not take the damaged
// file's place: the file stays as it was, nothing is set aside, and no
// half-kept copy is left beside it.
TEST_F(KeychainDamageTest, ACopyTheDiskCannotKeepDoesNotTakeThePlace) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  damage(path_, -1, 4096);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("LD_PRELOAD", FAILING_FSYNC_LIBRARY, 1);
  EXPECT_EXIT(
      {
        const std::string damaged = readAll(path_);
        ::setenv("QUILLBOX_FAIL_FSYNC_IN", dir_.c_str(), 1);
        ns::Device::boot(dir_);
        std::string value;
        if (read("Passcode", &value) != kNotAvailable) leave(1);
        leave(allAsItWas(damaged) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LD_PRELOAD");
}

// A sound copy that cannot take the damaged file's place (the rename onto
// the keychain's name fails, made to by a shim preloaded into a fresh run
// of this program) leaves everything as it was: the damaged file under its
// name, nothing set aside, no copy beside it.
TEST_F(KeychainDamageTest, ACopyThatCannotTakeThePlaceLeavesAllAsItWas) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  damage(path_, -1, 4096);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("LD_PRELOAD", FAILING_RENAME_LIBRARY, 1);
  EXPECT_EXIT(
      {
        const std::string damaged = readAll(path_);
        ::setenv("QUILLBOX_FAIL_RENAME_ONTO", fs::path(path_).filename().c_str(), 1);
        ns::Device::boot(dir_);
        std::string value;
        if (read("Passcode", &value) != kNotAvailable) leave(1);
        leave(allAsItWas(damaged) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LD_PRELOAD");
}

// A child of this program whose files may grow to `bytes` at most: a write
// past that fails (EFBIG) where a full disk would, and a copy that would go
// on writing without end fails in its place. The alarm only ends a child
// that already failed to end.
void boundFileSizes(rlim_t bytes) {
  const struct rlimit bound {bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &bound);
  ::signal(SIGXFSZ, SIG_IGN);
  ::alarm(120);
}

// A read of the copy cut short by a signal (made to by a shim preloaded
// into a fresh run of this program) is read again: the keychain comes back
// whole, no piece of it skipped or written twice.
TEST_F(KeychainDamageTest, ACopyWhoseReadIsInterruptedComesBackWhole) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  ASSERT_EQ(save("Security Answer", "Rex"), kSuccess);
  damage(path_, -1, 4096);
  const std::string copy = readAll(path_ + ".copy");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("LD_PRELOAD", FAILING_READ_LIBRARY, 1);
  EXPECT_EXIT(
      {
        boundFileSizes(1 << 20);
        ::setenv("QUILLBOX_INTERRUPT_READ_OF", fs::path(path_ + ".copy").filename().c_str(), 1);
        ns::Device::boot(dir_);
        std::string passcode;
        std::string answer;
        if (read("Passcode", &passcode) != kSuccess || read("Security Answer", &answer) != kSuccess) leave(1);
        ::unsetenv("QUILLBOX_INTERRUPT_READ_OF");
        leave(passcode == "2580" && answer == "Rex" && readAll(path_) == copy ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LD_PRELOAD");
}

// A copy the disk has no room for (its writes fail) does not take the
// damaged file's place, and nothing of it is left beside the keychain.
TEST_F(KeychainDamageTest, ACopyTheDiskHasNoRoomForDoesNotTakeThePlace) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  damage(path_, -1, 4096);
  const rlim_t room = 8192;
  ASSERT_GT(fs::file_size(path_ + ".copy"), room);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string damaged = readAll(path_);
        boundFileSizes(room);
        ns::Device::boot(dir_);
        std::string value;
        if (read("Passcode", &value) != kNotAvailable) leave(1);
        leave(allAsItWas(damaged) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// The copy taken back is written whole over whatever an earlier run of the
// same number left under its temporary name, and with descriptor 0 free
// (standard input closed, in a child of this program) it is read and
// written as from any other.
TEST_F(KeychainDamageTest, TheCopyTakenBackIsTheCopyWhateverWasThereAndWithDescriptorZeroFree) {
  for (const bool zeroFree : {false, true}) {
    SCOPED_TRACE(zeroFree ? "descriptor 0 free" : "descriptor 0 taken");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ns::Device::boot(dir_);
    ASSERT_EQ(save("Passcode", "2580"), kSuccess);
    damage(path_, -1, 4096);
    const std::string copy = readAll(path_ + ".copy");
    const std::string stale = path_ + ".restore-";
    auto takeBack = [&] {
      std::ofstream(stale + std::to_string(::getpid()), std::ios::binary) << noise(1 << 20);
      if (zeroFree) ::close(0);
      ns::Device::boot(dir_);
      std::string value;
      if (read("Passcode", &value) != kSuccess || value != "2580") return 1;
      if (readAll(path_) != copy) return 2;  // the keychain is the copy, byte for byte
      return keptAside().size() == 1 ? 0 : 3;
    };
    if (!zeroFree) {
      EXPECT_EQ(takeBack(), 0);
      continue;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(leave(takeBack()), ::testing::ExitedWithCode(0), "");
  }
}

// A copy the disk cannot read (every read fails) does not take the damaged
// file's place, and nothing of it is left beside the keychain.
TEST_F(KeychainDamageTest, ACopyThatCannotBeReadDoesNotTakeThePlace) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  damage(path_, -1, 4096);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("LD_PRELOAD", FAILING_READ_LIBRARY, 1);
  EXPECT_EXIT(
      {
        const std::string damaged = readAll(path_);
        boundFileSizes(1 << 20);
        ::setenv("QUILLBOX_FAIL_READ_OF", fs::path(path_ + ".copy").filename().c_str(), 1);
        ns::Device::boot(dir_);
        std::string value;
        if (read("Passcode", &value) != kNotAvailable) leave(1);
        ::unsetenv("QUILLBOX_FAIL_READ_OF");
        leave(allAsItWas(damaged) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LD_PRELOAD");
}

// A read that fails in the damage check itself (made to by a shim preloaded
// into a fresh run of this program: the check begins by reading the file's
// change counter again, 24 bytes into its header, and every read from there
// on fails) makes the check fail, not find damage: the keychain is not
// available, is neither set aside nor replaced by its copy, and reads once
// the disk does. The read times out, as a network share's does; the EIO
// of a bad sector SQLite itself takes for a damaged file system.
TEST_F(KeychainDamageTest, AReadFailingInTheDamageCheckIsNotTakenForDamage) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  const std::string before = readAll(path_);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("LD_PRELOAD", FAILING_READ_LIBRARY, 1);
  EXPECT_EXIT(
      {
        ::setenv("QUILLBOX_FAIL_PREAD_OF", fs::path(path_).filename().c_str(), 1);
        ::setenv("QUILLBOX_FAIL_PREAD_FROM", "24", 1);
        ::setenv("QUILLBOX_FAIL_PREAD_WITH", std::to_string(ETIMEDOUT).c_str(), 1);
        ns::Device::boot(dir_);
        std::string value;
        if (read("Passcode", &value) != kNotAvailable) leave(1);
        ::unsetenv("QUILLBOX_FAIL_PREAD_OF");
        if (!keptAside().empty() || takeRestoredDamage() || readAll(path_) != before) leave(2);
        leave(read("Passcode", &value) == kSuccess && value == "2580" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LD_PRELOAD");
}

// On a volume without second names (a link refused, made to by a shim
// preloaded into a fresh run of this program) the damaged file is moved
// aside instead, and the copy takes its place as anywhere.
TEST_F(KeychainDamageTest, OnAVolumeWithoutSecondNamesTheDamagedFileIsMovedAside) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  damage(path_, -1, 4096);
  const std::string damaged = readAll(path_);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("LD_PRELOAD", FAILING_RENAME_LIBRARY, 1);
  EXPECT_EXIT(
      {
        ::setenv("QUILLBOX_FAIL_LINK", "1", 1);
        ns::Device::boot(dir_);
        std::string value;
        if (read("Passcode", &value) != kSuccess || value != "2580") leave(1);
        auto kept = keptAside();
        leave(kept.size() == 1 && readAll(kept[0]) == damaged ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LD_PRELOAD");
}

// Where the copy cannot take the name of a file moved aside (no second
// names on the volume, the rename onto the name failing once), the damaged
// file and its journal are put back under their names as they were.
TEST_F(KeychainDamageTest, ADamagedFileMovedAsideIsPutBackWhenTheCopyCannotTakeItsName) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  damage(path_, -1, 4096);
  const std::string damaged = readAll(path_);
  const std::string journal = noise(4096);
  std::ofstream(path_ + "-journal", std::ios::binary) << journal;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("LD_PRELOAD", FAILING_RENAME_LIBRARY, 1);
  EXPECT_EXIT(
      {
        ::setenv("QUILLBOX_FAIL_LINK", "1", 1);
        ::setenv("QUILLBOX_FAIL_RENAME_ONTO", fs::path(path_).filename().c_str(), 1);
        ::setenv("QUILLBOX_FAIL_RENAME_ONCE", "1", 1);
        std::string keptAs;
        if (setAsideDamagedKeychain(path_, true, &keptAs)) leave(1);
        leave(allAsItWas(damaged) && readAll(path_ + "-journal") == journal ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LD_PRELOAD");
}

// A journal left beside the damaged file goes aside with it: rolled into
// the copy that takes the name, it would damage that too.
TEST_F(KeychainDamageTest, TheDamagedFilesJournalGoesAsideWithIt) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  damage(path_, -1, 4096);
  const std::string journal = noise(4096);
  std::ofstream(path_ + "-journal", std::ios::binary) << journal;
  std::string keptAs;
  ASSERT_TRUE(setAsideDamagedKeychain(path_, true, &keptAs));
  EXPECT_EQ(readAll(keptAs + "-journal"), journal);
  EXPECT_FALSE(fs::exists(path_ + "-journal"));
  EXPECT_TRUE(isSoundKeychain(path_));
}

// A copy damaged within (its tables still open, but SQLite's check finds
// a page of other bytes) is not taken back.
TEST_F(KeychainDamageTest, ACopyDamagedWithinIsNotTakenBack) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  ASSERT_EQ(save("Security Answer", "Rex"), kSuccess);
  damage(path_, -1, 4096);
  const std::string copy = path_ + ".copy";
  damage(copy, static_cast<long>(fs::file_size(copy)) - 4096, 4096);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "SELECT 1 FROM genp LIMIT 0; SELECT 1 FROM keys LIMIT 0", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STRNE(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
  const std::string damaged = readAll(path_);
  ns::Device::boot(dir_);
  std::string value;
  EXPECT_EQ(read("Passcode", &value), kNotAvailable);
  EXPECT_EQ(readAll(path_), damaged);
  EXPECT_EQ(takeRestoredDamage(), std::nullopt);
}

// The copy is written whole over what an earlier run of the same number
// left under its temporary name; a keychain with no items table, or in a
// folder that is gone, gets no copy and is left out of any transaction.
TEST_F(KeychainDamageTest, ACopyIsWrittenOnlyOfAKeychainAndWholeOverAStaleOne) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  std::ofstream(path_ + ".copy.tmp-" + std::to_string(::getpid()), std::ios::binary) << noise(1 << 20);
  ASSERT_EQ(save("Passcode", "1111"), kSuccess);
  EXPECT_TRUE(isSoundKeychain(path_ + ".copy"));
  damage(path_, -1, 4096);
  ns::Device::boot(dir_);
  std::string value;
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_EQ(value, "1111");

  sqlite3* other = nullptr;
  const std::string otherPath = dir_ + "/other.sqlite";
  ASSERT_EQ(sqlite3_open(otherPath.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE keys(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(writeKeychainCopy(other, otherPath));
  EXPECT_NE(sqlite3_get_autocommit(other), 0) << "left in a transaction";
  EXPECT_FALSE(fs::exists(otherPath + ".copy"));
  EXPECT_FALSE(writeKeychainCopy(other, dir_ + "/gone/keychain.sqlite"));
  sqlite3_close(other);
}

// A copy the disk has no room for is not kept: the last one stays whole
// and nothing half written is left beside it.
TEST_F(KeychainDamageTest, ACopyTheDiskHasNoRoomForLeavesTheLastOne) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  const std::string last = readAll(path_ + ".copy");
  const rlim_t room = 8192;
  ASSERT_GT(last.size(), room);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) leave(1);
        boundFileSizes(room);
        if (writeKeychainCopy(db, path_)) leave(2);
        bool asItWas = readAll(path_ + ".copy") == last;
        for (const auto& e : fs::directory_iterator(dir_))
          asItWas = asItWas && e.path().filename().string().find(".copy.tmp") == std::string::npos;
        leave(asItWas ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A copy that is a sound database of other tables (no keychain) is never
// taken for the keychain: the damaged file stays, as without a copy.
TEST_F(KeychainDamageTest, ACopyThatIsNoKeychainIsNotTakenBack) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  damage(path_, -1, 4096);
  const std::string damaged = readAll(path_);
  fs::remove(path_ + ".copy");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((path_ + ".copy").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other(x); INSERT INTO other VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::string value;
  EXPECT_EQ(read("Passcode", &value), kNotAvailable);
  EXPECT_EQ(readAll(path_), damaged);
  EXPECT_EQ(takeRestoredDamage(), std::nullopt);
}

// A copy that cannot take its place (a folder stands at its name) leaves
// no half-written file beside the keychain.
TEST_F(KeychainDamageTest, ACopyThatCannotBeWrittenLeavesNothingBehind) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  fs::remove(path_ + ".copy");
  fs::create_directories(path_ + ".copy/in-the-way");
  save("Passcode", "1111");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_FALSE(e.path().filename().string().starts_with("keychain.sqlite.copy.tmp")) << e.path();
  std::string value;
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_EQ(value, "1111");
}

// A file that cannot be used for another reason than damage is left alone.
TEST_F(KeychainDamageTest, AFileThatIsNoFileIsNotSetAside) {
  fs::create_directory(path_);
  std::string keptAs;
  EXPECT_EQ(setAsideDamagedFile(&keptAs), kItemNotFound);
  EXPECT_TRUE(fs::is_directory(path_));
}

// For a person who is not the system's administrator (whom no file mode
// stops), the copy taken back is a keychain they can open and change.
TEST_F(KeychainDamageTest, AnOrdinaryUsersKeychainComesBackFromTheCopyTheyCanOpen) {
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  damage(path_, -1, 4096);
  ns::Device::boot(dir_);
  std::string value;
  ASSERT_EQ(read("Passcode", &value), kSuccess);  // taken back once by the administrator
  takeRestoredDamage();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir_)) ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) leave(4);
        damage(path_, -1, 4096);
        ns::Device::boot(dir_);
        if (read("Passcode", &value) != kSuccess || value != "2580") leave(2);
        leave(save("Passcode", "1111") == kSuccess && read("Passcode", &value) == kSuccess && value == "1111" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Keeping a copy after each change holds on to nothing of SQLite's: a
// person's changes over years take no more memory than the first few.
TEST_F(KeychainDamageTest, KeepingACopyAfterEachChangeHoldsNoMemory) {
  std::string value;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(save("Passcode", std::to_string(1000 + i)), kSuccess);
  const sqlite3_int64 settled = sqlite3_memory_used();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(save("Passcode", std::to_string(2000 + i)), kSuccess);
  EXPECT_LE(sqlite3_memory_used(), settled + 1024) << "SQLite holds more after 200 more changes";
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_EQ(value, "2199");
}

// SQLite's own files, but the keychain's that it is refused, as a disk
// refuses a file it cannot open; the refusals counted. The default while
// it lives.
class RefusedKeychainOpens {
 public:
  RefusedKeychainOpens() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "quillbox-refused-keychain";
    vfs_.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
      if ((flags & SQLITE_OPEN_MAIN_DB) && name && fs::path(name).filename() == "keychain.sqlite") {
        ++refused_;
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
      }
      return real_->xOpen(real_, name, file, flags, outFlags);
    };
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~RefusedKeychainOpens() { sqlite3_vfs_unregister(&vfs_); }
  static int refused() { return refused_; }

 private:
  sqlite3_vfs vfs_;
  static inline sqlite3_vfs* real_ = nullptr;
  static inline int refused_ = 0;
};

// A keychain SQLite cannot open is not available, neither taken for
// damaged nor set aside; and each open refused lets go of all SQLite gave
// it, so a keychain refused at every launch's many reads holds no memory.
TEST_F(KeychainDamageTest, AKeychainSQLiteCannotOpenIsNotAvailableAndHoldsNothing) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  const std::string before = readAll(path_);
  std::string value;
  {
    RefusedKeychainOpens refusing;
    ASSERT_EQ(read("Passcode", &value), kNotAvailable);
    const int refusedBefore = RefusedKeychainOpens::refused();
    const sqlite3_int64 settled = sqlite3_memory_used();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(read("Passcode", &value), kNotAvailable);
    EXPECT_EQ(RefusedKeychainOpens::refused() - refusedBefore, 20);
    EXPECT_LE(sqlite3_memory_used(), settled + 1024) << "SQLite holds more after 20 more refused opens";
  }
  EXPECT_TRUE(keptAside().empty());
  EXPECT_EQ(takeRestoredDamage(), std::nullopt);
  EXPECT_EQ(readAll(path_), before);
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_EQ(value, "2580");
}

// SQLite's own files, as they are, with the waits it asks for counted and
// not waited: a keychain's wait for a lock is seen whole, however long it
// is, and in no time. The default while it lives.
class CountedWaits {
 public:
  CountedWaits() {
    vfs_ = *sqlite3_vfs_find(nullptr);
    vfs_.zName = "quillbox-counted-waits";
    vfs_.xSleep = [](sqlite3_vfs*, int microseconds) {
      waited_ += microseconds;
      return microseconds;
    };
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~CountedWaits() { sqlite3_vfs_unregister(&vfs_); }
  static long long waited() { return waited_; }

 private:
  sqlite3_vfs vfs_;
  static inline long long waited_ = 0;
};

// A keychain another program holds locked is waited for 5 seconds, then
// not available: it is neither taken for damaged nor set aside for its
// copy, and reads again once the lock is let go.
TEST_F(KeychainDamageTest, AKeychainLockedElsewhereIsWaitedForAndNeverSetAside) {
  ASSERT_EQ(save("Passcode", "2580"), kSuccess);
  const std::string before = readAll(path_);
  ns::Device::boot(dir_);  // a new process on the same device
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &other, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::string value;
  {
    CountedWaits waits;
    const long long waitedBefore = CountedWaits::waited();
    EXPECT_EQ(read("Passcode", &value), kNotAvailable);
    EXPECT_EQ(CountedWaits::waited() - waitedBefore, 5'000'000);
  }
  EXPECT_TRUE(keptAside().empty());
  EXPECT_EQ(takeRestoredDamage(), std::nullopt);
  EXPECT_EQ(readAll(path_), before);
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_EQ(value, "2580");
}

// A keychain whose folder is gone has nothing to set aside or take back.
TEST_F(KeychainDamageTest, AKeychainWhoseFolderIsGoneIsNotSetAside) {
  std::string keptAs;
  EXPECT_FALSE(setAsideDamagedKeychain(dir_ + "/gone/keychain.sqlite", true, &keptAs));
  EXPECT_FALSE(setAsideDamagedKeychain(dir_ + "/gone/keychain.sqlite", false, &keptAs));
  EXPECT_TRUE(keptAs.empty());
}

}  // namespace
}  // namespace sec
