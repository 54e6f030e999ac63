# After experiments-fetch.qbs, run with --serve-tls alone: the launch's
# experiments fetch reached the TLS server as a POST to "/sdk-exp" of the
# experiments host, asking for the measurement's own client.
#   python3 experiments-fetch-check.py DEVICE_DIR BUNDLE_DIR REQUEST_LOG
import base64
import gzip
import json
import os
import sys

device = sys.argv[1]
with open(os.path.join(device, "tls-requests.log")) as f:
    requests = [json.loads(line) for line in f if line.strip()]
fetches = [r for r in requests if r["path"] == "/sdk-exp"]
assert fetches, f"no experiments fetch among {[r['path'] for r in requests]}"
for fetch in fetches:
    assert fetch["method"] == "POST", fetch["method"]
    assert dict(fetch["headers"])["Host"] == "experiments.measurement.invalid", fetch["headers"]
    assert fetch["status"] == 204, fetch["status"]
    body = base64.b64decode(fetch.get("bodyBase64", ""))
    if body[:2] == b"\x1f\x8b":
        body = gzip.decompress(body)
    assert b"app_measurement" in body, body
print("checked:", len(fetches), "experiments fetches")
