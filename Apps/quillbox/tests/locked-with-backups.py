# Build 24's passcode (older-build-24.py) on a device that has been handed
# backup files (hand-over-backups.py), to be opened while the app is locked.
#   python3 locked-with-backups.py DEVICE_DIR BUNDLE_DIR
import os
import runpy

here = os.path.dirname(os.path.abspath(__file__))
runpy.run_path(os.path.join(here, "older-build-24.py"), run_name="__main__")
runpy.run_path(os.path.join(here, "hand-over-backups.py"), run_name="__main__")
