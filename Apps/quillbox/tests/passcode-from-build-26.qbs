# The passcode build 26 stored (passcode-from-build-26.py) still locks the
# app: the passcode screen, no folder, and only 2580 opens it.
expect Enter Passcode
expect-not Folders
passcode
expect Passcode: "2580", security question: "First pet?", answer: "Rex"
tap 2
tap 5
tap 8
tap 0
expect-not Enter Passcode
expect (Folder) "Notes" "0"
