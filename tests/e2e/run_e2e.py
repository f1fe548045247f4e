"""The real app against quor-sim on MIDI ports, driven through its window as a person would.

Usage (needs an ALSA sequencer and an X display, e.g.
tests/env/midi-env --rw OUT -- tools/with-display.sh python3 tests/e2e/run_e2e.py BUILD OUT):

  run_e2e.py BUILD_DIR [OUTPUT_DIR] [--messages N] [--body BYTES] [--only NAME]...

BUILD_DIR holds quor-manager and quor-sim. OUTPUT_DIR (default BUILD_DIR/e2e-output) gets a
screenshot of each scenario's end state and of the steps worth seeing, and each scenario's app
output and sim records under logs/. Every scenario starts a fresh sim and a fresh app. Prints one
line per scenario, then "N passed, M failed"; exits 1 when any failed.
"""

import argparse
import functools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
import xtools  # noqa: E402

MAIN = "Quor Manager"
CHOOSER = "Choose Quor Firmware Upgrade SysEx file to load"
PROGRESS = "Sending New Firmware to Quor"
OUTCOME = "Firmware Update"
FILE_ALERT = "File Chooser"
QUIT_QUESTION = "Quit Quor Manager?"
SAVE_CHOOSER = "Save what Quor sent as a .syx file"
MEMORY_ALERT = "Synth Memory"
MENU = "menu"  # what JUCE calls its popup menu windows

# The page's origin in the window: the tab area starts at 4,46; the 30-pixel tab bar and the
# 1-pixel outline come before the page (checked against a screenshot).
PAGE = (5, 76)
# Page-local rectangles. A toggle draws its box at the left of its bounds.
START_PROCESS = (120, 48, 256, 24)
GET_INFO = (120, 158, 256, 24)
LOAD = (120, 216, 256, 24)
START_UPDATE = (120, 320, 256, 24)
SOFTWARE_VERSION = (806, 64, 160, 22)
CONFIRM_Y = {1: 80, 2: 104, 3: 128, 4: 158, 6: 268}
# Window-local.
DEVICE_BOX = (634, 44, 120, 24)
SYNTH_MEMORY_TAB = (150, 48, 100, 26)
# The Synth Memory page: its buttons, and the four columns of 32 slot lines under a header.
SAVE_AS = (740, 8, 140, 24)
MEMORY_COUNT = (356, 42, 650, 22)
SLOT_GRID = (8, 84, 996, 416)
DEVICE_IDS = 32

# Generous bounds: the test machine emulates its CPU, and the app's first window and the file
# dialog both take seconds there.
APP_START_S = 120
GUI_S = 30
DIALOG_S = 90
TRANSFER_S = 300
# How long a reply would take at most if one were coming; used only where nothing may happen.
QUIET_S = 4


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def request(device, command):
    return f"F0 3E 22 {device:02X} {command:02X} 00 00 00 F7"


def info_requests(device):
    return [request(device, 0x34), request(device, 0x38)]


def command_of(line):
    parts = line.split()
    return int(parts[4], 16) if len(parts) > 4 else None


def split_messages(data):
    """The update file's messages as the sim logs them: F0 up to the next F7, in hex."""
    messages, start = [], 0
    while start < len(data):
        end = data.index(0xF7, start) + 1
        messages.append(" ".join(f"{b:02X}" for b in data[start:end]))
        start = end
    return messages


def firmware_received(received, messages):
    """How many of the file's messages arrived, whole and in order from its first one.

    Fails when any other message with a firmware command arrived: a broken, reordered or
    extra piece of the file, or one sent before the start message.
    """
    commands = {command_of(m) for m in messages}
    start = received.index(messages[0]) if messages[0] in received else len(received)
    count = 0
    while start + count < len(received) and count < len(messages) \
            and received[start + count] == messages[count]:
        count += 1
    stray = [i for i, line in enumerate(received)
             if command_of(line) in commands and not start <= i < start + count]
    if stray:
        line = received[stray[0]]
        raise Failure(f"{len(stray)} firmware message(s) out of place after {count} in order; the first, "
                      f"log line {stray[0] + 1}, has {len(line.split())} bytes: {line[:60]}...")
    return count


class Sim:
    def __init__(self, binary, folder, options, typed=False):
        self.folder = folder
        self.log = os.path.join(folder, "sim-received.log")
        self.sent_path = os.path.join(folder, "sim-sent.syx")
        self.out_path = os.path.join(folder, "sim.out")
        self.err_path = os.path.join(folder, "sim.err")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.proc = subprocess.Popen([binary, "--log", self.log, "--sent", self.sent_path, *options],
                                         stdin=subprocess.PIPE if typed else subprocess.DEVNULL,
                                         stdout=out, stderr=err, text=True)
        xtools.wait_for(lambda: "quor-sim: ready" in self.stdout() or self.proc.poll() is not None,
                        timeout=GUI_S, what="quor-sim to be ready")
        expect(self.proc.poll() is None, f"quor-sim {' '.join(options)} ended: {self.stderr().strip()}")

    def stdout(self):
        with open(self.out_path) as f:
            return f.read()

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def received(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            text = f.read()
        # A long line may be caught half written.
        return [line for line in text[:text.rfind("\n") + 1].split("\n") if line]

    def wait_received(self, predicate, what, timeout=GUI_S):
        try:
            return wait(lambda: predicate(self.received()), timeout, what)
        except TimeoutError:
            raise Failure(f"{what}: the sim received {summary(self.received())}") from None

    def send_dumps(self):
        self.proc.send_signal(signal.SIGUSR1)

    def type(self, line):
        """A line typed on the sim's input, such as 'power on'."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def sent(self):
        """Every message the sim has sent, as bytes."""
        with open(self.sent_path, "rb") as f:
            data = f.read()
        messages, start = [], 0
        while (end := data.find(0xF7, start)) >= 0:
            messages.append(data[start:end + 1])
            start = end + 1
        return messages

    def stop(self):
        """Stops the sim; its exit status (0 also says that an expected firmware matched)."""
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            return self.proc.wait(timeout=GUI_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("quor-sim did not stop")


def summary(lines):
    if not lines:
        return "nothing"
    shown = [line if len(line) <= 40 else line[:40] + "..." for line in lines[:6]]
    return f"{len(lines)} message(s): " + " | ".join(shown) + (" | ..." if len(lines) > 6 else "")


class App:
    def __init__(self, binary, folder):
        self.folder = folder
        self.output = open(os.path.join(folder, "app.log"), "w")
        # The chooser starts in the working directory, where the scenario keeps its files; the
        # update history goes there too.
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(folder, "state"))
        self.proc = subprocess.Popen([binary], cwd=folder, stdin=subprocess.DEVNULL, env=env,
                                     stdout=self.output, stderr=subprocess.STDOUT)
        self.window = xtools.wait_for_window(MAIN, APP_START_S)

        # Mapped is not yet placed nor drawn: wait for the Start Process button's face.
        def drawn():
            self.x, self.y, _, _ = xtools.geometry(self.window)
            return len(set(self.snap(START_PROCESS))) > 3
        xtools.wait_for(drawn, APP_START_S, interval=0.3, what="the page to be drawn")

    def root(self, rect, page=True):
        ox, oy = PAGE if page else (0, 0)
        x, y, w, h = rect
        return self.x + ox + x, self.y + oy + y, w, h

    def snap(self, rect, page=True):
        return xtools.grab(*self.root(rect, page))

    def click(self, rect, page=True):
        x, y, w, h = self.root(rect, page)
        xtools.click(x + w // 2, y + h // 2)

    def click_and_wait(self, click_rect, watch_rect, what, timeout=GUI_S):
        """Clicks one control and waits until another one looks different."""
        before = self.snap(watch_rect)
        self.click(click_rect)
        try:
            wait_change(self.root(watch_rect), before, timeout, what)
        except TimeoutError:
            raise Failure(f"{what} did not happen") from None

    def dump_stacks(self, name):
        """Where each of the app's threads is, for a person to see why it hangs."""
        if self.proc.poll() is None and shutil.which("gdb"):
            stacks = subprocess.run(["gdb", "-p", str(self.proc.pid), "-batch", "-ex", "thread apply all bt 30"],
                                    capture_output=True, text=True, timeout=120).stdout
            with open(os.path.join(self.folder, name), "w") as f:
                f.write(stacks)

    def close(self):
        """Closes the window as its close button does; the app's exit status."""
        helpers = children(self.proc.pid)  # a file dialog left open by a failed step
        if self.proc.poll() is None:
            xtools.request_close(self.window)
        try:
            return self.proc.wait(timeout=GUI_S)
        except subprocess.TimeoutExpired:
            self.dump_stacks("app-stacks-at-close.txt")
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.output.close()
            for pid in helpers:
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def park_pointer():
    # Away from every control, so no tooltip covers what is looked at next. Only after keys
    # typed into a dialog: a click is left where it was made, so that it has to take effect
    # with no further input, as when a person's hand rests on the mouse.
    xtools.run("xdotool", "mousemove", "1590", "1190")


def wait(predicate, timeout, what):
    """xtools.wait_for for what the app does in answer to the pointer or keys."""
    return xtools.wait_for(predicate, timeout, interval=0.1, what=what)


def wait_window(name, timeout):
    return wait(lambda: (xtools.find_windows(name) or [None])[0], timeout, f"window {name!r}")


def wait_gone(name, timeout):
    wait(lambda: not xtools.find_windows(name), timeout, f"window {name!r} to close")


def wait_change(rect, before, timeout, what):
    return wait(lambda: xtools.grab(*rect) != before, timeout, what)


def confirm_box(step):
    return 460, CONFIRM_Y[step], 24, 24


def press_alert_button(window):
    """Clicks the (only or middle) button of a JUCE alert: centred, its foot at 95% of the height."""
    x, y, w, h = xtools.geometry(window)
    xtools.click(x + w // 2, y + int(h * 0.95) - 14)


def dismiss(title):
    press_alert_button(wait_window(title, GUI_S))
    wait_gone(title, GUI_S)


def clear_dialogs():
    """Closes what a failed step left open, so that the app can be closed as usual."""
    for chooser in (CHOOSER, SAVE_CHOOSER):
        if xtools.find_windows(chooser):
            close_dialog(chooser)
    for title in (QUIT_QUESTION, OUTCOME, FILE_ALERT, PROGRESS, MEMORY_ALERT):
        for window in xtools.find_windows(title):
            press_alert_button(window)


# --- The procedure on the page -------------------------------------------------------------------

def open_steps(app):
    """Start Process, then steps 1 to 3 confirmed, each box showing up once the step before it is."""
    app.click_and_wait(START_PROCESS, confirm_box(1), "step 1's box to appear")
    app.click_and_wait(confirm_box(1), confirm_box(2), "step 2's box to appear")
    app.click_and_wait(confirm_box(2), confirm_box(3), "step 3's box to appear")
    app.click_and_wait(confirm_box(3), GET_INFO, "Get System Information to become clickable")


def get_system_information(app):
    """Asks for the system information and waits for step 5 to open (Load becomes clickable)."""
    app.click_and_wait(GET_INFO, LOAD, "step 5 to open after Get System Information")


def choose_in_dialog(path, title=CHOOSER):
    """Types the whole path into the dialog's location entry and accepts it."""
    chooser = wait_window(title, DIALOG_S)
    x, y, w, h = xtools.geometry(chooser)
    # Keys that come while the dialog still fills its folder view are lost.
    xtools.wait_until_still((x, y, w, h), timeout=DIALOG_S, what="the file dialog to settle")
    xtools.focus(chooser)
    top = (x, y, w, 40)
    for _ in range(5):
        before = xtools.grab(*top)
        xtools.key("ctrl+l")
        try:
            xtools.wait_for_change(top, before, 5, "the location entry")
            break
        except TimeoutError:
            pass
    xtools.type_text(path)
    # The entry completes names as they are typed; Return before it is done goes unheard.
    xtools.wait_until_still((x, y, w, h), timeout=GUI_S, what="the file dialog to settle")
    xtools.key("Return")
    park_pointer()
    try:
        xtools.wait_until_gone(title, 5)
    except TimeoutError:
        xtools.click(x + w - 50, y + h - 24)  # OK
        park_pointer()
    try:
        xtools.wait_until_gone(title, GUI_S)
    except TimeoutError:
        close_dialog(title)
        raise Failure(f"the file dialog did not take {path}") from None


def save_in_dialog(path):
    """Replaces the name the save dialog offers (selected but for its extension) with a whole path."""
    chooser = wait_window(SAVE_CHOOSER, DIALOG_S)
    xtools.wait_until_still(xtools.geometry(chooser), timeout=DIALOG_S, what="the save dialog to settle")
    xtools.focus(chooser)
    xtools.key("ctrl+a")
    xtools.type_text(path)
    xtools.wait_until_still(xtools.geometry(chooser), timeout=GUI_S, what="the save dialog to settle")
    xtools.key("Return")
    park_pointer()
    try:
        xtools.wait_until_gone(SAVE_CHOOSER, GUI_S)
    except TimeoutError:
        close_dialog(SAVE_CHOOSER)
        raise Failure(f"the save dialog did not take {path}") from None


def close_dialog(title=CHOOSER):
    """Escape in the open file dialog, as a person who changed their mind."""
    xtools.focus(wait_window(title, DIALOG_S))
    xtools.key("Escape")
    park_pointer()
    xtools.wait_until_gone(title, GUI_S)


def load_file(app, path):
    """Load, the path typed into the dialog, and step 6 showing up for an accepted file."""
    before = app.snap(confirm_box(6))
    app.click(LOAD)
    choose_in_dialog(path)
    try:
        wait_change(app.root(confirm_box(6)), before, GUI_S, "step 6's box to appear")
    except TimeoutError:
        alert = "; a 'File Chooser' alert is up" if xtools.find_windows(FILE_ALERT) else ""
        raise Failure(f"step 6 did not open after loading {os.path.basename(path)}{alert}") from None


def start_update(app):
    app.click_and_wait(confirm_box(6), START_UPDATE, "Start Update to become clickable")
    app.click(START_UPDATE)


def choose_device_id(app, device):
    """Opens the Device ID box and clicks the item, as a person picks from the list."""
    app.click(DEVICE_BOX, page=False)
    menu = wait_window(MENU, GUI_S)
    x, y, w, h = xtools.geometry(menu)
    expect(h >= DEVICE_IDS * 12, f"the device ID list is {h} pixels high: not all {DEVICE_IDS} items show")
    # The menu ignores a mouse-up that comes too soon after it opened.
    time.sleep(0.4)
    xtools.click(x + w // 2, y + int((device + 0.5) * h / DEVICE_IDS))
    wait_gone(MENU, GUI_S)


# --- Scenarios -------------------------------------------------------------------------------------

class Scenario:
    """One scenario's files, processes and screenshots; cleans up after itself."""

    def __init__(self, name, build, out, settings):
        self.name, self.build, self.out, self.settings = name, build, out, settings
        self.folder = tempfile.mkdtemp(prefix=f"quor-e2e-{slug(name)}-")
        self.sims, self.apps = [], []

    def sim(self, *options, typed=False):
        sim = Sim(os.path.join(self.build, "quor-sim"), self.folder, [str(o) for o in options], typed)
        self.sims.append(sim)
        return sim

    def app(self):
        app = App(os.path.join(self.build, "quor-manager"), self.folder)
        self.apps.append(app)
        return app

    def update_file(self, name="update.syx", version="1.10", messages=None, body=None):
        path = os.path.join(self.folder, name)
        subprocess.run([os.path.join(self.build, "quor-sim"), "--make-update-file", path, "--version", version,
                        "--messages", str(messages or self.settings.messages),
                        "--body", str(body or self.settings.body)],
                       check=True, capture_output=True)
        with open(path, "rb") as f:
            return path, split_messages(f.read())

    def history(self):
        """The update history's lines (without comments), as the app wrote them."""
        path = os.path.join(self.folder, "state", "quor-manager", "updates.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line for line in f.read().split("\n") if line and not line.startswith("#")]

    def shot(self, label):
        xtools.save_png(os.path.join(self.out, f"{slug(self.name)}-{label}.png"))

    def finish(self, expected_sim_status=0):
        """Closes the apps and stops the sims; both must end cleanly."""
        problems = []
        for app in self.apps:
            status = app.close()
            if status != 0:
                problems.append("the app did not quit" if status is None else f"the app quit with status {status}")
        for sim in self.sims:
            status = sim.stop()
            if status != expected_sim_status:
                problems.append(f"quor-sim ended with status {status}: {sim.stderr().strip()[-200:]}")
        self.apps, self.sims = [], []
        expect(not problems, "; ".join(problems))

    def keep_records(self):
        logs = os.path.join(self.out, "logs", slug(self.name))
        os.makedirs(logs, exist_ok=True)
        history = os.path.join(self.folder, "state", "quor-manager", "updates.log")
        if os.path.exists(history):
            shutil.copy(history, logs)
        for name in ("app.log", "app-stacks-at-failure.txt", "app-stacks-at-close.txt", "sim.out", "sim.err",
                     "sim-received.log"):
            if os.path.exists(os.path.join(self.folder, name)):
                shutil.copy(os.path.join(self.folder, name), logs)
        shutil.rmtree(self.folder, ignore_errors=True)


def slug(name):
    return name.replace("[", "-").replace("]", "")


def system_information(s):
    """Ports picked by themselves, the steps in order, the two requests byte for byte, then step 5."""
    sim = s.sim()
    app = s.app()
    s.shot("start")
    open_steps(app)
    get_system_information(app)
    expect(sim.received() == info_requests(17),
           f"expected exactly the two requests for device 17; the sim received {summary(sim.received())}")
    s.shot("system-information")
    app.click(LOAD)
    wait_window(CHOOSER, DIALOG_S)
    s.shot("chooser")
    close_dialog()
    s.finish()


def firmware_update(s, sim_options=()):
    """A generated file loaded through the dialog goes over whole; the synth then runs it."""
    path, messages = s.update_file(version="1.10")
    sim = s.sim("--expect-firmware", path, *sim_options)
    app = s.app()
    open_steps(app)
    get_system_information(app)
    version_before = app.snap(SOFTWARE_VERSION)
    load_file(app, path)
    s.shot("loaded")
    start_update(app)
    wait_window(OUTCOME, TRANSFER_S)
    s.shot("completed")
    expect(xtools.find_windows(PROGRESS) == [], "the progress window is still up")
    expect(f"firmware matches: {len(messages)} messages" in sim.stdout(),
           f"the sim did not get the file whole: {sim.stdout().strip().splitlines()[-1]} {sim.stderr().strip()}")
    expect("software version v1.10" in sim.stdout(), "the sim did not take on version 1.10")
    dismiss(OUTCOME)

    # The page starts over; asking again shows what the synth runs now.
    open_steps(app)
    get_system_information(app)
    expect(app.snap(SOFTWARE_VERSION) != version_before, "the software version shown did not change")
    s.shot("after-update")
    received = sim.received()
    expect(firmware_received(received, messages) == len(messages), "not every message arrived in order")
    expect(received[-2:] == info_requests(17),
           f"no system information request after the update: {summary(received[-2:])}")
    s.finish()


def run_until_outcome(s, sim_options, on_progress=None):
    """Loads a file and starts the update against a sim with the given faults; waits for the outcome
    alert. Returns the sim, the file's messages, and the seconds from the last firmware message
    arriving to the alert."""
    path, messages = s.update_file()
    sim = s.sim(*sim_options)
    app = s.app()
    open_steps(app)
    get_system_information(app)
    load_file(app, path)
    start_update(app)
    if on_progress:
        on_progress(sim, messages)
    count, last_arrival = 0, time.monotonic()
    deadline = time.monotonic() + TRANSFER_S
    while not xtools.find_windows(OUTCOME):
        expect(time.monotonic() < deadline, f"no '{OUTCOME}' alert after {TRANSFER_S} s; "
                                            f"{count} of {len(messages)} messages arrived")
        now = firmware_received(sim.received(), messages)
        if now != count:
            count, last_arrival = now, time.monotonic()
        time.sleep(0.1)
    return sim, messages, time.monotonic() - last_arrival


# name, sim options, messages the synth gets before the transfer stops, least and most seconds
# between the last of them and the alert.
TRANSFER_FAULTS = [
    # Message 3 acknowledged with status 5: nothing after it is sent.
    ("refused_with_status", ["--fail-at", 3, "--status", 5], 3, None),
    # No acknowledgement for message 2: the app gives up after 1000 waits of 4 ms.
    ("synth_silent", ["--silent-from", 2], 2, (3.5, 60)),
    # Acknowledgements from device 5 are not the chosen synth's: as good as none.
    ("acks_from_other_device", ["--ack-device", 5], 1, (3.5, 60)),
]


def transfer_fault(s, options, expected_count, wait_bounds):
    sim, messages, waited = run_until_outcome(s, options)
    s.shot("outcome")
    dismiss(OUTCOME)
    s.finish()
    count = firmware_received(sim.received(), messages)
    expect(count == expected_count, f"{count} firmware messages arrived, not {expected_count}")
    if wait_bounds:
        least, most = wait_bounds
        expect(least <= waited <= most, f"the alert came {waited:.1f} s after the last message, "
                                        f"not within {least} to {most} s")
    return f"{count} of {len(messages)} messages, alert {waited:.1f} s after the last"


# The sim's pause before each acknowledgement while a transfer is cancelled, and how long the
# app may take to stop once Cancel is clicked.
ACK_DELAY_MS = 300
CANCEL_SLACK_MS = 2000


def cancel_transfer(s):
    """Cancel in the progress window stops the transfer part way."""
    state = {}

    def cancel_after_three(sim, messages):
        progress = wait_window(PROGRESS, GUI_S)
        sim.wait_received(lambda r: firmware_received(r, messages) >= 3, "three firmware messages", TRANSFER_S)
        s.shot("progress")
        press_alert_button(progress)
        state["cancelled_at"] = firmware_received(sim.received(), messages)

    sim, messages, _ = run_until_outcome(s, ["--ack-delay", ACK_DELAY_MS], cancel_after_three)
    s.shot("outcome")
    expect(xtools.find_windows(PROGRESS) == [], "the progress window is still up")
    at_alert = firmware_received(sim.received(), messages)
    # A transfer still running would send several messages in this time.
    time.sleep(2)
    later = firmware_received(sim.received(), messages)
    dismiss(OUTCOME)
    s.finish()
    expect(later == at_alert, f"messages kept coming after the alert: {at_alert}, then {later}")
    expect(later < len(messages), f"all {len(messages)} messages went through despite Cancel")
    # The window looks at its Cancel button every 0.1 s; on a busy machine a click may take a while.
    expect(later <= state["cancelled_at"] + CANCEL_SLACK_MS // ACK_DELAY_MS + 1,
           f"Cancel at message {state['cancelled_at']}, yet {later} arrived")
    return f"{later} of {len(messages)} messages"


# How soon a click must show its effect. The pointer does not move after a click: the app must
# take it up without any further input. A click left waiting for input never shows; the bound only
# tells that apart from a loaded machine (the times themselves are reported, speed is the
# benchmark's business).
PROMPT_S = 5.0


def timed(action, effect, what):
    """Seconds from the action to its effect on screen, measured by looking every 20 ms."""
    began = time.monotonic()
    action()
    try:
        xtools.wait_for(effect, GUI_S, interval=0.02, what=what)
    except TimeoutError:
        raise Failure(f"{what}: nothing within {GUI_S} s") from None
    return time.monotonic() - began


def drawn_window(title):
    """The window, once it is mapped and its content drawn (more than a few colours)."""
    for window, *rect in xtools.shown_top_levels(title):
        if len(set(xtools.grab(*rect))) > 16:
            return window
    return None


def window_gone(title):
    return not xtools.shown_top_levels(title)


def prompt_clicks(s):
    """Each click takes effect with the pointer left still where it clicked, with no further input."""
    path, messages = s.update_file()
    sim = s.sim("--ack-delay", ACK_DELAY_MS)
    app = s.app()
    took = {}

    def click_shows(name, click_rect, watch_rect):
        before = app.snap(watch_rect)
        took[name] = timed(lambda: app.click(click_rect), lambda: app.snap(watch_rect) != before, name)

    click_shows("Start Process", START_PROCESS, confirm_box(1))
    click_shows("step 1's box", confirm_box(1), confirm_box(2))
    app.click_and_wait(confirm_box(2), confirm_box(3), "step 3's box to appear")
    app.click_and_wait(confirm_box(3), GET_INFO, "Get System Information to become clickable")
    # The synth's reply comes in between; it answers at once.
    click_shows("Get System Information", GET_INFO, LOAD)
    load_file(app, path)
    app.click_and_wait(confirm_box(6), START_UPDATE, "Start Update to become clickable")
    took["Start Update"] = timed(lambda: app.click(START_UPDATE), lambda: drawn_window(PROGRESS),
                                 "the progress window")
    progress = xtools.find_windows(PROGRESS)[0]
    sim.wait_received(lambda r: firmware_received(r, messages) >= 3, "three firmware messages", TRANSFER_S)
    took["Cancel: progress window gone"] = timed(lambda: press_alert_button(progress),
                                                 lambda: window_gone(PROGRESS),
                                                 "the progress window to close")
    began = time.monotonic() - took["Cancel: progress window gone"]
    xtools.wait_for(lambda: drawn_window(OUTCOME), GUI_S, interval=0.02, what=f"the '{OUTCOME}' alert")
    took["Cancel: outcome alert"] = time.monotonic() - began
    s.shot("cancelled")
    alert = xtools.find_windows(OUTCOME)[0]
    took["alert's button"] = timed(lambda: press_alert_button(alert), lambda: window_gone(OUTCOME),
                                   "the alert to close")
    took["close request"] = timed(lambda: xtools.request_close(app.window),
                                  lambda: app.proc.poll() is not None or window_gone(MAIN),
                                  "the main window to close")
    s.finish()
    report = ", ".join(f"{name} {seconds:.2f} s" for name, seconds in took.items())
    slow = [name for name, seconds in took.items() if seconds > PROMPT_S]
    expect(not slow, f"slower than {PROMPT_S} s: {report}")
    return report
def alert_buttons(window):
    """The (x, y) centres of a JUCE alert's buttons, left to right, found on the screen.

    The buttons sit in one row, their foot at 95% of the window's height; along that row
    anything that differs from the window's own colour at its edge is a button."""
    x, y, w, h = xtools.geometry(window)
    row_y = y + int(h * 0.95) - 14
    data = xtools.grab(x, row_y, w, 1)
    pixels = [data[i * 4:i * 4 + 3] for i in range(w)]
    background = pixels[2]
    centres, start = [], None
    for i, pixel in enumerate(pixels + [background]):
        if pixel != background and start is None:
            start = i
        elif pixel == background and start is not None:
            if i - start > 20:  # a button, not a stray pixel of the border
                centres.append((x + (start + i) // 2, row_y))
            start = None
    return centres


def start_slow_update(s, sim_options):
    """An update against a sim that takes its time over each acknowledgement, caught running:
    the progress window up and a few messages through. Returns app, sim, the file's messages."""
    path, messages = s.update_file()
    sim = s.sim("--ack-delay", QUIT_ACK_DELAY_MS, *[o if o != "FILE" else path for o in sim_options])
    app = s.app()
    open_steps(app)
    get_system_information(app)
    load_file(app, path)
    start_update(app)
    wait_window(PROGRESS, GUI_S)
    sim.wait_received(lambda r: firmware_received(r, messages) >= 3, "three firmware messages", TRANSFER_S)
    return app, sim, messages


def ask_to_quit(s, app, sim, messages):
    """The main window's close button during the update: the question comes up over the
    progress window, and the update goes on while it shows."""
    xtools.request_close(app.window)
    question = wait_window(QUIT_QUESTION, GUI_S)
    s.shot("question")
    expect(app.proc.poll() is None, "the app quit without asking")
    expect(xtools.find_windows(PROGRESS), "the progress window went away")
    shown_at = firmware_received(sim.received(), messages)
    sim.wait_received(lambda r: firmware_received(r, messages) > shown_at, "the update to go on under the question",
                      TRANSFER_S)
    return question


# The sim's pause before each acknowledgement while quitting is tried: slow enough for the
# close request to land mid-update.
QUIT_ACK_DELAY_MS = 150


def quit_keep_updating(s):
    """Close during an update, then Return: the default keeps the update going to the end."""
    app, sim, messages = start_slow_update(s, ["--expect-firmware", "FILE"])
    question = ask_to_quit(s, app, sim, messages)
    xtools.focus(question)
    xtools.key("Return")
    park_pointer()
    wait_gone(QUIT_QUESTION, GUI_S)
    wait_window(OUTCOME, TRANSFER_S)
    s.shot("completed")
    expect(app.proc.poll() is None, "the app quit although the user kept updating")
    expect(f"firmware matches: {len(messages)} messages" in sim.stdout(),
           f"the sim did not get the file whole: {sim.stdout().strip().splitlines()[-1]} {sim.stderr().strip()}")
    dismiss(OUTCOME)
    # With no update running the close button quits at once (checked by finish).
    s.finish()
    return f"{len(messages)} of {len(messages)} messages"


def quit_anyway(s):
    """Close during an update, then Quit anyway: the app stops the update and quits; the end
    message never goes out."""
    app, sim, messages = start_slow_update(s, [])
    question = ask_to_quit(s, app, sim, messages)
    buttons = alert_buttons(question)
    expect(len(buttons) == 2, f"the question shows {len(buttons)} buttons, not 2")
    xtools.click(*buttons[1])
    park_pointer()
    try:
        status = app.proc.wait(timeout=GUI_S)
    except subprocess.TimeoutExpired:
        raise Failure("the app did not quit after Quit anyway") from None
    expect(status == 0, f"the app quit with status {status}")
    at_quit = firmware_received(sim.received(), messages)
    time.sleep(2)
    received = sim.received()
    end_messages = [line for line in received if command_of(line) == 0x16]
    s.shot("after-quit")
    s.finish()
    expect(not end_messages, "the end message reached the synth")
    expect(firmware_received(received, messages) == at_quit, "messages kept coming after the app quit")
    expect(at_quit < len(messages), f"all {len(messages)} messages went through")
    # Ended by quitting, the update still has its line.
    history = s.history()
    expect(len(history) == 1 and history_field(history[0], "outcome") == "cancelled",
           f"the history after quitting: {history}")
    return f"{at_quit} of {len(messages)} messages, no end message"


# Ways to act on the focused progress window, and whether each stops the update.
PROGRESS_WINDOW_ACTIONS = [
    ("Escape", lambda window: (xtools.focus(window), xtools.key("Escape")), True),
    ("close request", lambda window: xtools.request_close(window), True),
    # One stray Enter must not stop an update: the window's one button is Cancel.
    ("Return", lambda window: (xtools.focus(window), xtools.key("Return")), False),
]


def stop_from_progress_window(s):
    """Escape and the window manager's close request on the progress window each stop the update
    at once, before the end message, and say it was cancelled; Return leaves it to complete. One
    app, one update after another."""
    path, messages = s.update_file()
    sim = s.sim("--ack-delay", QUIT_ACK_DELAY_MS)
    app = s.app()
    heights, notes = {}, []
    for name, act, stops in PROGRESS_WINDOW_ACTIONS:
        open_steps(app)
        get_system_information(app)
        load_file(app, path)
        before = len(sim.received())
        start_update(app)
        progress = wait_window(PROGRESS, GUI_S)
        this_update = lambda r: r[before:]  # noqa: E731
        sim.wait_received(lambda r: firmware_received(this_update(r), messages) >= 3,
                          f"{name}: three firmware messages", TRANSFER_S)
        acted_at = firmware_received(this_update(sim.received()), messages)
        act(progress)
        park_pointer()
        if stops:
            try:
                wait_gone(PROGRESS, GUI_S)
            except TimeoutError:
                raise Failure(f"{name} did not close the progress window") from None
        outcome = wait_window(OUTCOME, TRANSFER_S)
        s.shot(f"{slug(name).replace(' ', '-')}-outcome")
        heights[name] = xtools.geometry(outcome)[3]
        time.sleep(2)  # a transfer still running would send several messages in this time
        received = this_update(sim.received())
        count = firmware_received(received, messages)
        ends = [line for line in received if command_of(line) == 0x16]
        if stops:
            # How many more went before the key or the request reached the app is the loaded
            # machine's business; what counts is that the update stopped short of its end.
            expect(not ends, f"{name}: the end message reached the synth")
            expect(count < len(messages), f"{name} at message {acted_at}, yet all {count} arrived")
        else:
            expect(count == len(messages), f"{name}: {count} of {len(messages)} messages arrived")
        notes.append(f"{name}: {count} of {len(messages)}")
        dismiss(OUTCOME)
    s.finish()
    # The outcome texts differ in their number of lines: "Update was cancelled" has one, the
    # completed text two, an error four, so a cancelled alert is the shortest of them.
    expect(heights["Escape"] == heights["close request"] < heights["Return"],
           f"the outcome alerts' heights do not say cancelled, cancelled, completed: {heights}")
    return ", ".join(notes)


# name, how the refused file is made from a good one
REFUSED_FILES = [
    ("last_byte_not_F7", lambda good: good[:-1] + b"\x00"),
    ("text_file", lambda good: b"Quor firmware 1.10\nRelease notes: see the website.\n"),
]


def refused_file(s, make):
    path, _ = s.update_file(name="good.syx")
    with open(path, "rb") as f:
        bad = make(f.read())
    bad_path = os.path.join(s.folder, "refused.syx")
    with open(bad_path, "wb") as f:
        f.write(bad)
    sim = s.sim()
    app = s.app()
    open_steps(app)
    get_system_information(app)
    app.click(LOAD)
    choose_in_dialog(bad_path)
    wait_window(FILE_ALERT, GUI_S)
    s.shot("alert")
    dismiss(FILE_ALERT)
    # Going on as if it had loaded: step 6's box and Start Update, then a request whose arrival
    # shows that the app has handled those clicks.
    app.click(confirm_box(6))
    app.click(START_UPDATE)
    app.click(GET_INFO)
    received = sim.wait_received(lambda r: r if len(r) >= 4 else None, "the second request")
    expect(received == info_requests(17) * 2, f"something besides the requests went out: {summary(received)}")
    s.shot("end")
    s.finish()


def device_id_5(s):
    """Device ID 5 in the box: requests and the replies to them for device 5; dumps answered too."""
    sim = s.sim("--device", 5)
    app = s.app()
    choose_device_id(app, 5)
    open_steps(app)
    get_system_information(app)
    expect(sim.received() == info_requests(5), f"expected the requests for device 5: {summary(sim.received())}")
    app.click(LOAD)
    close_dialog()
    # The slot dumps that follow the synth's own are accepted: the app asks for each slot's name.
    sim.send_dumps()
    sim.wait_received(lambda r: sum(line.startswith("F0 3E 22 05 22 ") for line in r) == 128,
                      "128 patch name requests for device 5", TRANSFER_S)
    s.shot("end")
    s.finish()


def device_id_mismatch(s):
    """The box at 5, the synth at 17: nothing the synth sends reaches the page."""
    sim = s.sim()
    app = s.app()
    choose_device_id(app, 5)
    open_steps(app)
    load_face = app.snap(LOAD)
    app.click(GET_INFO)
    sim.wait_received(lambda r: r == info_requests(5), "the requests for device 5")
    time.sleep(QUIET_S)
    expect(app.snap(LOAD) == load_face, "Load changed its look though no reply for device 5 can have come")
    app.click(LOAD)
    try:
        wait_window(CHOOSER, QUIET_S)
        close_dialog()
        raise Failure("Load opened the file dialog without system information from device 5")
    except TimeoutError:
        pass
    # The synth's dumps carry device 17: a page listening to 5 asks for no patch names.
    sim.send_dumps()
    time.sleep(QUIET_S)
    app.click(GET_INFO)
    received = sim.wait_received(lambda r: r if len(r) >= 4 else None, "the second pair of requests")
    expect(received == info_requests(5) * 2, f"the app answered device 17's dumps: {summary(received)}")
    s.shot("end")
    s.finish()


def slot_line(slot):
    """Page-local rectangle of one slot's line in the Synth Memory grid."""
    x, y, w, _ = SLOT_GRID
    width = w // 4
    return x + (slot // 32) * width, y + (slot % 32) * 13, width, 13


def name_requests(received):
    return [line for line in received if command_of(line) == 0x22]


def synth_memory(s):
    """Dumps typed into the sim fill the Synth Memory tab; a damaged slot dump is not taken as
    received; Save as writes exactly what the sim sent, and a save that fails loses nothing."""
    sim = s.sim(typed=True)
    app = s.app()
    page_face = app.snap(SLOT_GRID)
    app.click(SYNTH_MEMORY_TAB, page=False)
    wait_change(app.root(SLOT_GRID), page_face, GUI_S, "the Synth Memory tab to show")
    xtools.wait_until_still(app.root(SLOT_GRID), timeout=GUI_S, what="the tab to settle")
    s.shot("empty")
    empty = [app.snap(slot_line(slot)) for slot in range(128)]

    def settle_after(line, requests, what):
        sim.type(line)
        sim.wait_received(lambda r: len(name_requests(r)) >= requests, what, TRANSFER_S)
        xtools.wait_until_still(app.root(SLOT_GRID), timeout=GUI_S, what="the slots to settle")

    # Slots 0 to 9 and 20, each answered with its name: those lines change, no other.
    settle_after("slots 0-9", 10, "the names of slots 0 to 9 asked for")
    settle_after("slots 20", 11, "the name of slot 20 asked for")
    now = [app.snap(slot_line(slot)) for slot in range(128)]
    changed = [slot for slot in range(128) if now[slot] != empty[slot]]
    expect(changed == list(range(10)) + [20], f"slot lines changed after slots 0-9 and 20: {changed}")

    # Slot 20 again, damaged on the way: back to never received, and no name asked for.
    count_face = app.snap(MEMORY_COUNT)
    sim.type("bad-slot 20")
    wait(lambda: app.snap(slot_line(20)) == empty[20], GUI_S, "slot 20 to show as not received")
    time.sleep(QUIET_S)
    expect(len(name_requests(sim.received())) == 11, "the damaged dump was answered with a name request")
    expect(app.snap(MEMORY_COUNT) != count_face, "the count did not change for slot 20")
    s.shot("partly")

    # Everything: the edit buffer and all 128 slots.
    settle_after("dump all", 11 + 128, "the names of all 128 slots asked for")
    now = [app.snap(slot_line(slot)) for slot in range(128)]
    unchanged = [slot for slot in range(128) if now[slot] == empty[slot]]
    expect(not unchanged, f"slot lines still as before any dump: {unchanged}")
    s.shot("full")

    sent = sim.sent()
    damaged = [m for m in sent if m[4] == 0x41 and sum(m[8:136]) & 0x7F != m[136]]
    expect(len(damaged) == 1, f"the sim sent {len(damaged)} damaged slot dumps")
    expected = b"".join(m for m in sent if m not in damaged)

    # A folder nobody may write to (root neither, in /sys): an error, the name not made.
    failed_path = "/sys/quor-memory.syx"
    app.click(SAVE_AS)
    save_in_dialog(failed_path)
    alert = wait_window(MEMORY_ALERT, GUI_S)
    s.shot("save-failed")
    press_alert_button(alert)
    wait_gone(MEMORY_ALERT, GUI_S)
    expect(not os.path.exists(failed_path), f"{failed_path} exists after a failed save")

    # Nothing lost: the next save holds every byte the app took, in the order it came.
    path = os.path.join(s.folder, "memory.syx")
    app.click(SAVE_AS)
    save_in_dialog(path)
    wait(lambda: os.path.exists(path), GUI_S, "the saved file")
    with open(path, "rb") as f:
        saved = f.read()
    expect(saved == expected, f"saved {len(saved)} bytes; the sim sent {len(expected)} the app takes"
           + ("" if len(saved) != len(expected) else ", with a difference"))
    expect(not [n for n in os.listdir(s.folder) if n.startswith(".memory.syx")], "a temporary file was left")
    s.finish()


# --- After the update: the synth asked until it answers, and the history -------------------------

def history_field(line, key):
    for part in line.split(" "):
        if part.startswith(key + "="):
            return part[len(key) + 1:]
    return None


def requests_after_end(sim):
    """The system information requests the sim received after the last firmware end message."""
    received = sim.received()
    ends = [i for i, line in enumerate(received) if command_of(line) == 0x16]
    return [line for line in received[ends[-1] + 1:] if command_of(line) == 0x34] if ends else []


def update_then_wait(s, sim_options, typed=False):
    """An update to v1.10 from v1.05; returns once the outcome alert is dismissed and the update's
    line is in the history."""
    path, _ = s.update_file(version="1.10")
    sim = s.sim(*sim_options, typed=typed)
    app = s.app()
    open_steps(app)
    get_system_information(app)
    load_file(app, path)
    start_update(app)
    wait_window(OUTCOME, TRANSFER_S)
    dismiss(OUTCOME)
    lines = wait(lambda: s.history(), GUI_S, "the update's line in the history")
    expect(len(lines) == 1, f"{len(lines)} history lines after one update")
    for key, value in (("outcome", "completed"), ("before", "v1.05"), ("after", "v1.10"),
                       ("serial", "10442000173"), ("file", '"update.syx"')):
        expect(history_field(lines[0], key) == value, f"history {key} is not {value}: {lines[0]}")
    return sim, app


def confirmed_in_history(s, version, timeout):
    try:
        wait(lambda: s.history() and history_field(s.history()[-1], "confirmed") == version, timeout,
             f"confirmed={version} in the history")
    except TimeoutError:
        raise Failure(f"no confirmed={version} in the history: {s.history()}") from None


def after_update(s, sim_options, version, label):
    """Restart, then the synth answers: the app asks until it does and shows what it runs."""
    sim, app = update_then_wait(s, sim_options)
    confirmed_in_history(s, version, 60)
    asked = len(requests_after_end(sim))
    expect(asked >= 1, "the app never asked after the update")
    time.sleep(1)  # the page's repaint
    s.shot(label)
    if version == "v1.10":
        # Confirmed: no more asking.
        time.sleep(QUIET_S + 3)
        expect(len(requests_after_end(sim)) == asked,
               f"requests went on after the answer: {asked}, then {len(requests_after_end(sim))}")
    s.finish()
    return f"{asked} request(s) after the end message"


def shut_down_then_power_on(s):
    """The synth shuts down; the app keeps asking, and takes the answer once it is powered up."""
    sim, app = update_then_wait(s, ["--shut-down"], typed=True)
    time.sleep(2)
    s.shot("waiting")
    # A minute and more later, as a person who went to find the power switch.
    time.sleep(70)
    asked = len(requests_after_end(sim))
    expect(asked >= 10, f"only {asked} request(s) in a minute of waiting")
    expect(not s.history() or history_field(s.history()[-1], "confirmed") == "-", "confirmed while shut down")
    sim.type("power on")
    confirmed_in_history(s, "v1.10", 30)
    time.sleep(1)
    s.shot("confirmed")
    s.finish()
    return f"{asked} request(s) while shut down"


def new_procedure_while_waiting(s):
    """Start Process while the app waits for the synth: the waiting stops, nothing more is sent."""
    sim, app = update_then_wait(s, ["--shut-down"], typed=True)
    wait(lambda: len(requests_after_end(sim)) >= 2, GUI_S, "two rounds of requests after the update")
    app.click_and_wait(START_PROCESS, confirm_box(1), "step 1's box to appear")
    time.sleep(1)  # a round already on its way
    stopped_at = len(sim.received())
    time.sleep(QUIET_S + 6)
    later = sim.received()[stopped_at:]
    s.shot("stopped")
    expect(not later, f"sent after Start Process: {summary(later)}")
    sim.type("power on")
    s.finish()


def scenarios():
    yield "system_information", system_information
    yield "firmware_update", firmware_update
    # The synth behind a real USB MIDI link (tests/env/midi-env --usb): the app picks "Quor MIDI 1".
    if os.environ.get("MIDI_ENV_GADGET_RAWMIDI"):
        yield "usb_firmware_update", functools.partial(
            firmware_update, sim_options=("--raw-midi", os.environ["MIDI_ENV_GADGET_RAWMIDI"]))
    for name, options, count, bounds in TRANSFER_FAULTS:
        yield f"transfer_fault[{name}]", functools.partial(transfer_fault, options=options,
                                                           expected_count=count, wait_bounds=bounds)
    yield "cancel_transfer", cancel_transfer
    yield "prompt_clicks", prompt_clicks
    yield "quit_during_transfer[keep_updating]", quit_keep_updating
    yield "quit_during_transfer[quit_anyway]", quit_anyway
    yield "stop_from_progress_window", stop_from_progress_window
    for name, make in REFUSED_FILES:
        yield f"refused_file[{name}]", functools.partial(refused_file, make=make)
    yield "device_id_5", device_id_5
    yield "device_id_mismatch", device_id_mismatch
    yield "synth_memory", synth_memory
    yield "after_update[restart_confirmed]", functools.partial(
        after_update, sim_options=["--restart", 5000], version="v1.10", label="confirmed")
    yield "after_update[restart_old_version]", functools.partial(
        after_update, sim_options=["--restart", 5000, "--keep-old-version"], version="v1.05", label="old-version")
    yield "after_update[shut_down_then_power_on]", shut_down_then_power_on
    yield "after_update[new_procedure_while_waiting]", new_procedure_while_waiting


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("out", nargs="?")
    parser.add_argument("--messages", type=int, default=40, help="data messages per update file")
    parser.add_argument("--body", type=int, default=1000, help="bytes between F0 and F7 of each data message")
    parser.add_argument("--only", action="append", help="run only scenarios whose name contains this")
    settings = parser.parse_args()
    build = os.path.abspath(settings.build)
    out = os.path.abspath(settings.out or os.path.join(build, "e2e-output"))
    os.makedirs(out, exist_ok=True)
    park_pointer()

    passed = failed = 0
    began = time.monotonic()
    for name, run in scenarios():
        if settings.only and not any(part in name for part in settings.only):
            continue
        s = Scenario(name, build, out, settings)
        started = time.monotonic()
        try:
            note = run(s)
            ok = True
        except (Failure, TimeoutError) as e:
            ok, note = False, str(e)
        except Exception:  # a broken harness step is a failure of this scenario, not of the run
            ok, note = False, traceback.format_exc().strip().splitlines()[-1]
        if not ok:
            try:
                s.shot("failure")
                for app in s.apps:
                    app.dump_stacks("app-stacks-at-failure.txt")
                clear_dialogs()
            except Exception:
                pass
            try:
                s.finish()
            except Failure as e:
                note += f"; {e}"
            except Exception:
                pass
        s.keep_records()
        passed, failed = passed + ok, failed + (not ok)
        line = f"{'PASS' if ok else 'FAIL'} {name} ({time.monotonic() - started:.1f} s)"
        print(line + (f": {note}" if note else ""), flush=True)
    print(f"all scenarios: {time.monotonic() - began:.0f} s")
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
