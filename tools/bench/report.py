"""Turns the raw lines of tools/bench/run-bench.sh into its tables (medians over the runs).

Usage: report.py RAW_FILE
"""

import re
import statistics
import sys
from collections import defaultdict


def records(path):
    with open(path) as f:
        for line in f:
            fields = dict(re.findall(r"(\w+)=(\S+)", line))
            kind = next((word for word in line.split() if "=" not in word), None)
            if fields and kind:
                yield kind, fields


def median(values):
    return statistics.median(values) if values else float("nan")


def body_of(path):
    m = re.search(r"update-(\d+)\.syx$", path)
    return int(m.group(1)) if m else path


def main(path):
    results = defaultdict(list)   # (mode, body) -> [fields]
    probes = defaultdict(list)    # what -> [(median, p99)]
    file_probes = defaultdict(list)  # (what, body) -> [ms]
    startup = defaultdict(list)   # program -> [fields]
    verified = defaultdict(lambda: [0, 0])  # mode -> [identical, transfers]
    rss_by_run = defaultdict(list)
    for kind, f in records(path):
        if kind == "result":
            results[(f["mode"], body_of(f["file"]))].append(f)
            if f["mode"] in ("app", "window"):
                label = ("link " if f["mode"] == "app" else "window ") + str(body_of(f["file"]))
                rss_by_run[f.get("run", "1")].append((label, int(f["rss_kb"])))
        elif kind == "memory":
            if f["phase"] in ("ready", "after"):
                rss_by_run[f.get("run", "1")].append((f["phase"], int(f["rss_kb"])))
        elif kind == "probe" and "us_median" in f:
            probes[f["what"]].append((float(f["us_median"]), float(f["us_p99"])))
        elif kind == "probe":
            file_probes[(f["what"], body_of(f["file"]))].append(float(f["ms"]))
        elif kind == "startup":
            startup[f["program"]].append(f)
        elif kind == "verify":
            verified[f["mode"]][0] += int(f["identical"])
            verified[f["mode"]][1] += int(f["transfers"])

    bodies = sorted({b for (_, b) in results})

    def summary(mode, body):
        runs = results.get((mode, body), [])
        ok = [r for r in runs if r["status"] == "0" and float(r["ms"]) >= 0]
        if not runs:
            return None
        if len(ok) < len(runs):
            bad = sorted({r["status"] for r in runs if r not in ok})
            return {"failed": "failed (status " + ", ".join(f"0x{int(s):02X}" for s in bad) + ")",
                    "runs": len(runs)}
        return {
            "ms": median([float(r["ms"]) for r in ok]),
            "messages": int(ok[0]["messages"]),
            "rtt": median([float(r["rtt_median_us"]) for r in ok]),
            "rtt99": median([float(r["rtt_p99_us"]) for r in ok]),
            "send": median([float(r["send_median_us"]) for r in ok]),
            "handoff": median([float(r["handoff_median_us"]) for r in ok]),
            "end_wait": median([float(r.get("end_wait_ms", "0")) for r in ok]),
            # Per message: the mean round trip, and the rest of the transfer's time (the sender's
            # own work between an ack and the next send), the end wait left out.
            "rtt_mean": median([float(r["rtt_sum_ms"]) * 1000 / int(r["messages"]) for r in ok])
            if all("rtt_sum_ms" in r for r in ok) else None,
            "outside": median([(float(r["ms"]) - float(r["rtt_sum_ms"]) - float(r.get("end_wait_ms", "0")))
                               * 1000 / int(r["messages"]) for r in ok])
            if all("rtt_sum_ms" in r for r in ok) else None,
            "runs": len(runs),
        }

    def paired(mode, body, less_end_wait=False, against="limit"):
        """The median over the runs of mode's time / the limit's, each pair from one run."""
        limits = {r["run"]: float(r["ms"]) for r in results.get((against, body), []) if r["status"] == "0"}
        ratios = []
        for r in results.get((mode, body), []):
            if r["status"] != "0" or float(r["ms"]) < 0 or r["run"] not in limits:
                continue
            ms = float(r["ms"]) - (float(r.get("end_wait_ms", "0")) if less_end_wait else 0.0)
            ratios.append(ms / limits[r["run"]])
        return f"{median(ratios):.2f}" if ratios else "-"

    runs = max((len(v) for v in results.values()), default=0)
    print(f"Firmware transfer, medians of {runs} runs. limit: one thread writing each message whole and")
    print("reading its ack itself, to a synth that acks inline (quor-bench-limit, quor-bench-limit-synth);")
    print("app: to the same synth (quor-sim with --sim), the app's MidiManager, dispatcher and page with")
    print("runTransfer over the worker's link;")
    print("window: the page's own worker under its progress window (RTT there: gaps between sends);")
    print("app end wait: the app's deliberate wait for a quiet link before the end message;")
    print("ratios: medians of each run's ratio (limit and app ran one after the other)")
    print()
    head = ("body B", "msgs", "limit ms", "app ms", "app/limit", "app end wait ms", "app w/o it /limit",
            "app msg/s", "app ack RTT med/p99 ms", "limit RTT med/p99 ms", "window ms", "window/limit",
            "window/app")
    rows = []
    for body in bodies:
        limit, app, window = summary("limit", body), summary("app", body), summary("window", body)

        def ms(s):
            return "-" if s is None else s.get("failed") or f"{s['ms']:.0f}"

        def ratio(s, mode):
            if s is None or limit is None or "failed" in s or "failed" in limit:
                return "-"
            return paired(mode, body)

        def rtt(s):
            if s is None or "failed" in s:
                return "-"
            return f"{s['rtt'] / 1000:.2f} / {s['rtt99'] / 1000:.2f}"

        messages = next((s["messages"] for s in (app, limit) if s and "messages" in s), "-")
        rate = "-" if app is None or "failed" in app else f"{app['messages'] / app['ms'] * 1000:.0f}"
        if app is None or limit is None or "failed" in app or "failed" in limit:
            end_wait, without = "-", "-"
        else:
            end_wait = f"{app['end_wait']:.0f}"
            without = paired("app", body, less_end_wait=True)
        rows.append((str(body), str(messages), ms(limit), ms(app), ratio(app, "app"), end_wait, without, rate,
                     rtt(app), rtt(limit), ms(window), ratio(window, "window"),
                     paired("window", body, against="app") if window and app else "-"))
    table(head, rows)

    if verified:
        print()
        print("Byte for byte where they arrived (identical / transfers): " +
              ", ".join(f"{mode} {same}/{count}" for mode, (same, count) in sorted(verified.items())))

    print()
    print("Where an ack's round trip goes (median us): the send, and the hand-off from the ack's")
    print("arrival on the MIDI thread to the sender seeing it (the limit reads it itself: 0)")
    head = ("body B", "limit send", "app send", "limit hand-off", "app hand-off", "app - limit RTT")
    rows = []
    for body in bodies:
        limit, app = summary("limit", body), summary("app", body)
        if not limit or not app or "failed" in limit or "failed" in app:
            continue
        rows.append((str(body), f"{limit['send']:.0f}", f"{app['send']:.0f}", f"{limit['handoff']:.0f}",
                     f"{app['handoff']:.0f}", f"{app['rtt'] - limit['rtt']:.0f}"))
    table(head, rows)

    rows = []
    for body in bodies:
        limit, app = summary("limit", body), summary("app", body)
        if not limit or not app or "failed" in limit or "failed" in app or None in (
                limit["rtt_mean"], app["rtt_mean"]):
            continue
        rows.append((str(body), f"{limit['rtt_mean']:.0f}", f"{app['rtt_mean']:.0f}",
                     f"{limit['outside']:.0f}", f"{app['outside']:.0f}"))
    if rows:
        print()
        print("Per message (us): the mean round trip, and the sender's own time between an ack and the")
        print("next send (the app reads and checks the file as it sends; the limit holds it in memory)")
        table(("body B", "limit RTT mean", "app RTT mean", "limit between", "app between"), rows)
    if any(mode.startswith("baseline-") for mode, _ in results):
        print()
        print("Against the baseline build, in turns in the same machine (medians):")
        head = ("body B", "base app ms", "app ms", "base/limit", "app/limit", "base hand-off us",
                "app hand-off us", "base window ms", "window ms")
        rows = []
        for body in bodies:
            limit = summary("limit", body)
            cells = [str(body)]
            pairs = [(summary("baseline-app", body), summary("app", body)),
                     (summary("baseline-window", body), summary("window", body))]
            base, app = pairs[0]
            ok = lambda s: s is not None and "failed" not in s
            cells += [f"{base['ms']:.0f}" if ok(base) else "-", f"{app['ms']:.0f}" if ok(app) else "-"]
            for s_ in (base, app):
                cells.append(f"{s_['ms'] / limit['ms']:.2f}" if ok(s_) and ok(limit) else "-")
            for s_ in (base, app):
                cells.append(f"{s_['handoff']:.0f}" if ok(s_) else "-")
            for s_ in pairs[1]:
                cells.append(f"{s_['ms']:.0f}" if ok(s_) else "-")
            rows.append(tuple(cells))
        table(head, rows)

    if probes:
        print()
        print("The app's message thread, idle, jobs posted from another thread (median / p99 us):")
        for what, values in probes.items():
            print(f"  {what:22} {median([m for m, _ in values]):6.0f} / {median([p for _, p in values]):6.0f}")
    if file_probes:
        print()
        print("Per file (median ms): the worker's reading of the file alone (runTransfer over a link that")
        print("sends nothing), and the progress window's launch before its first send")
        for body in bodies:
            reading = median(file_probes.get(("file-read", body), []))
            launch = median(file_probes.get(("window-launch", body), []))
            print(f"  body {body:>5}: reading {reading:7.1f}, window launch {launch:7.1f}")

    if rss_by_run:
        print()
        print("Memory of the benchmark's app process (real MidiManager, panel and page), VmRSS MiB, when")
        print("ready and after each transfer (link: runTransfer over the worker's link; window: the page's")
        print("own worker under its progress window), in the order they ran:")
        for run, series in sorted(rss_by_run.items()):
            print(f"  run {run}: " + ", ".join(f"{label} {kb / 1024:.1f}" for label, kb in series))

    if startup:
        print()
        print("Start-up under Xvfb, exec to the first paint into the shown window (mapped, titled, full")
        print("size), medians; the minimal window draws a line of text too:")
        head = ("program", "runs", "start-up ms", "mapped ms", "x minimal", "RSS at map MiB", "RSS settled MiB")
        names = {"app": "quor-manager", "baseline-app": "quor-manager (baseline)", "minimal": "minimal JUCE window"}
        minimal = startup.get("minimal", [])
        minimal_ms = median([float(e["ms"]) for e in minimal]) if minimal else None
        rows = []
        for program in ("app", "baseline-app", "minimal"):
            entries = startup.get(program, [])
            if not entries:
                continue
            ms = median([float(e["ms"]) for e in entries])
            mapped = [float(e["mapped_ms"]) for e in entries if "mapped_ms" in e]
            rows.append((
                names[program],
                str(len(entries)),
                f"{ms:.0f}",
                f"{median(mapped):.0f}" if mapped else "-",
                f"{ms / minimal_ms:.2f}" if minimal_ms else "-",
                f"{median([int(e['rss_mapped_kb']) for e in entries]) / 1024:.1f}",
                f"{median([int(e['rss_settled_kb']) for e in entries]) / 1024:.1f}",
            ))
        table(head, rows)


def table(head, rows):
    widths = [max(len(h), *(len(r[i]) for r in rows)) if rows else len(h) for i, h in enumerate(head)]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.rjust(w) for c, w in zip(r, widths)) + " |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
