// A keychain file damaged by other bytes: the items come back from the copy
// taken after the last change, the damaged bytes are kept under a dated
// name, and without a sound copy nothing reads as an empty keychain until
// the caller sets the file aside.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "Platform/Foundation/Device.h"
#include "Platform/Security/Keychain.h"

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

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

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
  EXPECT_EQ(read("Passcode", &value), kItemNotFound);
  ASSERT_EQ(save("Passcode", "1234"), kSuccess);
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_EQ(value, "1234");
  // The new file has a sound copy of its own.
  damage(path_, 0, 4096);
  ASSERT_EQ(read("Passcode", &value), kSuccess);
  EXPECT_EQ(value, "1234");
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

}  // namespace
}  // namespace sec
