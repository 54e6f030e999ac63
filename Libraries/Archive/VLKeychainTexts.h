// The texts of the keychain wrapper's errors: the table "VLKeychain" of the
// resource bundle "VLKeychain.bundle" in the main bundle (shipped in
// Libraries/Archive/Resources).
#pragma once

#include <optional>
#include <string>

class VLKeychainTexts {
 public:
  // The text for `key`; the key itself when the table lacks it (the
  // untranslated text), none without the bundle. The bundle is looked for
  // once per process, at the first call.
  static std::optional<std::string> localizedText(const std::string& key);

  // For tests: the next call looks for the bundle again.
  static void resetForTesting();
};
