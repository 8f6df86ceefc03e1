#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""snakemake --cluster-status for SLURM: prints running, success or failed for a job id.

Without it a job killed by its time limit would never tell snakemake that it ended.
scontrol knows a job until a while after it ends; sacct (where accounting is kept) after
that. A job neither knows of has long ended: "success" lets snakemake check its outputs.
"""
import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED", "RESIZING", "STAGE_OUT"}


def state_from_scontrol(job):
    try:
        out = subprocess.run(["scontrol", "-o", "show", "job", job], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    for field in out.split():
        if field.startswith("JobState="):
            return field.split("=", 1)[1]
    return None


def state_from_sacct(job):
    try:
        out = subprocess.run(["sacct", "-n", "-X", "-P", "-j", job, "-o", "State"], capture_output=True, text=True,
                             check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    lines = [line.split()[0] for line in out.splitlines() if line.strip()]
    return lines[0] if lines else None


def main():
    job = sys.argv[1].split(";")[0].strip()
    state = state_from_scontrol(job) or state_from_sacct(job)
    if state is None or state == "COMPLETED":
        print("success")
    elif state in RUNNING:
        print("running")
    else:
        print("failed")


if __name__ == "__main__":
    main()
