#!/usr/bin/env python3
"""Checks the exchange column against chromatography theory and mass conservation.

    compare.py OUTDIR [--plot]

OUTDIR is the folder run.sh ran the column in. Reads the breakthrough curves at the
outlet cell (KORVAnnn.OBS, every transport step), the profiles at the output times
(KORVAnnn.ACN with KORVA_OUTPUT_TIMES.ACN) and the cumulative budget of the listing
(column.lst), and prints

  - the times at which Cl and Ca reach half their inflow concentration at the outlet,
    as pore volumes, next to theory: Cl after one pore volume (a tracer), Ca after
    1 + CEC / (2 [Ca]in) pore volumes (a self-sharpening front that leaves the exchanger
    loaded with Ca: the equivalents of the exchanger over those of the inflowing Ca);
  - for every element, the mass-balance discrepancy of the whole run (what came in
    through the inlet minus what left, minus the change of the dissolved and exchanged
    amounts), as a fraction of the mass of Cl flushed in; the listing's budget has seven
    digits, so a balance that closes shows as 0 or a few 1e-7.

Exit status 1 when a front is off by more than 5 % of its theoretical time or a balance
by more than 1e-6, 2 when the outputs cannot be read. With --plot (and matplotlib) the
breakthrough curves go to breakthrough.png. Standard library only otherwise.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from korva_outputs import number, read_boundary_budgets, read_profiles, read_times  # noqa: E402

# The column's inputs (column.btn, column.flow, korva_ph.dat): keep them in step.
CELLS = 40
DELR = 0.1  # m
AREA = 1.0  # m2 (row width x layer thickness)
POROSITY = 0.3
SEEPAGE_VELOCITY = 0.1  # m/d
COMPONENTS = ["Br", "Ca", "Cl", "K", "Na", "H", "O", "Charge", "pH", "pe", "CaX2", "KX", "NaX"]
INFLOW = {"Ca": 6e-4, "Cl": 1.2e-3}  # mol/kgw of the inlet cell
CEC = 1.1e-3  # equivalents of exchanger per kg of water
# Where each element is: the dissolved component and the exchange species with the
# element's moles per mole of species.
ELEMENTS = {
    "Br": ("Br", []),
    "Cl": ("Cl", []),
    "Ca": ("Ca", [("CaX2", 1.0)]),
    "K": ("K", [("KX", 1.0)]),
    "Na": ("Na", [("NaX", 1.0)]),
}
# Cells 2 to 40 are the aquifer (cell 1 holds the inflow concentration).
INITIAL = {"Br": 1.2e-3, "Ca": 0.0, "Cl": 0.0, "K": 2e-4, "Na": 1e-3, "CaX2": 0.0,
           "KX": 1.6515e-4, "NaX": 1.6485e-4}


def component_file(folder, k, suffix):
    return os.path.join(folder, "KORVA%03d.%s" % (k, suffix))


def read_observations(folder, k):
    """(time, concentration) at the outlet cell for every transport step."""
    rows = []
    with open(component_file(folder, k, "OBS")) as f:
        # Two heading lines: the column names and the observation points.
        next(f, None)
        next(f, None)
        for line in f:
            words = line.split()
            if len(words) < 3:
                continue
            try:
                rows.append((number(words[1]), number(words[2])))
            except ValueError:
                continue
    return rows


def half_time(rows, c_in):
    """First time at which the outlet reaches half of c_in, interpolated."""
    previous = (0.0, 0.0)
    for t, c in rows:
        if c >= 0.5 * c_in:
            t0, c0 = previous
            return t0 + (0.5 * c_in - c0) * (t - t0) / (c - c0) if c != c0 else t
        previous = (t, c)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("--plot", action="store_true")
    args = parser.parse_args()
    folder = args.outdir
    index = {name: k + 1 for k, name in enumerate(COMPONENTS)}
    try:
        obs = {name: read_observations(folder, index[name]) for name in ("Cl", "Ca", "Na", "K", "Br")}
        times = read_times(folder)
        profiles = {name: read_profiles(folder, index[name], CELLS) for name in INITIAL}
        budgets = read_boundary_budgets(folder)
    except (OSError, ValueError, IndexError) as error:
        print("compare.py: cannot read the outputs in %s: %s" % (folder, error), file=sys.stderr)
        return 2

    length = (CELLS - 1) * DELR  # inlet centre to outlet centre
    pore_volume = length / SEEPAGE_VELOCITY  # days
    status = 0
    print("fronts at the outlet (pore volumes):")
    theory = {"Cl": 1.0, "Ca": 1.0 + CEC / (2.0 * INFLOW["Ca"])}
    for name in ("Cl", "Ca"):
        t = half_time(obs[name], INFLOW[name])
        if t is None:
            print("  %-3s never reached half its inflow concentration" % name)
            status = 1
            continue
        pv = t / pore_volume
        off = abs(pv - theory[name]) / theory[name]
        print("  %-3s %.3f  (theory %.3f, off by %.1f %%)" % (name, pv, theory[name], 100 * off))
        if off > 0.05:
            status = 1

    water = POROSITY * DELR * AREA  # per cell, m3 of water: amounts in mol/kgw x m3
    volume = DELR * AREA
    flushed = None
    worst = {}
    for element, (dissolved, exchanged) in ELEMENTS.items():
        initial = (CELLS - 1) * (INITIAL[dissolved] * water +
                                 sum(INITIAL[s] * f * volume for s, f in exchanged))
        b = budgets.get(index[dissolved], {})
        cc_in, cc_out = b.get("CONSTANT CONCENTRATION", (0.0, 0.0))
        ch_in, ch_out = b.get("CONSTANT HEAD", (0.0, 0.0))
        net_in = cc_in + ch_in + cc_out + ch_out  # the out masses carry their sign
        if element == "Cl":
            flushed = cc_in + ch_in
        for i in range(len(times)):
            final = sum(profiles[dissolved][i][1:]) * water
            for s, f in exchanged:
                final += sum(profiles[s][i][1:]) * f * volume
            worst[element] = (initial, net_in, final) if i == len(times) - 1 else worst.get(element)
    print("mass balance of the whole run, as a fraction of the Cl flushed in:")
    for element, (initial, net_in, final) in worst.items():
        discrepancy = abs(initial + net_in - final) / flushed if flushed else float("inf")
        print("  %-3s %.2e" % (element, discrepancy))
        if discrepancy > 1e-6:
            status = 1

    if args.plot:
        try:
            import matplotlib

            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError:
            print("(no matplotlib: no plot)")
        else:
            for name, rows in obs.items():
                plt.plot([t / pore_volume for t, _ in rows], [c * 1e3 for _, c in rows], label=name)
            plt.xlabel("pore volumes")
            plt.ylabel("mmol/kgw at the outlet")
            plt.legend()
            plt.savefig(os.path.join(folder, "breakthrough.png"), dpi=120)
            print("plot: %s" % os.path.join(folder, "breakthrough.png"))
    return status


if __name__ == "__main__":
    sys.exit(main())
