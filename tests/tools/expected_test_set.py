#!/usr/bin/env python3
"""Independent computation of the cell line and the test-set table of a reflection file.

Written separately from the C++ reader, straight from the file format: it is used to make the
expected files under tests/data/expected/, which the end-to-end tests compare with the listing.
Usage: expected_test_set.py FILE.fcf > FILE.testset
"""
import re
import struct
import sys


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def number(tok):
    if not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([Ee][+-]?\d+)?", tok):
        raise ValueError(tok)
    return f32(float(tok))


def r_field(value, w, d):
    s = "%.*f" % (d, value)
    if s.startswith("-") and set(s[1:]) <= set("0."):
        s = s[1:]
    if d == 0:
        s += "."
    if len(s) > w and s.startswith("0."):
        s = s[1:]
    return "*" * w if len(s) > w else s.rjust(w)


def nearest(x):
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)


def main(path):
    lines = open(path, newline="").read().split("\n")
    lines = [l[:-1] if l.endswith("\r") else l for l in lines]
    code = 4
    i = 0
    while lines[i][1:5] != "cell":
        if "shelx_refln_list_code" in lines[i][:80]:
            code = int(lines[i][22:80].split()[0])
        i += 1
    cell = []
    for j in range(6):
        tok = lines[i + j].split()[1]
        cell.append(number(re.sub(r"\(\d+\)$", "", tok)))
    i += 6
    while not any(n in lines[i][:80] for n in
                  ("_refln_observed_status", "_refln_B_calc", "_refln_phase_calc")):
        i += 1
    i += 1
    rows = []
    if code == 6:
        toks = " ".join(lines[i:]).replace(",", " ").split()
        while len(toks) >= 6:
            try:
                h, k, l, fo, sig, fc = (number(t) for t in toks[:7][:6])
            except ValueError:
                break
            rows.append((h, k, l, fo, f32(fc * fc), sig))
            toks = toks[7:]  # the phase
    else:
        for line in lines[i:]:
            t = line.split()
            try:
                h, k, l, fc, fo, sig = (number(x) for x in t[:6])
            except (ValueError, TypeError):
                break
            if len(t) < 6:
                break
            rows.append((h, k, l, fo, fc, sig))
    scored = []
    for n, (h, k, l, fo, fc, sig) in enumerate(rows):
        if h == k == l == 0:
            break
        if sig == 0:
            continue
        s = f32((fo - fc) / sig)
        if s >= -1000.0:
            scored.append((s, n, h, k, l))
    scored.sort(key=lambda r: (-r[0], -r[1]))
    slots = [(s, h, k, l) for s, n, h, k, l in scored[:30]]
    slots += [(-1000.0, 0.0, 0.0, 0.0)] * (30 - len(slots))
    print("Cell dimensions: " + "".join(r_field(v, 10, 4) for v in cell))
    print("The following thirty data are used to test possible twin laws.")
    print("These have the largest values of [F2obs-F2calc]/sigma.")
    for r in range(10):
        out = ""
        for s, h, k, l in slots[3 * r:3 * r + 3]:
            out += "%4d%4d%4d" % (nearest(h), nearest(k), nearest(l)) + r_field(s, 8, 2) + "    "
        print(out)


main(sys.argv[1])
