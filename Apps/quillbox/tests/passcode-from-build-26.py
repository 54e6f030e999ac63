# Lays down what build 26 left on a device when its user had set a
# passcode: its build number under the kit's oldest version key in the
# standard defaults, and the keychain file it wrote
# (Notes/tests/fixtures/keychain-build-26.sqlite), holding the passcode
# 2580, the question "First pet?" and the answer "Rex".
#   python3 passcode-from-build-26.py DEVICE_DIR BUNDLE_DIR
import os
import plistlib
import shutil
import sys

device, bundle = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))
fixture = os.path.join(here, "..", "..", "..", "Notes", "tests", "fixtures", "keychain-build-26.sqlite")
with open(os.path.join(bundle, "Info.plist"), "rb") as f:
    identifier = plistlib.load(f)["CFBundleIdentifier"]
preferences = os.path.join(device, "App", "Library", "Preferences")
os.makedirs(preferences, exist_ok=True)
with open(os.path.join(preferences, identifier + ".plist"), "wb") as f:
    plistlib.dump({"com.tavrix.kTXKitVersionKey": "26"}, f, fmt=plistlib.FMT_BINARY)
keychain = os.path.join(device, "keychain.sqlite")
shutil.copyfile(fixture, keychain)
os.chmod(keychain, 0o600)
