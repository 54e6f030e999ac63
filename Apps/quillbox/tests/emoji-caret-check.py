"""Reads the note emoji-caret.qbs typed from the notes store: the letters
went on either side of the emoji, which is kept whole."""
import os
import sqlite3
import sys

from device_checks import check, finish

store = sqlite3.connect(os.path.join(sys.argv[1], "App", "Documents", "Notes.sqlite"))
notes = [string for (string,) in store.execute("SELECT string FROM Note") if not string.startswith("This is your first note")]
check("the typed note kept as \"ax\U0001F600yb\" (found %r)" % notes, notes == ["ax\U0001F600yb"])
finish()
