"""Starts a Quor Manager binary, waits for its window, closes it and expects a clean exit.

Usage: start_and_close.py APP_BINARY
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xtools  # noqa: E402

app = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
status = None
try:
    window = xtools.wait_for_window("Quor Manager", timeout=30)
    print(f"window {window} is up")
    xtools.request_close(window)
    status = app.wait(timeout=20)
finally:
    xtools.end_app(app)

print(f"quit with status {status}")
sys.exit(0 if status == 0 else 1)
