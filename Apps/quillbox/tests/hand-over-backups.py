# Puts the backup files of backups/ (beside this file) in the device
# directory's "handed-over" folder: each launch of run-scripts runs in the
# device directory, where backup-files.qbs opens them by a relative path.
# Beside them, "linked.quillbox" is a link to one of them.
#   python3 hand-over-backups.py DEVICE_DIR BUNDLE_DIR
import os
import shutil
import sys

here = os.path.dirname(os.path.abspath(__file__))
target = os.path.join(sys.argv[1], "handed-over")
os.makedirs(target, exist_ok=True)
for name in sorted(os.listdir(os.path.join(here, "backups"))):
    if name.endswith(".quillbox"):
        shutil.copyfile(os.path.join(here, "backups", name), os.path.join(target, name))
os.symlink("other-device.quillbox", os.path.join(target, "linked.quillbox"))
