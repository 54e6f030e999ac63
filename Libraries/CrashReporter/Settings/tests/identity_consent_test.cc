/*
 * Checks the install UUID, the consent decision and the description of the application against
 * values obtained another way, such as digests from command-line tools and the build ID that
 * readelf prints. Stored values are read back with plistValue() as well as through the objects, so
 * memory and file are compared. The cases of a table share one fixture with its device and
 * defaults, so each case first sets or clears what the one before it left.
 */
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "Libraries/CrashReporter/CrashTime/tests/TestCrashContext.h"
#include "Libraries/CrashReporter/Records/DVCRApplicationIdentifierModel.h"
#include "Libraries/CrashReporter/Records/DVCRInstallIdentifierModel.h"
#include "Libraries/CrashReporter/Records/tests/DefaultsTest.h"
#include "Libraries/CrashReporter/Images/tests/BuildIdText.h"
#include "Libraries/CrashReporter/Settings/DVCRDataCollectionArbiter.h"
#include "Libraries/CrashReporter/Support/DVCRApplication.h"

namespace dvcr_testing {
namespace {

class IdentityTest : public DefaultsTest {
 protected:
  // The digest a command-line tool gives for `text`.
  static std::string sha(const std::string& tool, const std::string& text) {
    // printf %s adds no newline, which would change the digest. The tool prints the digest, a
    // space and the input's name, so what stands before the first space is kept. The text goes
    // between single quotes and must not contain one.
    std::string out = run("printf %s '" + text + "' | " + tool);
    return out.substr(0, out.find(' '));
  }
};

// Answers with whatever identifier the test sets, as the installations
// service would.
struct FakeInstallations {
  std::optional<std::string> identifier;
  std::optional<ns::Error> error;
  // The lambda reads the members when it is called, so a test can change the answer between two
  // calls on the same model. It captures this, so the object has to outlive the model. The
  // completion runs before the request returns.
  DVCRInstallationIDRequest request() {
    return [this](ZEVUdederozedaru::IDCompletion completion) { completion(identifier, error); };
  }
};

// Takes one model through a first identifier, a repeat, an empty one, an error and a changed one;
// only the last may rotate the UUID.
TEST_F(IdentityTest, TheInstallUUIDIsStoredAndRotatesWhenTheInstallationIdentifierChanges) {
  FakeInstallations installations;
  DVCRInstallIdentifierModel model(installations.request());
  std::string first = model.installID();
  EXPECT_TRUE(std::regex_match(plistValue("com.dodevadarud.iuuid"), std::regex("^[0-9A-F-]{36}$")));
  EXPECT_EQ(plistValue("com.dodevadarud.iuuid"), first);
  EXPECT_EQ(DVCRInstallIdentifierModel(installations.request()).installID(), first) << "read back, not made again";

  // The first identifier seen is only recorded.
  installations.identifier = "fid-one";
  std::string handed;
  // False means that nothing was rotated; the block still receives the identifier.
  EXPECT_FALSE(model.regenerateInstallIDIfNeededWithBlock([&](const std::string& id) { handed = id; }));
  EXPECT_EQ(handed, "fid-one");
  EXPECT_EQ(model.installID(), first);
  // The identifier is stored as its SHA-256 digest, which is enough to notice a change.
  EXPECT_EQ(plistValue("com.dodevadarud.install.iid"), sha("sha256sum", "fid-one"));
  // The same one again changes nothing; failures and empty ones keep it.
  EXPECT_FALSE(model.regenerateInstallIDIfNeededWithBlock(nullptr));
  installations.identifier = "";
  EXPECT_FALSE(model.regenerateInstallIDIfNeededWithBlock(nullptr));
  installations.identifier = std::nullopt;
  installations.error = ns::Error("test", 1);
  EXPECT_FALSE(model.regenerateInstallIDIfNeededWithBlock(nullptr));
  EXPECT_EQ(model.installID(), first);

  // A different one replaces the UUID, in memory and in the file.
  installations.error = std::nullopt;
  installations.identifier = "fid-two";
  // Planted so that its removal at the rotation can be seen at the end of the test.
  defaults()->setString("old advertising id", "com.dodevadarud.install.adid");
  EXPECT_TRUE(model.regenerateInstallIDIfNeededWithBlock(nullptr));
  EXPECT_NE(model.installID(), first);
  EXPECT_EQ(plistValue("com.dodevadarud.iuuid"), model.installID());
  EXPECT_EQ(plistValue("com.dodevadarud.install.iid"), sha("sha256sum", "fid-two"));
  EXPECT_EQ(plistValue("com.dodevadarud.install.adid"), "(absent)");
}

// A sticky 1 means on and other non-zero values mean off, so 7 gives off even with a core default
// of on. Without a sticky value the Info.plist decides if its entry can be read as a yes or no,
// and otherwise the core default does.
TEST_F(IdentityTest, ConsentComesFromTheStickyChoiceThenTheInfoPlistThenTheCoreDefault) {
  struct Case {
    const char* name;
    int64_t sticky;  // 0: not set
    std::optional<ns::Value> plist;
    bool coreDefault;
    bool enabled;
  };
  // Where a layer decides, the layers below it that are set say the opposite, so a wrong order of
  // precedence would fail. The date is tried with both core defaults to show that the result
  // follows the core and not some reading of the date.
  const Case cases[] = {
      {"sticky off over Info.plist on", 2, ns::Value(true), true, false},
      {"sticky on over Info.plist off", 1, ns::Value(false), false, true},
      {"another sticky value is off", 7, std::nullopt, true, false},
      {"Info.plist string NO", 0, ns::Value("NO"), true, false},
      {"Info.plist string YES", 0, ns::Value("YES"), false, true},
      {"Info.plist number 0", 0, ns::Value(0), true, false},
      {"Info.plist date: the core decides", 0, ns::Value(ns::Date(0)), false, false},
      {"Info.plist date: the core decides (on)", 0, ns::Value(ns::Date(0)), true, true},
      {"nothing: the core decides", 0, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sticky) {
      defaults()->setInteger(c.sticky, kDVCRDataCollectionKey);
    } else {
      // Removing the key also clears the number stored by the case before.
      defaults()->removeObjectForKey(kDVCRDataCollectionKey);
    }
    ns::Dictionary info;
    if (c.plist) info.set(kDVCRCollectionEnabledPlistKey, *c.plist);
    bool coreDefault = c.coreDefault;
    DVCRDataCollectionArbiter arbiter([coreDefault] { return coreDefault; }, info);
    EXPECT_EQ(arbiter.isDodevadarudCollectionEnabled(), c.enabled);
    // With consent already given the promise is fulfilled when handed out; otherwise it is not.
    EXPECT_EQ(arbiter.waitForDodevadarudCollectionEnabled()->isFulfilled(), c.enabled);
  }
}

// The core default is off and the Info.plist is empty, so only the setter can fulfil the promise.
TEST_F(IdentityTest, TheConsentPromiseFollowsTheSetter) {
  DVCRDataCollectionArbiter arbiter([] { return false; }, {});
  PRMPromise::Ptr first = arbiter.waitForDodevadarudCollectionEnabled();
  EXPECT_TRUE(first->isPending());

  arbiter.setDodevadarudCollectionEnabled(true);
  // On is stored as 1 and off as 2, which leaves 0 free for "no choice made".
  EXPECT_EQ(plistValue(kDVCRDataCollectionKey), "1");
  EXPECT_TRUE(first->isFulfilled());
  arbiter.setDodevadarudCollectionEnabled(false);
  EXPECT_EQ(plistValue(kDVCRDataCollectionKey), "2");
  EXPECT_FALSE(arbiter.isDodevadarudCollectionEnabled());
  // Switching off puts a new pending promise in place of the fulfilled one, so later waiters wait
  // for the next switch-on.
  PRMPromise::Ptr renewed = arbiter.waitForDodevadarudCollectionEnabled();
  EXPECT_TRUE(renewed->isPending());
  arbiter.setDodevadarudCollectionEnabled(true);
  EXPECT_TRUE(renewed->isFulfilled());
  EXPECT_TRUE(first->isFulfilled()) << "a waiter from before the switch-off stays resolved";
  // Compares pointers: while collection stays on, the same promise is handed out again.
  EXPECT_EQ(arbiter.waitForDodevadarudCollectionEnabled(), renewed);
  EXPECT_EQ(DVCRDataCollectionArbiter::stickySetting(), 1);

  // The value is false and the answer is still true: the presence of the key counts, not what it
  // says.
  ns::Dictionary legacy{{kDVCRLegacyCollectionEnabledPlistKey, ns::Value(false)}};
  EXPECT_TRUE(DVCRDataCollectionArbiter([] { return true; }, legacy).isLegacyDataCollectionKeyInPlist());
  EXPECT_FALSE(arbiter.isLegacyDataCollectionKeyInPlist());
}

// The model is made once and the device facts change afterwards, so platform() has to read them at
// each call.
TEST_F(IdentityTest, ThePlatformIsIpadosOnAPad) {
  std::unique_ptr<DVCRApplicationIdentifierModel> model = DVCRApplicationIdentifierModel::create();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->platform(), "ios");
  ns::DeviceFacts facts = device_->device().facts();
  facts.modelIdentifier = "iPad13,1";
  device_->device().setFacts(facts);
  EXPECT_EQ(model->platform(), "ipados");
  // A phone's model identifier with the Pad idiom: the idiom alone is enough, as the "iPad"
  // identifier was above.
  facts.modelIdentifier = "iPhone14,2";
  facts.idiom = ns::UserInterfaceIdiom::Pad;
  device_->device().setFacts(facts);
  EXPECT_EQ(model->platform(), "ipados");
}

TEST_F(IdentityTest, TheApplicationIsDescribedByItsInfoPlist) {
  useBundle("Plain.app", {{"CFBundleIdentifier", ns::Value("com.tavrix/Quillbox")},
                          {"CFBundleVersion", ns::Value("41")},
                          {"CFBundleShortVersionString", ns::Value("3.2")},
                          {"CFBundleName", ns::Value("Quillbox")}});
  DVCRApplicationIdentifierModel model({}, {}, {});
  // The slash in the bundle identifier comes back as an underscore.
  EXPECT_EQ(model.bundleID(), "com.tavrix_Quillbox");
  EXPECT_EQ(model.displayName(), "Quillbox");
  EXPECT_EQ(model.synthesizedVersion(), "3.2 (41)");
  EXPECT_FALSE(DVCRApplicationIsExtension());

  // A mal-formed entry is said in the crash reporter's own log.
  ASSERT_NE(buildTestCrashContext(path("report"), path("previously-crashed"), {}, nullptr), nullptr);
  // The destructor takes the context down even when an ASSERT leaves the test early.
  struct TakeDown {
    ~TakeDown() { takeDownTestCrashContext(); }
  } takeDown;
  struct Case {
    const char* bundle;
    ns::Value extension;
    std::optional<std::string> identifier;
    const char* logged;  // sdk.log's line, its line number left out
  };
  // One well-formed extension, one entry that is no dictionary and one dictionary whose identifier
  // is a number. The last two give no identifier, and each logs its own warning.
  const Case cases[] = {
      {"Share.appex", ns::Dictionary{{"NSExtensionPointIdentifier", ns::Value("com.apple.share-services")}},
       "com.apple.share-services", ""},
      {"Odd.appex", ns::Value("not a dictionary"), std::nullopt,
       "WARN  [DVCRApplicationExtensionPointIdentifier:N] Error: NSExtension Info.plist entry is mal-formed\n"},
      {"Odder.appex", ns::Dictionary{{"NSExtensionPointIdentifier", ns::Value(3)}}, std::nullopt,
       "WARN  [DVCRApplicationExtensionPointIdentifier:N] Error: NSExtensionPointIdentifier Info.plist entry is "
       "mal-formed\n"},
  };
  // sdk.log is cut to zero length before each call, so the comparison sees only what that case
  // wrote.
  for (const Case& c : cases) {
    useBundle(c.bundle, {{"CFBundleVersion", ns::Value("9")}, {"NSExtension", c.extension}});
    ::truncate(path("report/sdk.log").c_str(), 0);
    EXPECT_EQ(DVCRApplicationExtensionPointIdentifier(), c.identifier) << c.bundle;
    // The source line in the log is replaced, so ":123]" becomes ":N]" and edits to the logging
    // code do not break the test.
    EXPECT_EQ(std::regex_replace(readAll(path("report/sdk.log")), std::regex(":[0-9]+\\]"), ":N]"), c.logged);
    EXPECT_EQ(DVCRApplicationIsExtension(), c.identifier.has_value());
    EXPECT_EQ(DVCRApplicationGetName(), "9") << "no name: the bundle version";
  }
}

// Installed from the store when the store's receipt is there: the test
// build's receipt when the device says so.
TEST_F(IdentityTest, TheInstallSourceIsTheStoreWhenItsReceiptExists) {
  struct Case {
    bool sandboxReceipt;
    const char* receipt;  // written in App/StoreKit, if any
    int source;
  };
  // 4 stands for the store and 1 for no matching receipt. The name has to fit the device:
  // "receipt" counts only without the sandbox flag and "sandboxReceipt" only with it, so the last
  // case gives 1 although a file is there.
  const Case cases[] = {{false, nullptr, 1}, {false, "receipt", 4}, {false, "sandboxReceipt", 1},
                        {true, "sandboxReceipt", 4}, {true, "receipt", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.receipt ? c.receipt : "none") + (c.sandboxReceipt ? " (sandbox)" : ""));
    // A receipt left from the case before would otherwise decide this one.
    std::filesystem::remove_all(path("App/StoreKit"));
    ns::DeviceFacts facts = device_->device().facts();
    facts.sandboxReceipt = c.sandboxReceipt;
    device_->device().setFacts(facts);
    if (c.receipt) {
      std::filesystem::create_directories(path("App/StoreKit"));
      writeAll(path(std::string("App/StoreKit/") + c.receipt), "receipt");
    }
    EXPECT_EQ(DVCRApplicationGetInstallSource(), c.source);
    EXPECT_EQ(DVCRApplicationIdentifierModel({}, {}, {}).installSource(), c.source);
  }
}

TEST_F(IdentityTest, TheBuildInstanceIsTheSha1OfTheExecutablesBuildId) {
  std::unique_ptr<DVCRApplicationIdentifierModel> model = DVCRApplicationIdentifierModel::create();
  ASSERT_TRUE(model);
  // Reads the notes of the running test binary. The process number is spelled out because
  // /proc/self would mean readelf itself.
  std::string notes = run("readelf -n /proc/" + std::to_string(::getpid()) + "/exe");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(notes, match, std::regex("Build ID: ([0-9a-f]+)")));
  std::string uuid = dvcr_testing::uuidOfBuildId(match[1]);
  // The map has exactly one entry, so this expectation holds for an x86_64 build only.
  EXPECT_EQ(model->architectureUUIDMap(), (std::map<std::string, std::string>{{"x86_64", uuid}}));
  EXPECT_EQ(model->buildInstanceID(), sha("sha1sum", uuid));
  EXPECT_EQ(model->builtSDKString(), "0.0.0");
  // The lowest system version comes from the ABI note: "OS: Linux, ABI: 3.2.0" gives "3.2.0".
  ASSERT_TRUE(std::regex_search(notes, match, std::regex("OS: Linux, ABI: ([0-9.]+)")));
  EXPECT_EQ(model->minimumSDKString(), match[1]);

  // Several architectures are joined in name order.
  DVCRApplicationIdentifierModel two({{"x86_64", "bb"}, {"arm64", "aa"}}, {}, {});
  // "arm64" sorts before "x86_64", so the digest is taken over "aa" and "bb" joined with no
  // separator.
  EXPECT_EQ(two.buildInstanceID(), sha("sha1sum", "aabb"));
}

}  // namespace
}  // namespace dvcr_testing
