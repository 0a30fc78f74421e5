#!/usr/bin/env python3
"""Compares the column's results with the Ogata-Banks solution.

    compare.py OUTDIR [--tolerance T]

OUTDIR holds one folder per scheme (as run.sh writes them). For each scheme the
breakthrough curves (KORVA001.OBS, every transport step at the observation cells) and
the profiles at the output times (KORVA001.UCN) are compared with

    C/C0 = 1/2 [erfc((x - v t) / (2 sqrt(D t))) + exp(v x / D) erfc((x + v t) / (2 sqrt(D t)))]

where x is the distance from the centre of the inlet cell, which holds C0. Prints the
largest absolute error as a fraction of C0 and exits 1 when a scheme exceeds the
tolerance (default 0.01), 2 when the outputs cannot be read. Standard library only.
"""
import argparse
import math
import os
import struct
import sys

# The column's inputs (column.btn, column.dsp, column.flow): keep them in step.
C0 = 1.0  # inlet concentration
VELOCITY = 1.0  # seepage velocity: specific discharge 0.3 m/d over porosity 0.3
DISPERSIVITY = 1.0  # longitudinal, m; no diffusion
DISPERSION = DISPERSIVITY * VELOCITY  # m2/d

SCHEMES = ("tvd", "central")


def erfcx(z):
    """exp(z*z) * erfc(z) for z >= 0: directly while that cannot overflow, else by the
    continued fraction of erfc, which converges fast for large z."""
    if z < 5.0:
        return math.exp(z * z) * math.erfc(z)
    t = 0.0
    for n in range(60, 0, -1):
        t = (n / 2.0) / (z + t)
    return 1.0 / (math.sqrt(math.pi) * (z + t))


def ogata_banks(x, t, v=VELOCITY, d=DISPERSION):
    """C/C0 at distance x >= 0 from the inlet and time t >= 0."""
    if t <= 0.0:
        return 1.0 if x <= 0.0 else 0.0
    s = 2.0 * math.sqrt(d * t)
    a = (x - v * t) / s
    b = (x + v * t) / s
    # exp(v x / D) erfc(b) overflows for long columns; since v x / D = b^2 - a^2 it
    # equals exp(-a^2) erfcx(b), which stays below 1.
    return 0.5 * (math.erfc(a) + math.exp(-a * a) * erfcx(b))


def read_grid(folder):
    """Column widths from the grid file QUOR.CNF: layers, rows, columns, then DELR."""
    with open(os.path.join(folder, "QUOR.CNF")) as f:
        words = f.read().split()
    layers, rows, columns = (int(w) for w in words[:3])
    if layers != 1 or rows != 1:
        raise ValueError("QUOR.CNF: expected one layer and one row, found %d and %d" % (layers, rows))
    return [float(w) for w in words[3 : 3 + columns]]


def inlet_distances(delr):
    """Distance of every cell centre from the centre of the inlet cell (column 1)."""
    x = [0.0]
    for j in range(1, len(delr)):
        x.append(x[-1] + 0.5 * (delr[j - 1] + delr[j]))
    return x


def fortran_float(word):
    """A number as the output files write it: a three-digit exponent stands without its
    E ("1.23457-100")."""
    if not any(c in word for c in "EeDd"):
        sign = max(word.rfind("+"), word.rfind("-"))
        if sign > 0:
            word = word[:sign] + "E" + word[sign:]
    return float(word)


def read_observations(path):
    """Points (layer, row, column) and data lines (time, values) of an OBS file."""
    with open(path) as f:
        lines = f.read().splitlines()
    points = []
    at = 1
    while at < len(lines) and lines[at].startswith(" " * 18) and "." not in lines[at]:
        numbers = [int(w) for w in lines[at].split()]
        points += [tuple(numbers[i : i + 3]) for i in range(0, len(numbers), 3)]
        at += 1
    data = []
    for line in lines[at:]:
        words = line.split()
        if not words:
            continue
        if line.startswith(" " * 21) and data:  # continuation of more than 16 points
            data[-1][1].extend(fortran_float(w) for w in words)
            continue
        data.append((fortran_float(words[1]), [fortran_float(w) for w in words[2:]]))
    for time, values in data:
        if len(values) != len(points):
            raise ValueError("%s: %d values at time %g for %d points" % (path, len(values), time, len(points)))
    return points, data


def read_profiles(path, columns):
    """(time, values) of every record of a one-layer UCN file."""
    with open(path, "rb") as f:
        data = f.read()
    size = 44 + 4 * columns
    if len(data) % size:
        raise ValueError("%s: %d bytes is not a whole number of %d-byte records" % (path, len(data), size))
    out = []
    for at in range(0, len(data), size):
        (time,) = struct.unpack_from("<f", data, at + 12)
        ncol, nrow = struct.unpack_from("<ii", data, at + 32)
        if (ncol, nrow) != (columns, 1):
            raise ValueError("%s: record of %d x %d values, expected %d x 1" % (path, ncol, nrow, columns))
        out.append((time, list(struct.unpack_from("<%df" % columns, data, at + 44))))
    return out


def compare(folder):
    """Largest errors (breakthrough, profiles), each as (error, where)."""
    x = inlet_distances(read_grid(folder))
    points, data = read_observations(os.path.join(folder, "KORVA001.OBS"))
    worst_obs = (0.0, "")
    for time, values in data:
        for (layer, row, column), c in zip(points, values):
            e = abs(c - C0 * ogata_banks(x[column - 1], time)) / C0
            if e > worst_obs[0]:
                worst_obs = (e, "x = %g m, t = %g d" % (x[column - 1], time))
    worst_profile = (0.0, "")
    profiles = read_profiles(os.path.join(folder, "KORVA001.UCN"), len(x))
    for time, values in profiles:
        for xj, c in zip(x, values):
            e = abs(c - C0 * ogata_banks(xj, time)) / C0
            if e > worst_profile[0]:
                worst_profile = (e, "x = %g m, t = %g d" % (xj, time))
    if not data or not profiles:
        raise ValueError("%s: no results saved" % folder)
    return worst_obs, worst_profile, len(data), len(profiles)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("outdir", help="folder with one sub-folder per scheme")
    parser.add_argument("--tolerance", type=float, default=0.01, help="largest error allowed, fraction of C0")
    args = parser.parse_args()

    failed = False
    found = False
    for scheme in SCHEMES:
        folder = os.path.join(args.outdir, scheme)
        if not os.path.isdir(folder):
            continue
        found = True
        try:
            obs, profile, n_obs, n_profiles = compare(folder)
        except (OSError, ValueError) as e:
            print("%s: cannot compare: %s" % (scheme, e), file=sys.stderr)
            return 2
        largest = max(obs[0], profile[0])
        verdict = "within" if largest <= args.tolerance else "ABOVE"
        failed = failed or largest > args.tolerance
        print("%-8s breakthrough (%d times): largest error %.5f of C0 at %s" % (scheme, n_obs, obs[0], obs[1]))
        print("%-8s profiles (%d times):     largest error %.5f of C0 at %s" % ("", n_profiles, profile[0], profile[1]))
        print("%-8s largest error %.5f of C0, %s the tolerance %g" % ("", largest, verdict, args.tolerance))
    if not found:
        print("no scheme folders (%s) in %s" % (", ".join(SCHEMES), args.outdir), file=sys.stderr)
        return 2
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
