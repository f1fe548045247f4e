"""The README's picture: the real window against quor-sim, an update file loaded and checked.

Usage (needs an ALSA sequencer and an X display; tools/readme-screenshot.sh provides both):

  readme_screenshot.py BUILD_DIR OUTPUT_PNG

Drives the app as the end-to-end tests do: the steps, "Get System Information" and an update file
chosen in the dialog, then takes a picture of the main window alone.
"""

import argparse
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "tests", "gui"))
import run_e2e as e2e  # noqa: E402
import xtools  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("output")
    args = parser.parse_args()
    settings = argparse.Namespace(messages=40, body=1000)
    s = e2e.Scenario("readme", os.path.abspath(args.build), os.path.dirname(os.path.abspath(args.output)), settings)
    try:
        path, _ = s.update_file(name="quor-1.10.syx", version="1.10")
        s.sim()
        app = s.app()
        e2e.open_steps(app)
        e2e.get_system_information(app)
        e2e.load_file(app, path)
        e2e.park_pointer()
        time.sleep(1.0)  # the last repaint
        xtools.screenshot(os.path.abspath(args.output), app.window)
        s.finish()
    finally:
        e2e.clear_dialogs()
        for app in s.apps:
            app.close()
        for sim in s.sims:
            sim.stop()
        s.keep_records()
    print(f"readme-screenshot: wrote {args.output}")


if __name__ == "__main__":
    main()
