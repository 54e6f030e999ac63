# Lays down a device whose clock was set back a month after the last fetch
# of the remote configuration: the stored date of that fetch lies 30 days
# ahead of now.
#   python3 clock-set-back.py DEVICE_DIR BUNDLE_DIR
import datetime
import os
import plistlib
import sys

device, bundle = sys.argv[1], sys.argv[2]
with open(os.path.join(bundle, "Info.plist"), "rb") as f:
    identifier = plistlib.load(f)["CFBundleIdentifier"]
preferences = os.path.join(device, "App", "Library", "Preferences")
os.makedirs(preferences, exist_ok=True)
ahead = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) + datetime.timedelta(days=30)
with open(os.path.join(preferences, identifier + ".plist"), "wb") as f:
    plistlib.dump({"tavrix.TXConfig.LastFetchKey": ahead}, f, fmt=plistlib.FMT_BINARY)
