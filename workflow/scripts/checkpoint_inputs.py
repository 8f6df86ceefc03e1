#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Clears a chain's checkpoint when the files it was written for have changed.

    checkpoint_inputs.py CHECKPOINT RECORD FILE...

RECORD holds the SHA-256 of every FILE (the chain's parameter and data files) as they were
when the chain last started. When they differ now, or there is no RECORD, CHECKPOINT
belongs to other inputs and stepco would refuse to resume from it, so it is removed and
the chain starts afresh; then RECORD is written for the files as they are.
"""
import hashlib
import os
import sys


def digests(files):
    lines = []
    for name in files:
        with open(name, "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {os.path.basename(name)}\n")
    return "".join(lines)


def main(checkpoint, record, *files):
    now = digests(files)
    try:
        with open(record, encoding="utf-8") as f:
            before = f.read()
    except FileNotFoundError:
        before = None
    if before != now and os.path.exists(checkpoint):
        os.remove(checkpoint)
        print(f"{checkpoint}: removed, its chain's inputs have changed", file=sys.stderr)
    temp = record + ".tmp"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(now)
    os.replace(temp, record)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
