"""After clock-set-back-1 and -2: one request for the configuration, from
the second launch, and the date of the last fetch no longer a month ahead."""
import datetime
import json
import os
import plistlib
import sys

from device_checks import check, finish

device, bundle, log = sys.argv[1], sys.argv[2], sys.argv[3]
with open(log) as f:
    requests = [json.loads(line) for line in f if line.strip()]
check("one request for the configuration (%d)" % len(requests),
      [r["path"] for r in requests] == ["/a/config/tavrix.Pennalo.plist"])
with open(os.path.join(bundle, "Info.plist"), "rb") as f:
    identifier = plistlib.load(f)["CFBundleIdentifier"]
with open(os.path.join(device, "App", "Library", "Preferences", identifier + ".plist"), "rb") as f:
    last = plistlib.load(f).get("tavrix.TXConfig.LastFetchKey")
now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
check("the last fetch is dated within the day (%s)" % last,
      isinstance(last, datetime.datetime) and abs((last - now).total_seconds()) < 86400)
finish()
