/*
 * Runs the keychain calls addItem, copyMatching, updateItems and deleteItems end to end against a
 * real database file and checks the status each one answers. The fixture gives every test an empty
 * temporary directory and boots a device on it. The calls take no device argument, so that booted
 * device is the state they share, and it must be in place before the first call. Queries and new
 * items are dictionaries put together by small helpers, and found values come back through an out
 * parameter. Several tests are tables of named cases run in a loop, with the name printed when a
 * case fails.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Foundation/Device.h"
#include "Platform/Security/Keychain.h"

namespace sec {
namespace {

namespace fs = std::filesystem;

// Copies the characters without a terminating null, so bytes("1234") is exactly four bytes.
ns::Data bytes(const std::string& s) { return ns::Data(s.begin(), s.end()); }

// Isolates tests from each other: every one begins with no items, because the directory its device
// stores into has just been made.
class KeychainTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, which is why it gets the string's own writable
  // buffer and dir_ is assigned only afterwards. If it fails, the assertion leaves SetUp before
  // the boot, and googletest skips the test body.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "keychain-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ns::Device::boot(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The smallest query that names one password: class, service and account. Tests add further keys
  // to it through with.
  static ns::Dictionary item(const std::string& service, const std::string& account) {
    return {{kClass, kClassGenericPassword}, {kAttrService, service}, {kAttrAccount, account}};
  }
  // Takes the dictionary by value, so the caller's base query stays as it was and can be reused.
  // An entry whose key is already present is meant to replace the old value, which is how a test
  // turns a valid service into the number 42.
  static ns::Dictionary with(ns::Dictionary d, std::initializer_list<ns::Dictionary::Entry> more) {
    for (const auto& [k, v] : more) d.set(k, v);
    return d;
  }
  // Returns the permission bits as four octal digits. The mask drops the file type, so a regular
  // file with st_mode 0100600 gives "0600". A path that can't be read by stat gives "missing",
  // which then shows up in the failed comparison.
  static std::string mode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "missing";
    char buf[8];
    snprintf(buf, sizeof buf, "%04o", st.st_mode & 07777);
    return buf;
  }

  // Also used to boot a second time within a test, to look at the same stored files again.
  std::string dir_;
};

// Walks one item through its whole life. The steps depend on each other, so their order matters:
// the second add is a duplicate only because the first succeeded, and the last delete finds
// nothing only because the one before it removed the item.
TEST_F(KeychainTest, LifecycleAnswersEachStatus) {
  const auto q = item("Passcode", "com.example.quillbox");
  const auto fetch = with(q, {{kReturnData, true}});
  struct Step {
    const char* what;
    std::function<Status()> call;
    Status expected;
  };
  // Declared before the steps because their lambdas hold it by reference and fill it when they are
  // called, not when the table is built.
  ns::Value result;
  std::vector<Step> steps = {
      {"fetch before add", [&] { return copyMatching(fetch, &result); }, kItemNotFound},
      {"update before add", [&] { return updateItems(q, {{kValueData, bytes("x")}}); }, kItemNotFound},
      {"delete before add", [&] { return deleteItems(q); }, kItemNotFound},
      {"add", [&] { return addItem(with(q, {{kValueData, bytes("1234")}, {kAttrLabel, "pin"}})); }, kSuccess},
      {"add again", [&] { return addItem(with(q, {{kValueData, bytes("9999")}})); }, kDuplicateItem},
      {"update", [&] { return updateItems(q, {{kValueData, bytes("5678")}}); }, kSuccess},
      {"fetch", [&] { return copyMatching(fetch, &result); }, kSuccess},
      {"delete", [&] { return deleteItems(q); }, kSuccess},
      {"delete again", [&] { return deleteItems(q); }, kItemNotFound},
  };
  // EXPECT rather than ASSERT lets the remaining steps run after a failure, so the output shows
  // how far the wrong state carried on.
  for (const auto& step : steps) EXPECT_EQ(step.call(), step.expected) << step.what;
  // The value was fetched before the deletes and must outlive them. It has to be the updated 5678,
  // not the 1234 first added.
  ASSERT_TRUE(result.isData());
  EXPECT_EQ(*result.asData(), bytes("5678"));
}

TEST_F(KeychainTest, ItemsSurviveARestartInAFileOnlyTheOwnerReads) {
  ASSERT_EQ(addItem(with(item("Question", "acct"), {{kValueData, bytes("blue")}})), kSuccess);
  const std::string path = ns::Device::current().keychainPath();
  EXPECT_EQ(mode(path), "0600");
  // The copy kept against damage holds the same secrets.
  EXPECT_EQ(mode(path + ".copy"), "0600");

  ns::Device::boot(dir_);  // a new process on the same device
  ns::Value result;
  ASSERT_EQ(copyMatching(with(item("Question", "acct"), {{kReturnData, true}}), &result), kSuccess);
  EXPECT_EQ(*result.asData(), bytes("blue"));

  // A second reader sees a real SQLite file.
  std::string cmd = "sqlite3 '" + path + "' \"SELECT service || ':' || account FROM genp\"";
  // Needs the sqlite3 command line tool on the PATH. Without it the command prints nothing to the
  // pipe and the fgets check fails.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  // sqlite3 ends each row with a newline and fgets keeps it, so the expected text has one too.
  EXPECT_STREQ(line, "Question:acct\n");
}

TEST_F(KeychainTest, WiderFileModeIsTightened) {
  const std::string path = ns::Device::current().keychainPath();
  { std::ofstream(path).flush(); }
  // Set explicitly because the mode of a newly created file depends on the umask of whoever runs
  // the tests.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(addItem(with(item("s", "a"), {{kValueData, bytes("v")}})), kSuccess);
  EXPECT_EQ(mode(path), "0600");
}

// An unreadable store must not look like an empty one: a caller told that an item is not found
// could take it as never stored and act on that.
TEST_F(KeychainTest, UnusableFileIsNotAvailableNeverNotFound) {
  const std::string path = ns::Device::current().keychainPath();
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  std::vector<Case> cases = {
      {"a directory", [&] { fs::create_directory(path); }},
      {"not a database", [&] { std::ofstream(path) << std::string(4096, 'x'); }},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left. Otherwise the directory from the first case would still
    // be there and the second could not write a file at that path.
    fs::remove_all(path);
    c.spoil();
    ns::Value result;
    // All three calls meet the same spoiled path. If the fetch quietly put a fresh database there,
    // the delete would answer kItemNotFound and the add would succeed, so this also checks that a
    // failing call doesn't replace the file.
    EXPECT_EQ(copyMatching(with(item("s", "a"), {{kReturnData, true}}), &result), kNotAvailable) << c.what;
    EXPECT_EQ(deleteItems(item("s", "a")), kNotAvailable) << c.what;
    EXPECT_EQ(addItem(with(item("s", "a"), {{kValueData, bytes("v")}})), kNotAvailable) << c.what;
  }
}

// The keychain holds no items here, so a bad key that was merely ignored would show: a query would
// answer kItemNotFound and an add kSuccess. Getting kParam means the dictionary was rejected for
// its contents, whether or not an item matches.
TEST_F(KeychainTest, MalformedQueriesAreParameterErrors) {
  struct Case {
    const char* what;
    std::function<Status()> call;
  };
  ns::Value result;
  std::vector<Case> cases = {
      {"no class", [&] { return copyMatching({{kAttrService, "s"}}, &result); }},
      {"other class", [&] { return addItem({{kClass, "certificate"}, {kAttrService, "s"}}); }},
      {"service not a string", [&] { return addItem(with(item("s", "a"), {{kAttrService, 42}})); }},
      {"data not data", [&] { return addItem(with(item("s", "a"), {{kValueData, "text"}})); }},
      {"generic a number", [&] { return addItem(with(item("s", "a"), {{kAttrGeneric, 7}})); }},
      {"unknown key", [&] { return deleteItems(with(item("s", "a"), {{"color", "red"}})); }},
      {"unknown accessibility", [&] { return addItem(with(item("s", "a"), {{kAttrAccessible, "sometimes"}})); }},
      {"bad match limit", [&] { return copyMatching(with(item("s", "a"), {{kMatchLimit, "three"}}), &result); }},
      {"return key in delete", [&] { return deleteItems(with(item("s", "a"), {{kReturnData, true}})); }},
      {"class among changes", [&] { return updateItems(item("s", "a"), {{kClass, kClassGenericPassword}}); }},
      {"any among changes", [&] { return updateItems(item("s", "a"), {{kAttrSynchronizable, kSynchronizableAny}}); }},
      {"data protection among changes",
       [&] { return updateItems(item("s", "a"), {{kUseDataProtectionKeychain, true}}); }},
      {"data protection not a bool", [&] { return deleteItems(with(item("s", "a"), {{kUseDataProtectionKeychain, "yes"}})); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), kParam) << c.what;
}

// Here the key is valid because it sits in the query or the new item. Among the changes of an
// update it is a parameter error, as the malformed cases check.
TEST_F(KeychainTest, DataProtectionKeyIsAcceptedInQueriesAndNewItems) {
  const auto q = with(item("s", "a"), {{kUseDataProtectionKeychain, true}});
  ns::Value result;
  EXPECT_EQ(addItem(with(q, {{kValueData, bytes("1")}})), kSuccess);
  EXPECT_EQ(updateItems(q, {{kValueData, bytes("2")}}), kSuccess);
  // The same item with or without the key: there is one keychain.
  ASSERT_EQ(copyMatching(with(item("s", "a"), {{kReturnData, true}}), &result), kSuccess);
  EXPECT_EQ(*result.asData(), bytes("2"));
  EXPECT_EQ(copyMatching(with(q, {{kReturnData, true}}), &result), kSuccess);
  EXPECT_EQ(deleteItems(q), kSuccess);
}

// The synchronizable flag is part of an item's identity. Three items are stored: two local ones,
// "local" and "synced", and one synchronizable "synced", which gives the counts 2, 1 and 3 below.
TEST_F(KeychainTest, SynchronizableValueSelectsItems) {
  ASSERT_EQ(addItem(with(item("s", "local"), {{kValueData, bytes("l")}})), kSuccess);
  ASSERT_EQ(addItem(with(item("s", "synced"), {{kValueData, bytes("c")}, {kAttrSynchronizable, true}})), kSuccess);
  // Same identity but the other kind is a different item.
  ASSERT_EQ(addItem(with(item("s", "synced"), {{kValueData, bytes("c2")}})), kSuccess);
  struct Case {
    const char* what;
    // nullopt leaves the key out of the query altogether, which must select the same items as an
    // explicit false.
    std::optional<ns::Value> sync;
    size_t expected;
  };
  std::vector<Case> cases = {
      {"absent: local only", std::nullopt, 2},
      {"false", ns::Value(false), 2},
      {"true", ns::Value(true), 1},
      {"any", ns::Value(kSynchronizableAny), 3},
  };
  for (const auto& c : cases) {
    // Leaves out the account so that the service alone matches, and the flag is the only thing
    // that narrows the result.
    auto q = with({{kClass, kClassGenericPassword}, {kAttrService, "s"}},
                  {{kReturnAttributes, true}, {kMatchLimit, kMatchLimitAll}});
    if (c.sync) q.set(kAttrSynchronizable, *c.sync);
    ns::Value result;
    ASSERT_EQ(copyMatching(q, &result), kSuccess) << c.what;
    // With kMatchLimitAll the result is an array even for a single match, as in the "true" case.
    ASSERT_TRUE(result.isArray()) << c.what;
    EXPECT_EQ(result.asArray()->size(), c.expected) << c.what;
  }
}

TEST_F(KeychainTest, AttributesComeBackWithDataWhenAsked) {
  ASSERT_EQ(addItem(with(item("svc", "a1"), {{kValueData, bytes("one")}, {kAttrLabel, "first"},
                                             {kAttrAccessible, kAccessibleAfterFirstUnlock},
                                             {kAttrGeneric, bytes("g")}})),
            kSuccess);
  ASSERT_EQ(addItem(with(item("svc", "a2"), {{kValueData, ns::Data{}}})), kSuccess);

  ns::Value result;
  // Asking for both attributes and data gives one dictionary with the data under kValueData.
  // Asking for data alone, as further down, gives the bare data value.
  ASSERT_EQ(copyMatching(with(item("svc", "a1"), {{kReturnAttributes, true}, {kReturnData, true}}), &result), kSuccess);
  // Everything read through d comes before the next copyMatching call, which writes a new value
  // into result.
  const ns::Dictionary& d = *result.asDictionary();
  EXPECT_EQ(d.find(kAttrLabel)->stringValue(), "first");
  EXPECT_EQ(d.find(kAttrAccessible)->stringValue(), kAccessibleAfterFirstUnlock);
  EXPECT_EQ(*d.find(kAttrGeneric)->asData(), bytes("g"));
  EXPECT_EQ(*d.find(kValueData)->asData(), bytes("one"));
  // No creation date was passed to addItem, so the keychain has to supply it.
  EXPECT_TRUE(d.find(kAttrCreationDate)->isDate());

  // Matching on an attribute that is not the identity.
  ASSERT_EQ(copyMatching({{kClass, kClassGenericPassword}, {kAttrLabel, "first"}, {kReturnData, true}}, &result),
            kSuccess);
  EXPECT_EQ(*result.asData(), bytes("one"));

  // Empty data stays empty data, not a missing value.
  ASSERT_EQ(copyMatching(with(item("svc", "a2"), {{kReturnData, true}}), &result), kSuccess);
  EXPECT_TRUE(result.isData());
  EXPECT_TRUE(result.asData()->empty());

  // No return key: only the status, result untouched.
  ns::Value untouched = "keep";
  ASSERT_EQ(copyMatching(item("svc", "a2"), &untouched), kSuccess);
  EXPECT_EQ(untouched.stringValue(), "keep");
}

// Older items hold the generic attribute as data, newer ones as a string:
// each comes back as it was stored, and a query finds either by its bytes.
TEST_F(KeychainTest, GenericAttributeIsKeptAsStringOrDataAndMatchedByBytes) {
  ASSERT_EQ(addItem(with(item("svc", "as-data"), {{kAttrGeneric, bytes("id")}, {kValueData, bytes("1")}})), kSuccess);
  ASSERT_EQ(addItem(with(item("svc", "as-string"), {{kAttrGeneric, "id"}, {kValueData, bytes("2")}})), kSuccess);
  // Returns a copy, since result ends with the lambda. It uses EXPECT because googletest's ASSERT
  // macros only work in functions that return void.
  auto generic = [&](const std::string& account) {
    ns::Value result;
    EXPECT_EQ(copyMatching(with(item("svc", account), {{kReturnAttributes, true}}), &result), kSuccess);
    return *result.find(kAttrGeneric);
  };
  // Both items hold the same two bytes, so these checks are about the kind of value that comes
  // back, not its content.
  EXPECT_EQ(generic("as-data"), ns::Value(bytes("id")));
  EXPECT_EQ(generic("as-string"), ns::Value("id"));

  for (const ns::Value& key : {ns::Value("id"), ns::Value(bytes("id"))}) {
    SCOPED_TRACE(key.description());
    ns::Value found;
    ASSERT_EQ(copyMatching({{kClass, kClassGenericPassword},
                            {kAttrGeneric, key},
                            {kReturnData, true},
                            {kMatchLimit, kMatchLimitAll}},
                           &found),
              kSuccess);
    // Both items must be found whichever kind the key has, and in this order, "as-data" before
    // "as-string".
    EXPECT_EQ(found, ns::Value(ns::Array{bytes("1"), bytes("2")}));
  }
  ns::Value none;
  // "i" is only a prefix of the stored "id", so this shows that the whole value has to match.
  EXPECT_EQ(copyMatching({{kClass, kClassGenericPassword}, {kAttrGeneric, "i"}}, &none), kItemNotFound);

  // Rewritten as a string, the data item answers with one from then on.
  ASSERT_EQ(updateItems(with(item("svc", "as-data"), {{kAttrGeneric, "id"}}), {{kAttrGeneric, "id"}}), kSuccess);
  EXPECT_EQ(generic("as-data"), ns::Value("id"));
}

TEST_F(KeychainTest, UpdateIntoAnExistingIdentityChangesNothing) {
  ASSERT_EQ(addItem(with(item("s", "a"), {{kValueData, bytes("A")}})), kSuccess);
  ASSERT_EQ(addItem(with(item("s", "b"), {{kValueData, bytes("B")}})), kSuccess);
  // Renaming account "a" to "b" would give two items the same identity. The new data travels in
  // the same call to show that an update applies as a whole or not at all.
  EXPECT_EQ(updateItems(item("s", "a"), {{kAttrAccount, "b"}, {kValueData, bytes("X")}}), kDuplicateItem);
  ns::Value result;
  // The item still answers under its old account with its old data, so neither change went
  // through.
  ASSERT_EQ(copyMatching(with(item("s", "a"), {{kReturnData, true}}), &result), kSuccess);
  EXPECT_EQ(*result.asData(), bytes("A"));
}

// Four threads add ten items each under accounts "0-0" to "3-9". No two share an identity, so
// duplicates can't explain a shortfall, and an add that was lost or refused leaves the count under
// 40.
TEST_F(KeychainTest, ConcurrentWritersAreAllKept) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Captures t by value because the loop changes it while the threads are already running.
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i)
        addItem(with(item("s", std::to_string(t) + "-" + std::to_string(i)), {{kValueData, bytes("v")}}));
    });
  }
  // The items are counted only after every writer has finished.
  for (auto& t : threads) t.join();
  ns::Value result;
  ASSERT_EQ(copyMatching({{kClass, kClassGenericPassword}, {kReturnAttributes, true}, {kMatchLimit, kMatchLimitAll}},
                         &result),
            kSuccess);
  EXPECT_EQ(result.asArray()->size(), 40u);
}

// Key items live beside passwords under their tag and type: found with
// their bytes, deleted by tag, and never confused with a password.
TEST_F(KeychainTest, KeyItemsAreFoundAndDeletedByTag) {
  // The tag is given as data, not as a string, and together with the type it stands where service
  // and account do for a password.
  auto key = [](const std::string& tag) {
    return ns::Dictionary{{kClass, kClassKey}, {kAttrApplicationTag, bytes(tag)}, {kAttrKeyType, kAttrKeyTypeRSA}};
  };
  ASSERT_EQ(addItem(with(key("public-app"), {{kValueData, bytes("public bytes")}})), kSuccess);
  ASSERT_EQ(addItem(with(key("private-app"), {{kValueData, bytes("private bytes")}})), kSuccess);
  EXPECT_EQ(addItem(with(key("public-app"), {{kValueData, bytes("again")}})), kDuplicateItem);
  // The password's service has the same text as a key's tag, so a lookup or delete that ignored
  // the class would hit the wrong item.
  ASSERT_EQ(addItem(with(item("public-app", "a"), {{kValueData, bytes("a password")}})), kSuccess);

  ns::Value found;
  ASSERT_EQ(copyMatching(with(key("public-app"), {{kReturnData, true}}), &found), kSuccess);
  EXPECT_EQ(found, ns::Value(bytes("public bytes")));
  EXPECT_EQ(copyMatching(with(key("other"), {{kReturnData, true}}), &found), kItemNotFound);
  // A password attribute in a key query is an error, not a search without matches. The same goes
  // for the key type "ec" on the next line.
  EXPECT_EQ(copyMatching(with(key("public-app"), {{kAttrService, "x"}}), &found), kParam);
  EXPECT_EQ(copyMatching({{kClass, kClassKey}, {kAttrKeyType, "ec"}}, &found), kParam);
  // Stored keys can't be updated, even when the query names an existing one. The status differs
  // from kParam because the request itself is well formed.
  EXPECT_EQ(updateItems(key("public-app"), {{kValueData, bytes("x")}}), kUnimplemented);

  EXPECT_EQ(deleteItems(key("public-app")), kSuccess);
  EXPECT_EQ(deleteItems(key("public-app")), kItemNotFound);
  // The delete removed just the one key: the other key and the password with the matching name
  // keep their data.
  EXPECT_EQ(copyMatching(with(key("private-app"), {{kReturnData, true}}), &found), kSuccess);
  EXPECT_EQ(found, ns::Value(bytes("private bytes")));
  EXPECT_EQ(copyMatching(with(item("public-app", "a"), {{kReturnData, true}}), &found), kSuccess);
  EXPECT_EQ(found, ns::Value(bytes("a password")));
}

}  // namespace
}  // namespace sec
