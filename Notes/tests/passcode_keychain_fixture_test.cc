// The passcode, question and answer that an installed build stored stay
// readable by this one: fixtures/keychain-build-26.sqlite is the keychain
// file build 26 (2.6) wrote when a passcode was set, its items under the
// service names and the app's bundle identifier as account. Renaming
// either would hide the passcode and open the lock after an update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Notes/NTSettings.h"
#include "Notes/tests/NotesTestBundle.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace {

const std::string kFixture = std::string(QUILLBOX_SOURCE_DIR) + "/Notes/tests/fixtures/keychain-build-26.sqlite";

class PasscodeKeychainFixtureTest : public ::testing::Test {
 protected:
  ns::testing::TemporaryDevice device_;
  notes::testing::NotesTestBundle bundle_;
};

TEST_F(PasscodeKeychainFixtureTest, TheItemsBuild26StoredAreReadBack) {
  ASSERT_EQ(NTSettings::bundleIdentifier(), "tavrix.Pennalo") << "the app's own identifier, as build 26 had it";
  const std::string keychain = device_.device().keychainPath();
  std::filesystem::copy_file(kFixture, keychain, std::filesystem::copy_options::overwrite_existing);
  ::chmod(keychain.c_str(), 0600);

  ns::Error error;
  EXPECT_EQ(NTSettings::pinNumber(&error), "2580");
  EXPECT_TRUE(error.domain().empty()) << error.description();
  EXPECT_EQ(NTSettings::passcodeState(), NTSettings::PasscodeState::Set);
  EXPECT_EQ(NTSettings::securityQuestion(), "First pet?");
  EXPECT_EQ(NTSettings::securityAnswer(), "Rex");
}

}  // namespace
