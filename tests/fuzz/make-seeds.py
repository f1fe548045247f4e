#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into tests/fuzz/corpus/<target>/.

Small valid and broken messages, update files and transfers, one file each,
so the fuzzers start from every command and every way a file can break off.
Inputs that once crashed a target are kept next to these as regression-*
files; this script leaves them alone. Run it again after changing it and
commit what it writes.
"""

import pathlib

corpus = pathlib.Path(__file__).resolve().parent / "corpus"

def message(command, payload, device=0x11):
    return bytes([0xF0, 0x3E, 0x22, device, command, 0x00] + list(payload) + [0xF7])


def sum7(values):
    return sum(values) & 0x7F


# --- Incoming messages -------------------------------------------------------
# The dispatch target's first byte selects: bit 0 clear forces the header;
# bits 1..3 = chosen input 2 and bits 4..6 = sending port "Quor USB" make the
# acceptance check pass.
RAW_ACCEPTED = 0x15
FORCED_HEADER = 0x14


def patch_dump(bank=0x7F, good=True):
    patch = [(i * 7) & 0x7F for i in range(224)]
    return message(0x40, [bank, 0x00] + patch + [sum7(patch) ^ (0 if good else 1)])


def slot_dump(slot=3, good=True):
    record = [0x21] * 128
    record[4], record[5] = 0x01, 0x02
    return message(0x41, [0x00, slot] + record + [sum7(record) ^ (0 if good else 1)])


def name_reply(bank=0x01, number=0x02, good=True):
    name = list(b"Glass Choir            "[:22])
    return message(0x42, [bank, number] + name + [sum7(name) ^ (0 if good else 1)])


def system_info(kind=2):
    fields = {21: 0x45,  # panel firmware 00.45
              22: 0x00, 23: 0x02, 24: 0x05,  # software 01.05
              25: kind,
              29: 0x02}  # FPGA build 0002
    return message(0x54, [fields.get(at, 0x00) for at in range(6, 30)])


def firmware_ack(status):
    return message(0x55, [0x00, 0x00, status])


def serial_number(digits):
    return message(0x58, [0x00, 0x00] + digits)


def dispatch_seeds():
    whole = {
        "patch-dump-edit-buffer": patch_dump(),
        "patch-dump-bad-checksum": patch_dump(good=False),
        "patch-dump-other-bank": patch_dump(bank=0x00),
        "slot-dump": slot_dump(),
        "slot-dump-bad-checksum": slot_dump(good=False),
        "slot-dump-slot-past-table": slot_dump(slot=0x80),
        "name-reply": name_reply(),
        "name-reply-bad-checksum": name_reply(good=False),
        "system-info": system_info(),
        "system-info-unknown-kind": system_info(kind=9),
        "firmware-ack-ok": firmware_ack(0x00),
        "firmware-ack-error": firmware_ack(0x05),
        "serial-number": serial_number([1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1]),
        "serial-number-non-digits": serial_number([0x0A, 0x7F, 3, 4, 5, 6, 7, 8, 9, 0, 1]),
        "parameter-change": message(0x10, [0x01, 0x02, 0x03]),
        "unknown-command": message(0x6E, [0x00]),
    }
    seeds = {name: bytes([RAW_ACCEPTED]) + m for name, m in whole.items()}
    # One byte short of the last byte each command reads.
    for name, last in [("patch-dump-edit-buffer", 232), ("slot-dump", 136), ("name-reply", 30),
                       ("system-info", 29), ("firmware-ack-ok", 8), ("serial-number", 18)]:
        seeds[f"{name}-one-short"] = bytes([RAW_ACCEPTED]) + whole[name][:last]
    seeds["header-only"] = bytes([FORCED_HEADER, 0, 0, 0, 0, 0x55, 0])
    seeds["too-short-for-a-command"] = bytes([FORCED_HEADER, 0xF0, 0x3E, 0x22, 0x11])
    seeds["selector-only"] = bytes([RAW_ACCEPTED])
    seeds["other-device"] = bytes([RAW_ACCEPTED]) + firmware_ack(0x00)[:3] + b"\x10" + firmware_ack(0x00)[4:]
    return seeds


# --- Update files ------------------------------------------------------------
def start_message(major=1, minor=5, device=0x11):
    return bytes([0xF0, 0x3E, 0x22, device, 0x15, 0, 0, 0, 0, 0, 0, 0, major, minor, 0, 0xF7])


def data_message(body_size, seed=0, command=0x17, mask=0x7F):
    header = [0x3E, 0x22, 0x11, command]
    body = []
    for i in range(body_size):
        b = header[i] if i < len(header) else (seed + i * 31) & mask
        body.append(0xF0 if b == 0xF7 else b)
    return bytes([0xF0] + body + [0xF7])


def end_message(device=0x11):
    return bytes([0xF0, 0x3E, 0x22, device, 0x16, 0x01, 0x02, 0x03, 0xF7])


def update_file(data_messages=3, body_size=40):
    return start_message() + b"".join(data_message(body_size, i) for i in range(data_messages)) + end_message()


def update_file_seeds():
    good = update_file()
    return {
        "start-and-end": start_message() + end_message(),
        "three-messages": good,
        "version-2-0a": start_message(2, 0x0A) + data_message(12) + end_message(),
        # 64 bytes: the target also checks it as a file, its middle repeated past 64 KB.
        "length-a-multiple-of-16": start_message() + data_message(37) + end_message(),
        "largest-body": start_message() + data_message(8191) + end_message(),
        "body-fills-the-buffer": start_message() + data_message(8192) + end_message(),
        "last-byte-missing": good[:-1],
        "trailing-byte": good + b"\x00",
        "end-message-early": start_message() + end_message() + data_message(20) + end_message(),
        "tail-for-device-16": start_message() + data_message(20) + end_message(0x10),
        "gap-between-messages": start_message() + b"\x00" + data_message(20) + end_message(),
        "short-messages": start_message() + bytes([0xF0, 0xF7, 0xF0, 0x3E, 0xF7]) + end_message(),
        "sixteen-bytes": bytes([0xF0, 0x3E, 0x22, 0x00, 0x15, 0x00, 0xF7]) + end_message(),
        "fifteen-bytes": start_message()[:15],
        "not-sysex": b"\x00" + good[1:],
        "eight-bit-bodies": start_message() + data_message(40, mask=0xFF) + end_message(),
        "body-byte-0x80": start_message() + data_message(20)[:10] + b"\x80" + data_message(20)[11:] + end_message(),
        "other-manufacturer": start_message() + b"\xF0\x41" + data_message(20)[2:] + end_message(),
        "lost-f7": start_message() + data_message(20)[:-1] + data_message(20) + end_message(),
        "empty": b"",
    }


# --- Transfers ---------------------------------------------------------------
def transfer(script, file):
    return bytes([len(script)]) + bytes(script) + file


def transfer_seeds():
    good = update_file()
    return {
        "willing-synth": transfer([], good),
        "acks-at-once": transfer([0x00, 0x00, 0x00, 0x00, 0x00], good),
        "error-status-on-message-2": transfer([0x00, 0x00, 0x00, 0x40, 0x05], good),
        "late-acks": transfer([0x00, 0x85, 0x00, 0x81, 0x00], good),
        "silent-synth": transfer([0x00, 0xFE, 0xFE], good),
        "cancel-while-waiting": transfer([0x07, 0x00, 0xFF], good),
        "cancel-as-ack-arrives": transfer([0x00, 0x20], good),
        "no-message-start": transfer([], start_message() + b"\x55" + end_message()),
        "unterminated": transfer([], start_message() + data_message(30)[:-1]),
        "body-fills-the-buffer": transfer([], start_message() + data_message(8192) + end_message()),
        "end-message-early": transfer([], start_message() + end_message() + data_message(20)),
        "empty-file": transfer([0x00], b""),
    }


def main():
    for target, seeds in [("dispatch", dispatch_seeds()), ("update_file", update_file_seeds()),
                          ("transfer", transfer_seeds())]:
        folder = corpus / target
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.glob("seed-*"):
            old.unlink()
        for name, data in seeds.items():
            assert len(data) < 20 * 1024, name
            (folder / f"seed-{name}").write_bytes(data)
        print(f"{target}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
