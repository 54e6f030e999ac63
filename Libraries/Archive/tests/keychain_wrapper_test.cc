/*
 * Runs the keychain wrapper against a keychain of its own in each test: the fixture boots a device
 * in a fresh temporary directory, and the tests save, fetch, list and delete items there through
 * VLKeychain and VLKeychainQuery. Others check how a status becomes an error and where its text
 * comes from. The accessibility type, the main bundle path and the located text bundle are shared
 * by the whole process, so teardown puts them back. A test that changes the bundle path must also
 * reset the texts before it can see the change.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Libraries/Archive/VLKeychain.h"
#include "Libraries/Archive/VLKeychainQuery.h"
#include "Libraries/Archive/VLKeychainTexts.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Security/Keychain.h"

namespace {

namespace fs = std::filesystem;

ns::Data bytes(const std::string& s) { return ns::Data(s.begin(), s.end()); }

// An attribute of a listed item; absent when the item lacks it, so that a
// missing one fails the check instead of the whole program.
std::optional<std::string> attribute(const ns::Value& item, const char* key) {
  const ns::Value* value = item.find(key);
  if (!value) return std::nullopt;
  return value->stringValue();
}

class VLKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vlkeychain-XXXXXX").string();
    // mkdtemp replaces the X's in the string it is given, so tmpl holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ns::Device::boot(dir_);
  }
  void TearDown() override {
    // Left set, this would narrow the listings of whichever test runs next in the same process.
    VLKeychain::setAccessibilityType(std::nullopt);
    ns::Bundle::setMainBundlePath("");
    // Changing the bundle path is not enough, since the outcome of the last search for the texts
    // is remembered.
    VLKeychainTexts::resetForTesting();
    fs::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(VLKeychainTest, FacadeSetsReadsAndDeletes) {
  ns::Error error;
  // Nothing is saved yet: a missing item gives no password and also fills in the error.
  EXPECT_EQ(VLKeychain::passwordForService("Passcode", "app", &error), std::nullopt);
  EXPECT_EQ(error.code(), sec::kItemNotFound);
  EXPECT_EQ(error.domain(), kVLKeychainErrorDomain);

  ASSERT_TRUE(VLKeychain::setPassword("1234", "Passcode", "app"));
  ASSERT_TRUE(VLKeychain::setPassword("5678", "Passcode", "app"));  // second save updates
  EXPECT_EQ(VLKeychain::passwordForService("Passcode", "app"), "5678");
  ASSERT_TRUE(VLKeychain::setPasswordData(bytes("\x01\x02"), "Answer", "app"));
  EXPECT_EQ(VLKeychain::passwordDataForService("Answer", "app"), bytes("\x01\x02"));

  auto accounts = VLKeychain::accountsForService("Passcode");
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(attribute(accounts->front(), sec::kAttrAccount), "app");
  // Two items, "Passcode" and "Answer", after three saves: the second save of "Passcode" replaced
  // the first. Both share the account "app", so the service alone keeps them apart.
  EXPECT_EQ(VLKeychain::allAccounts()->size(), 2u);

  EXPECT_TRUE(VLKeychain::deletePasswordForService("Passcode", "app"));
  // Cleared so that the code checked below can only come from the second delete.
  error = {};
  EXPECT_FALSE(VLKeychain::deletePasswordForService("Passcode", "app", &error));
  EXPECT_EQ(error.code(), sec::kItemNotFound);
  EXPECT_EQ(VLKeychain::passwordForService("Passcode", "app"), std::nullopt);
}

TEST_F(VLKeychainTest, EmptyPasswordReadsBackAsNone) {
  // The settings store writes the empty string to clear the passcode.
  ASSERT_TRUE(VLKeychain::setPassword("", "Passcode", "app"));
  ns::Error error;
  EXPECT_EQ(VLKeychain::passwordForService("Passcode", "app", &error), std::nullopt);
  EXPECT_EQ(error.domain(), "");  // found: no error
  // The two readers differ on this item: as data it is present and empty, as a password it is
  // absent. Only the error tells an empty password from a missing item.
  EXPECT_EQ(VLKeychain::passwordDataForService("Passcode", "app"), ns::Data{});
}

TEST_F(VLKeychainTest, DataThatIsNoTextReadsAsNoPasswordWithTheDecodeError) {
  struct Case {
    const char* name;
    ns::Data data;
    std::optional<std::string> password;
    int64_t code;  // 0: no error
  };
  // 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte sequence that ends here after its
  // first byte.
  const Case cases[] = {
      {"text", bytes("2580"), "2580", 0},
      {"empty", {}, std::nullopt, 0},
      {"no UTF-8", ns::Data{0xFF, 0xFE, 0x32}, std::nullopt, sec::kDecode},
      {"cut UTF-8", ns::Data{'a', 0xC3}, std::nullopt, sec::kDecode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the item of the one before, so a stale value would show up as a
    // mismatch.
    ASSERT_TRUE(VLKeychain::setPasswordData(c.data, "Passcode", "app"));
    ns::Error error;
    EXPECT_EQ(VLKeychain::passwordForService("Passcode", "app", &error), c.password);
    EXPECT_EQ(error.code(), c.code);
    if (c.code) { EXPECT_EQ(error.domain(), kVLKeychainErrorDomain); }
    // The bytes stay readable as data even when they cannot be decoded as text.
    EXPECT_EQ(VLKeychain::passwordDataForService("Passcode", "app"), c.data);
  }
}

// Processes sharing the device save the same new item at once (Quillbox
// and its extension, or two launches): every save succeeds, one item is
// left holding one of the values.
TEST_F(VLKeychainTest, FirstSavesFromSeveralProcessesAtOnceAllSucceed) {
  constexpr int kRounds = 8, kProcesses = 4;
  for (int round = 0; round < kRounds; ++round) {
    // A new service in each round, so that the processes race to create an item rather than to
    // update one.
    const std::string service = "Race " + std::to_string(round);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(start[1]);
        // The read ends only when no process holds the write end any more, which is why each child
        // closes its own copy first and the parent closes its copy after the last fork.
        char c;
        (void)::read(start[0], &c, 1);  // returns when the parent closes: all start together
        ns::Error error;
        // The exit status carries the error code's remainder: -25299 becomes 25299 % 256 = 211.
        // _exit leaves without running the exit handlers or flushing the stdio buffers inherited
        // from the test process.
        bool saved = VLKeychain::setPassword("from " + std::to_string(p), service, "app", &error);
        ::_exit(saved ? 0 : static_cast<int>(-error.code() % 256));
      }
      children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    // All children are reaped before the item is looked at, so no save is still under way then.
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": a save failed";
    }
    // A listing that fails counts as empty here and so fails the check instead of being
    // dereferenced.
    EXPECT_EQ(VLKeychain::accountsForService(service).value_or(ns::Array()).size(), 1u);
    // Which process saves last is not fixed, so only the common prefix is checked: rfind from
    // position 0 gives 0 just when the text starts with it.
    EXPECT_EQ(VLKeychain::passwordForService(service, "app").value_or("").rfind("from ", 0), 0u);
  }
}

TEST_F(VLKeychainTest, SaveKeepsTheLabelOfAnExistingItem) {
  VLKeychainQuery first;
  first.setService("s");
  first.setAccount("a");
  first.setLabel("original");
  first.setPassword("one");
  ASSERT_TRUE(first.save(nullptr));

  // The copy carries the same service and account, so its save meets the item already there.
  VLKeychainQuery second = first;
  second.setLabel("changed");
  second.setPassword("two");
  ASSERT_TRUE(second.save(nullptr));

  auto items = first.fetchAll(nullptr);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  // Only the password of the second save arrives: the label stays "original" while the value
  // becomes "two".
  EXPECT_EQ(attribute(items->front(), sec::kAttrLabel), "original");
  // A fresh query, so that the password can only have come from the keychain and not from a field
  // set above.
  VLKeychainQuery reader;
  reader.setService("s");
  reader.setAccount("a");
  ASSERT_TRUE(reader.fetch(nullptr));
  EXPECT_EQ(reader.password(), "two");
}

TEST_F(VLKeychainTest, ObjectsAreKeptAsKeyedArchives) {
  VLKeychainQuery q;
  q.setService("s");
  q.setAccount("a");
  q.setPasswordObject(ns::Value(ns::Dictionary{{"question", "pet"}, {"tries", 3}}));
  ASSERT_TRUE(q.save(nullptr));
  VLKeychainQuery reader;
  reader.setService("s");
  reader.setAccount("a");
  ASSERT_TRUE(reader.fetch(nullptr));
  const ns::KeyedArchiveObject object = reader.passwordObject();
  const ns::Value* value = object.value();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, ns::Value(ns::Dictionary{{"question", "pet"}, {"tries", 3}}));
  // Decoding works on whatever data the query holds, so these two cases need no save. Empty data
  // and bytes that are no archive both give a nil object rather than a failure.
  reader.setPasswordData(ns::Data{});
  EXPECT_TRUE(reader.passwordObject().isNil());
  reader.setPasswordData(bytes("not an archive"));
  EXPECT_TRUE(reader.passwordObject().isNil());
}

TEST_F(VLKeychainTest, MissingArgumentsFailBeforeTheKeychain) {
  // A keychain that cannot be opened would answer another status.
  fs::create_directory(ns::Device::current().keychainPath());
  struct Case {
    const char* what;
    std::function<bool(VLKeychainQuery&, ns::Error*)> call;
    bool withAccount, withData;
  };
  // The service is set in each case, so exactly one thing is missing: the account in the first
  // three, the data in the last.
  std::vector<Case> cases = {
      {"fetch without account", [](auto& q, auto* e) { return q.fetch(e); }, false, true},
      {"delete without account", [](auto& q, auto* e) { return q.deleteItem(e); }, false, true},
      {"save without account", [](auto& q, auto* e) { return q.save(e); }, false, true},
      {"save without data", [](auto& q, auto* e) { return q.save(e); }, true, false},
  };
  for (const auto& c : cases) {
    VLKeychainQuery q;
    q.setService("s");
    if (c.withAccount) q.setAccount("a");
    if (c.withData) q.setPassword("p");
    ns::Error error;
    EXPECT_FALSE(c.call(q, &error)) << c.what;
    EXPECT_EQ(error.code(), kVLKeychainErrorBadArguments) << c.what;
    EXPECT_EQ(error.userInfo().find(ns::kLocalizedDescriptionKey), nullptr) << c.what << ": no text bundle here";
  }
  // The counterpart: with complete arguments the same fetch does reach the keychain and reports it
  // as unavailable. That shows the cases above were turned away earlier.
  ns::Error error;
  VLKeychainQuery q;
  q.setService("s");
  q.setAccount("a");
  EXPECT_FALSE(q.fetch(&error));
  EXPECT_EQ(error.code(), sec::kNotAvailable);
}

TEST_F(VLKeychainTest, SynchronizationModeSelectsItems) {
  // Added beneath the wrapper, so that the item is synchronizable whatever a query's save would
  // have made of it.
  ASSERT_EQ(sec::addItem({{sec::kClass, sec::kClassGenericPassword}, {sec::kAttrService, "s"},
                          {sec::kAttrAccount, "a"}, {sec::kAttrSynchronizable, true}, {sec::kValueData, bytes("c")}}),
            sec::kSuccess);
  struct Case {
    VLKeychainQuerySynchronizationMode mode;
    bool found;
  };
  for (const auto& c : std::vector<Case>{{VLKeychainQuerySynchronizationModeAny, true},
                                         {VLKeychainQuerySynchronizationModeYes, true},
                                         {VLKeychainQuerySynchronizationModeNo, false}}) {
    VLKeychainQuery q;
    q.setService("s");
    q.setAccount("a");
    q.setSynchronizationMode(c.mode);
    // The item is marked synchronizable, so asking for such items or for any finds it, and asking
    // for the others does not.
    EXPECT_EQ(q.fetch(nullptr), c.found) << c.mode;
  }
}

TEST_F(VLKeychainTest, AccessibilityAppliesToSavesAndListings) {
  ASSERT_TRUE(VLKeychain::setPassword("x", "s", "plain"));
  VLKeychain::setAccessibilityType(sec::kAccessibleAfterFirstUnlockThisDeviceOnly);
  ASSERT_TRUE(VLKeychain::setPassword("y", "s", "restricted"));
  auto listed = VLKeychain::accountsForService("s");
  ASSERT_TRUE(listed);
  // Two items were saved under "s", but "plain" dates from before the type was set, so the listing
  // leaves it out.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(attribute(listed->front(), sec::kAttrAccount), "restricted");
  // Fetching ignores it.
  EXPECT_EQ(VLKeychain::passwordForService("s", "plain"), "x");
}

// A bundle whose table has no texts: each description is its key.
TEST_F(VLKeychainTest, StatusesMapToTheirKeys) {
  const std::string app = dir_ + "/Keys.app";
  fs::create_directories(app + "/VLKeychain.bundle/en.lproj");
  std::ofstream(app + "/VLKeychain.bundle/en.lproj/VLKeychain.strings") << "/* no texts */\n";
  ns::Bundle::setMainBundlePath(app);
  // Needed after the path is set: the next error then searches this bundle instead of using an
  // earlier result.
  VLKeychainTexts::resetForTesting();

  // Status 0 is success and makes no error object.
  EXPECT_EQ(VLKeychainQuery::errorWithCode(0), std::nullopt);
  struct Case {
    sec::Status status;
    const char* key;
  };
  // -12345 stands for a status without a key of its own, which falls back to "errSecDefault".
  std::vector<Case> cases = {
      {-4, "errSecUnimplemented"},       {-50, "errSecParam"},
      {-108, "errSecAllocate"},          {-1001, "VLKeychainErrorBadArguments"},
      {-25291, "errSecNotAvailable"},    {-25293, "errSecAuthFailed"},
      {-25299, "errSecDuplicateItem"},   {-25300, "errSecItemNotFound"},
      {-25308, "errSecInteractionNotAllowed"}, {-26275, "errSecDecode"},
      {-12345, "errSecDefault"},
  };
  for (const auto& c : cases) {
    auto e = VLKeychainQuery::errorWithCode(c.status);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain(), "VLKeychainErrorDomain");
    // The error keeps the status it was given even where its text is only the default one.
    EXPECT_EQ(e->code(), c.status);
    EXPECT_EQ(e->localizedDescription(), c.key);
  }
}

}  // namespace

namespace {

TEST_F(VLKeychainTest, ErrorTextsComeFromTheResourceBundleLocatedOnce) {
  // In the same order as the keys further down, which are matched by index: statuses[7], -25300,
  // goes with "errSecItemNotFound". The last, -1, has no key of its own and takes the default.
  const std::vector<sec::Status> statuses = {-4, -50, -108, -1001, -25291, -25293, -25299, -25300, -25308, -26275, -1};
  // Without the bundle an error has no description at all, and a bundle
  // that comes later is not looked for again.
  ns::Bundle::setMainBundlePath(dir_);
  // The first error made after this searches, finds no bundle, and fixes that result until the
  // next reset.
  VLKeychainTexts::resetForTesting();
  for (sec::Status status : statuses) {
    auto e = VLKeychainQuery::errorWithCode(status);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->userInfo().find(ns::kLocalizedDescriptionKey), nullptr) << status;
  }
  const std::string app = dir_ + "/Quillbox.app";
  fs::create_directories(app);
  fs::copy(std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/Archive/Resources/VLKeychain.bundle",
           app + "/VLKeychain.bundle", fs::copy_options::recursive);
  ns::Bundle::setMainBundlePath(app);
  // The bundle is in place now, but the earlier failed search still counts.
  EXPECT_EQ(VLKeychainQuery::errorWithCode(-25300)->userInfo().find(ns::kLocalizedDescriptionKey), nullptr);

  VLKeychainTexts::resetForTesting();
  ns::Error error;
  // The keychain is empty, so this takes the text through the whole path, from a failed read to
  // the caller's error.
  EXPECT_EQ(VLKeychain::passwordForService("Passcode", "app", &error), std::nullopt);
  EXPECT_EQ(error.code(), sec::kItemNotFound);
  EXPECT_EQ(error.localizedDescription(), "The keychain holds no such item.");
  // Every key the wrapper uses has a text of its own.
  const char* keys[] = {"errSecUnimplemented", "errSecParam", "errSecAllocate", "VLKeychainErrorBadArguments",
                        "errSecNotAvailable", "errSecAuthFailed", "errSecDuplicateItem", "errSecItemNotFound",
                        "errSecInteractionNotAllowed", "errSecDecode", "errSecDefault"};
  for (size_t i = 0; i < statuses.size(); ++i) {
    std::string text = VLKeychainQuery::errorWithCode(statuses[i])->localizedDescription();
    EXPECT_FALSE(text.empty());
    // A key missing from the table would come back as its own description, so text equal to the
    // key means a text is lacking.
    EXPECT_NE(text, keys[i]) << statuses[i];
  }
  // Found once, it stays, though the main bundle changes.
  ns::Bundle::setMainBundlePath(dir_);
  EXPECT_EQ(VLKeychainQuery::errorWithCode(-25300)->localizedDescription(), "The keychain holds no such item.");
}

}  // namespace
