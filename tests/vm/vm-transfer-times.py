#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# How long the report transfers of a recorded run took, and how late a sleeper in the VM woke meanwhile:
#   vm-transfer-times.py RECORDING.json [LATE-WAKES.log]
# The recording is kestrove-cli's --record file; the log has "UPTIME LATENESS" lines (seconds) for every
# 50 ms sleep that ended more than 0.1 s late. Prints counts, median, 99th percentile and largest time of
# writes and reads, every transfer that did not complete or took longer than its limit, and the latest
# wakes: a transfer past its limit while sleepers wake seconds late is the machine's load, not the device.
import json
import sys


def quantile(sorted_ms, fraction):
    return sorted_ms[min(len(sorted_ms) - 1, int(fraction * len(sorted_ms)))]


def main():
    with open(sys.argv[1]) as f:
        operations = json.load(f)["operations"]
    transfers = [op for op in operations if op["op"] in ("write", "read")]
    for kind in ("write", "read"):
        took = sorted(op["tookUs"] / 1000 for op in transfers if op["op"] == kind)
        if not took:
            continue
        print("  %ss: %d, median %.0f ms, 99%% within %.0f ms, largest %.0f ms, over 1 s: %d" % (
            kind, len(took), quantile(took, 0.5), quantile(took, 0.99), took[-1], sum(t > 1000 for t in took)))
    for op in transfers:
        took = op["tookUs"] / 1000
        if op.get("result") != "completed" or took > op["limitMs"]:
            print("  %s at %.3f s: %s after %.0f ms (limit %d ms)" % (
                op["op"], op["atUs"] / 1e6, op.get("result"), took, op["limitMs"]))
    if len(sys.argv) > 2:
        with open(sys.argv[2]) as f:
            late = [tuple(float(x) for x in line.split()) for line in f if len(line.split()) == 2]
        worst = sorted(late, key=lambda row: -row[1])[:5]
        print("  late wakes of a 50 ms sleep: %d over 0.1 s, %d over 0.5 s; latest: %s" % (
            len(late), sum(row[1] > 0.5 for row in late),
            ", ".join("%.2f s at %.1f s" % (row[1], row[0]) for row in worst) or "none"))


main()
