"""The Windows build under Wine against quor-sim on the ALSA sequencer, driven through its window:
a firmware update goes over byte for byte, a synth that falls silent ends the update with no end
message, and the app talks to the synth only in SysEx, its quit included.

Wine's MIDI driver lists the sequencer's ports as WinMM devices, so the app's own WinMM send path
moves the bytes. Its main window draws once and then never again under Wine (no vertical blank
from Wine's DXGI), so each click is judged by what it does: a request reaching the synth, a
window opening or closing.

Usage (in the MIDI test machine, with an X display):
  test_wine_midi.py PREFIX EXE SIM OUTPUT_DIR

PREFIX is a Wine prefix made beforehand that this run may change, EXE quor-manager.exe, SIM the
Linux build's quor-sim. OUTPUT_DIR gets screenshots and the run's records (logs/).
QUOR_WINE_MESSAGES sets the update's data messages (4096).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import xtools  # noqa: E402
from run_e2e import (CHOOSER, CONFIRM_Y, GET_INFO, LOAD, MAIN, OUTCOME, PAGE, START_PROCESS,  # noqa: E402
                     START_UPDATE, Failure, Sim, expect, firmware_received, info_requests, split_messages,
                     summary)

PREFIX, EXE, SIM, OUT = (os.path.abspath(a) for a in sys.argv[1:5])
# Wine in the emulated machine starts slowly.
START_S = 90
GUI_S = 30
# The bodies Wine's driver carries whole: it sends each buffer as a SysEx of its own, and the app's
# buffers hold 256 bytes.
BODY = 254
# Enough that an acknowledgement lost once in a thousand or so messages ends the update.
MESSAGES = int(os.environ.get("QUOR_WINE_MESSAGES", "4096"))


def wine_env():
    env = dict(os.environ)
    # Exceptions are traced: they tell Wine's own fault at exit from the app's.
    env.update(WINEPREFIX=PREFIX, WINEDEBUG=env.get("WINEDEBUG", "-all,+seh"), WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def wine():
    return shutil.which("wine64") or "/usr/lib/wine/wine64"


def windows_path(path):
    # Wine's drive Z: is the root of the file system.
    return "Z:" + path.replace("/", "\\")


class WineApp:
    def __init__(self, folder):
        self.folder = folder
        self.output = open(os.path.join(folder, "app.log"), "w")
        self.proc = subprocess.Popen([wine(), EXE], cwd=folder, env=wine_env(), stdin=subprocess.DEVNULL,
                                     stdout=self.output, stderr=subprocess.STDOUT)
        self.window = xtools.wait_for_window(MAIN, START_S)

        # The one drawing there is: the Start Process button's face.
        def drawn():
            self.x, self.y, _, _ = xtools.geometry(self.window)
            return len(set(xtools.grab(*self.root(START_PROCESS)))) > 3
        xtools.wait_for(drawn, START_S, interval=0.3, what="the page to be drawn")

    def root(self, rect):
        x, y, w, h = rect
        return self.x + PAGE[0] + x, self.y + PAGE[1] + y, w, h

    def click(self, rect):
        x, y, w, h = self.root(rect)
        xtools.click(x + w // 2, y + h // 2)
        # Clicks are taken up in order; this only spaces them as a hand would.
        time.sleep(0.3)

    def close(self):
        """Asks the window to close; the exit status and the seconds it took, None if it hung."""
        began = time.monotonic()
        if self.proc.poll() is None:
            xtools.request_close(self.window)
        try:
            status = self.proc.wait(timeout=GUI_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            status = None
        self.output.close()
        return status, time.monotonic() - began


def confirm(step):
    return 460, CONFIRM_Y[step], 24, 24


def until(predicate, timeout, what):
    try:
        return xtools.wait_for(predicate, timeout, interval=0.1, what=what)
    except TimeoutError:
        raise Failure(f"{what}: not within {timeout} s") from None


def press_alert_button(window):
    x, y, w, h = xtools.geometry(window)
    xtools.click(x + w // 2, y + int(h * 0.95) - 14)


def to_system_information(app, sim, before=0):
    """Start Process, steps 1 to 3, Get System Information: judged by the two requests arriving
    (after the first `before` messages the synth got)."""
    for rect in (START_PROCESS, confirm(1), confirm(2), confirm(3), GET_INFO):
        app.click(rect)
    sim.wait_received(lambda r: r[before:] == info_requests(17), "the two requests for device 17", GUI_S)


def load_file(app, path):
    """Load until the file dialog opens (Load takes clicks once the synth's answer is in), then the
    file's path typed into its name field."""
    def chooser():
        found = xtools.find_windows(CHOOSER)
        if not found:
            app.click(LOAD)
            found = xtools.find_windows(CHOOSER)
        return found[0] if found else None
    dialog = until(chooser, GUI_S, f"the dialog '{CHOOSER}' after Load")
    xtools.wait_until_still(xtools.geometry(dialog), timeout=GUI_S, what="the file dialog to settle")
    # Wine's own dialog; its "File name" field sits 43 pixels above the foot, over half way across.
    x, y, w, h = xtools.geometry(dialog)
    field = (x + w * 45 // 100, y + h - 52, w // 5, 18)
    before = xtools.grab(*field)
    # Keys typed while the dialog still fills its lists may be lost: typed again over what the
    # field holds until the path shows.
    for _ in range(3):
        xtools.click(x + w * 55 // 100, y + h - 43)
        xtools.key("ctrl+a")
        xtools.type_text(windows_path(path))
        try:
            # More than the blinking caret: the path's letters.
            xtools.wait_for(lambda: sum(a != b for a, b in zip(xtools.grab(*field), before)) > 600, 5,
                            what="the path in the file name field")
            break
        except TimeoutError:
            pass
    else:
        shot("chooser")
        raise Failure(f"the path typed did not show in the file dialog at {x},{y} {w}x{h}")
    xtools.key("Return")
    until(lambda: not xtools.find_windows(CHOOSER), GUI_S, "the file dialog to close")


def start_update(app, sim, nth=1):
    """Step 6 confirmed and Start Update: judged by the synth's nth update starting."""
    app.click(confirm(6))
    app.click(START_UPDATE)
    until(lambda: sim.stdout().count("firmware update started") >= nth, GUI_S, "the update to start")


def dismiss(alert):
    press_alert_button(alert)
    until(lambda: not xtools.find_windows(OUTCOME), GUI_S, "the outcome alert to close")


def shot(name):
    xtools.save_png(os.path.join(OUT, f"wine-{name}.png"))


def arrivals(sim, messages, before=0):
    """Waits for the outcome alert; returns it and the seconds from the last firmware message
    arriving (after the first `before` the synth got) to it."""
    count, last = 0, time.monotonic()
    while True:
        found = xtools.find_windows(OUTCOME)
        now = firmware_received(sim.received()[before:], messages)
        if now != count:
            count, last = now, time.monotonic()
        if found:
            return found[0], time.monotonic() - last
        expect(time.monotonic() - last < 120,
               f"no '{OUTCOME}' alert 120 s after the last message; {count} of {len(messages)} arrived")
        time.sleep(0.2)


def make_update(folder, messages):
    path = os.path.join(folder, "update.syx")
    subprocess.run([SIM, "--make-update-file", path, "--messages", str(messages), "--body", str(BODY)],
                   check=True, capture_output=True)
    with open(path, "rb") as f:
        return path, split_messages(f.read())


class Run:
    """The run's app and sim; main closes them, after a failure's screenshot."""

    def __init__(self, folder):
        self.folder, self.app, self.sim, self.notes = folder, None, None, []

    def start(self, sim_options):
        self.sim = Sim(SIM, self.folder, [str(o) for o in sim_options])
        began = time.monotonic()
        self.app = WineApp(self.folder)
        self.notes.append(f"window drawn {time.monotonic() - began:.1f} s after the start")
        return self.app, self.sim

    def end(self):
        if self.app and self.app.proc.poll() is None:
            self.app.close()
        if self.sim:
            self.sim.stop()


# Wine 8 ends every process that loaded its ALSA MIDI driver this way, a program that only counts
# the MIDI devices and returns from main included: after the program's last code has run, one of
# the driver's threads returns from a system call to a cleared address and the process dies of
# SIGSEGV. Its trace is the last thing the process writes.
WINE_EXIT_FAULT = "trace:seh:handle_syscall_fault returning to user mode ip=0000000000000000 ret=c0000005"


def wines_fault_at_exit(log_path):
    with open(log_path, errors="replace") as f:
        lines = [line for line in f.read().splitlines() if line.strip()]
    return bool(lines) and lines[-1].endswith(WINE_EXIT_FAULT)


def finish(app, sim, notes):
    """Quits the app; it ends with status 0 (or Wine's fault at exit), and its ports' closing
    sent the synth nothing."""
    status, took = app.close()
    notes.append(f"quit in {took:.1f} s")
    short = [line for line in sim.received() if not line.startswith("F0 ")]
    problems = []
    if status == -11 and wines_fault_at_exit(app.output.name):
        notes.append("Wine's MIDI driver faulted at the exit")
    elif status != 0:
        problems.append("the app did not quit" if status is None else f"the app quit with status {status}")
    if short:
        problems.append(f"the synth's port got {len(short)} message(s) other than SysEx: {summary(short)}")
    expect(not problems, "; ".join(problems))


def update_then_silent_synth(run):
    """One app start (Wine's takes half a minute here): an update that goes over whole, then one
    to a synth that falls silent after its start message, then the quit."""
    notes = run.notes
    path, messages = make_update(run.folder, MESSAGES)
    # Firmware messages are counted across updates: the second update's first data message is
    # the first one left unanswered.
    app, sim = run.start(["--expect-firmware", path, "--silent-from", len(messages) + 2])

    to_system_information(app, sim)
    load_file(app, path)
    start_update(app, sim)
    alert, waited = arrivals(sim, messages)
    notes.append(f"update: alert {waited:.1f} s after the last message")
    shot("update-outcome")
    expect(f"firmware matches: {len(messages)} messages" in sim.stdout(),
           f"the synth did not get the file whole: {sim.stdout().strip().splitlines()[-1:]} "
           f"{sim.stderr().strip()[-300:]}")
    expect(firmware_received(sim.received(), messages) == len(messages), "not every message arrived in order")
    dismiss(alert)

    # The page starts over.
    before = len(sim.received())
    to_system_information(app, sim, before)
    load_file(app, path)
    start_update(app, sim, 2)
    alert, waited = arrivals(sim, messages, before)
    notes.append(f"silent synth: alert {waited:.1f} s after the last message")
    shot("silent-outcome")
    count = firmware_received(sim.received()[before:], messages)
    expect(count == 2, f"{count} firmware messages of the second update arrived, not 2")
    expect(sim.stdout().count("firmware update ended") == 1, "the silent synth got an end message")
    # The synth's 4 s, and Wine's pauses as it hides the progress window (see the README).
    expect(4.0 <= waited <= 60.0, f"the alert came {waited:.1f} s after the last message, not in 4 to 60 s")
    dismiss(alert)
    finish(app, sim, notes)


def main():
    os.makedirs(OUT, exist_ok=True)
    name = "update_then_silent_synth"
    folder = tempfile.mkdtemp(prefix=f"quor-wine-{name}-")
    run = Run(folder)
    began = time.monotonic()
    try:
        update_then_silent_synth(run)
        ok = True
    except (Failure, TimeoutError) as e:
        ok = False
        run.notes.append(str(e))
        try:
            shot("failure")
            windows = xtools.run("xdotool", "search", "--onlyvisible", "--name", ".", check=False).split()
            run.notes.append("windows: " + ", ".join(repr(xtools.title(int(w))) for w in windows))
        except Exception:
            pass
    try:
        run.end()
    except Exception:
        pass
    logs = os.path.join(OUT, "logs")
    os.makedirs(logs, exist_ok=True)
    for record in ("app.log", "sim.out", "sim.err", "sim-received.log"):
        if os.path.exists(os.path.join(folder, record)):
            shutil.copy(os.path.join(folder, record), logs)
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run([shutil.which("wineserver") or "/usr/lib/wine/wineserver", "-k"], env=wine_env(),
                   check=False, capture_output=True)
    print(f"{'PASS' if ok else 'FAIL'} {name} ({time.monotonic() - began:.1f} s): {'; '.join(run.notes)}",
          flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
