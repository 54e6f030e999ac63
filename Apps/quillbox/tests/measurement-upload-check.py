# After measurement-upload.qbs, run with --serve-tls alone: the upload
# reached the TLS server as a POST to "/a" of the measurement host.
#   python3 measurement-upload-check.py DEVICE_DIR BUNDLE_DIR REQUEST_LOG
import json
import os
import sys

device = sys.argv[1]
with open(os.path.join(device, "tls-requests.log")) as f:
    requests = [json.loads(line) for line in f if line.strip()]
uploads = [r for r in requests if r["path"] == "/a"]
assert uploads, f"no upload among {[r['path'] for r in requests]}"
for upload in uploads:
    assert upload["method"] == "POST", upload["method"]
    assert dict(upload["headers"])["Host"] == "upload.measurement.invalid", upload["headers"]
    assert upload["status"] == 204, upload["status"]
print("checked:", len(uploads), "uploads")
