#!/usr/bin/env python3
"""Checks the calcite column against the theory of a dissolution front and mass conservation.

    compare.py OUTDIR [--plot]

OUTDIR is the folder run.sh ran the two columns in (OUTDIR/equilibrium and OUTDIR/kinetic).
Reads the profiles at the output times (KORVAnnn.ACN with KORVA_OUTPUT_TIMES.ACN) and the
cumulative budget of each listing (column.lst), writes the profiles as text (profiles.txt
in each run's folder) and prints

  - equilibrium run: the position of the calcite dissolution front at every output time
    (where the calcite left is half of what lies ahead of the front) and its speed, next
    to theory. HCl water of acidity a dissolves c_eq mol of calcite per kg of water until
    the water is saturated (closed system; c_eq is found below from the log K values of the
    database, c_eq > a / 2 since the CO2 made by the acid dissolves more); the front
    moves at v c_eq / (c_eq + C), C the calcite per kg of pore water ahead of it (what the
    first, pure water left after saturating itself);
  - kinetic run: in the acid zone near the inlet both minerals dissolve at their rate
    constants (far from equilibrium), so the steady-state profiles rise linearly with
    slopes (k_calcite + k_dolomite) / v for Ca and k_dolomite / v for Mg; the last two
    profiles are compared to show the steady state;
  - for every element of both runs, the mass-balance discrepancy of the whole run (what
    came in through the inlet minus what left, minus the change of the dissolved and
    mineral amounts), as a fraction of the Cl flushed in.

Exit status 1 when the front speed or a slope is off by more than 5 %, the kinetic
profiles still change by more than 1 % or a balance by more than 1e-6; 2 when the outputs
cannot be read. With --plot (and matplotlib) the pH, Ca and mineral profiles go to
profiles.png in each run's folder. Standard library only otherwise.
"""
import argparse
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from korva_outputs import read_boundary_budgets, read_profiles, read_times  # noqa: E402

# The columns' inputs (column.btn, kinetic.btn, column.flow, the two korva_ph files and
# prefix-kinetic.kldx): keep them in step.
CELLS = 40
DELR = 0.1  # m
AREA = 1.0  # m2
POROSITY = 0.3
SEEPAGE_VELOCITY = 0.1  # m/d
HCL = 2e-3  # mol/kgw of the inlet cell
RUNS = {
    "equilibrium": {
        "components": ["C", "Ca", "Cl", "H", "O", "Charge", "pH", "pe", "Calcite"],
        "minerals": {"Calcite": {"Ca": 1, "C": 1}},
        "initial": {"Calcite": 0.02},  # mol per kg of pore water, cells 2 to 40
    },
    "kinetic": {
        "components": ["C", "Ca", "Cl", "Mg", "H", "O", "Charge", "pH", "pe", "Calcite",
                       "Dolomite"],
        "minerals": {"Calcite": {"Ca": 1, "C": 1}, "Dolomite": {"Ca": 1, "Mg": 1, "C": 2}},
        "initial": {"Calcite": 0.1, "Dolomite": 0.1},
    },
}
K_CALCITE = 1e-9  # mol/kgw/s
K_DOLOMITE = 1e-10

# Log K at 25 C of the database (data/kaldera.dat) and the activity parameters (a, b) of
# its -gamma lines; ions without them take the Davies equation.
LOG_K = {"calcite": -8.48, "HCO3-": 10.329, "CO2": 16.681, "CaCO3": 3.224,
         "CaHCO3+": 11.435, "water": -13.995, "CaOH+": -12.78}
CHARGE = {"H+": 1, "OH-": -1, "Ca+2": 2, "Cl-": -1, "CO3-2": -2, "HCO3-": -1,
          "CaHCO3+": 1, "CaOH+": 1}
GAMMA = {"H+": (9.0, 0.0), "OH-": (3.5, 0.0), "Ca+2": (5.0, 0.165), "Cl-": (3.5, 0.015),
         "CO3-2": (5.4, 0.0), "HCO3-": (5.4, 0.0)}
DH_A, DH_B = 0.5092, 0.3283  # Debye-Hueckel A and B at 25 C


def log_gamma(sp, mu):
    z = CHARGE[sp]
    if sp in GAMMA:
        a, b = GAMMA[sp]
        return -DH_A * z * z * math.sqrt(mu) / (1 + DH_B * a * math.sqrt(mu)) + b * mu
    return -DH_A * z * z * (math.sqrt(mu) / (1 + math.sqrt(mu)) - 0.3 * mu)


def bisect(f, lo, hi, steps=60, log=False):
    """Root of an increasing f between lo and hi."""
    for _ in range(steps):
        mid = math.sqrt(lo * hi) if log else 0.5 * (lo + hi)
        if f(mid) < 0:
            lo = mid
        else:
            hi = mid
    return mid


def calcite_saturation(cl):
    """Calcite dissolved (mol/kgw) by an HCl water of cl mol/kgw, closed, at 25 C, and
    the pH reached: every Ca and C in the water comes from calcite."""
    k = {n: 10.0 ** v for n, v in LOG_K.items()}

    def speciate(x, ph, g):
        h = 10.0 ** -ph
        ca = x  # free Ca+2, refined below
        for _ in range(30):
            per_co3 = (1 / g["CO3-2"] + k["HCO3-"] * h / g["HCO3-"] + k["CO2"] * h * h +
                       k["CaCO3"] * ca * g["Ca+2"] + k["CaHCO3+"] * ca * g["Ca+2"] * h / g["CaHCO3+"])
            co3 = x / per_co3  # activity
            ca = x / (1 + k["CaCO3"] * g["Ca+2"] * co3 +
                      k["CaHCO3+"] * g["Ca+2"] * co3 * h / g["CaHCO3+"] +
                      k["CaOH+"] * g["Ca+2"] / h / g["CaOH+"])
        return {"H+": h / g["H+"], "OH-": k["water"] / h / g["OH-"], "Ca+2": ca, "Cl-": cl,
                "CO3-2": co3 / g["CO3-2"], "HCO3-": k["HCO3-"] * h * co3 / g["HCO3-"],
                "CaHCO3+": k["CaHCO3+"] * ca * g["Ca+2"] * co3 * h / g["CaHCO3+"],
                "CaOH+": k["CaOH+"] * ca * g["Ca+2"] / h / g["CaOH+"]}

    mu = 1e-3
    for _ in range(6):
        g = {sp: 10.0 ** log_gamma(sp, mu) for sp in CHARGE}

        def ph_of(x):
            return bisect(lambda ph: -sum(CHARGE[s] * m for s, m in speciate(x, ph, g).items()),
                          0.0, 14.0)

        def si(x):
            m = speciate(x, ph_of(x), g)
            return math.log10(m["Ca+2"] * g["Ca+2"] * m["CO3-2"] * g["CO3-2"]) - LOG_K["calcite"]

        x = bisect(si, 1e-9, 1.0, log=True)
        ph = ph_of(x)
        mu = 0.5 * sum(CHARGE[s] ** 2 * m for s, m in speciate(x, ph, g).items())
    return x, ph


def read_run(folder, components):
    """Output times, per component its profiles (CELLS values per output time), and per
    component the net mass that came in through the column's ends and the mass flushed in."""
    times = read_times(folder)
    profiles = {}
    for k, name in enumerate(components, start=1):
        profiles[name] = read_profiles(folder, k, CELLS)
        if len(profiles[name]) != len(times):
            raise ValueError("KORVA%03d.ACN holds %d profiles for %d output times"
                             % (k, len(profiles[name]), len(times)))
    budgets = read_boundary_budgets(folder)
    net_in, flushed = {}, {}
    for k, name in enumerate(components, start=1):
        terms = budgets.get(k, {}).values()
        net_in[name] = sum(i + o for i, o in terms)
        flushed[name] = sum(i for i, _ in terms)
    return times, profiles, net_in, flushed


def balances(run, profiles, net_in, flushed):
    """Per element: |initial + net in - final| / Cl flushed in, dissolved plus minerals."""
    water = POROSITY * DELR * AREA  # m3 of water per cell: amounts in mol/kgw x m3
    volume = DELR * AREA
    minerals = RUNS[run]["minerals"]
    elements = sorted({"Cl"} | {e for m in minerals.values() for e in m})
    out = {}
    for element in elements:
        initial = sum(RUNS[run]["initial"][m] * POROSITY * s.get(element, 0) * volume * (CELLS - 1)
                      for m, s in minerals.items())
        final = sum(profiles[element][-1][1:]) * water
        final += sum(sum(profiles[m][-1][1:]) * s.get(element, 0) * volume
                     for m, s in minerals.items())
        # Component net in counts the mineral components too (they have no boundary flux).
        out[element] = abs(initial + net_in[element] - final) / flushed["Cl"]
    return out


def front_position(profile, ahead):
    """Where the calcite left (per kg of pore water) first reaches half of ahead,
    interpolated between cell centres; the inlet cell holds none."""
    half = 0.5 * ahead
    for i in range(1, CELLS):
        c0, c1 = profile[i - 1] / POROSITY, profile[i] / POROSITY
        if c1 >= half:
            x0, x1 = (i - 0.5) * DELR, (i + 0.5) * DELR
            return x0 + (half - c0) * (x1 - x0) / (c1 - c0) if c1 != c0 else x1
    return None


def least_squares_slope(xs, ys):
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def write_profiles(folder, times, profiles, names):
    path = os.path.join(folder, "profiles.txt")
    with open(path, "w") as f:
        f.write("# time_d x_m " + " ".join(names) + "  (minerals in mol per kg of pore water)\n")
        for t in range(len(times)):
            for i in range(CELLS):
                values = [profiles[n][t][i] / (POROSITY if n in ("Calcite", "Dolomite") else 1.0)
                          for n in names]
                f.write("%g %.3f " % (times[t], (i + 0.5) * DELR) +
                        " ".join("%.6e" % v for v in values) + "\n")
            f.write("\n")
    return path


def plot(folder, times, profiles, minerals, title):
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("(no matplotlib: no plot)")
        return
    x = [(i + 0.5) * DELR for i in range(CELLS)]
    fig, axes = plt.subplots(3, 1, sharex=True, figsize=(7, 9))
    for t, time in enumerate(times):
        label = "%g d" % time
        axes[0].plot(x, profiles["pH"][t], label=label)
        axes[1].plot(x, [c * 1e3 for c in profiles["Ca"][t]], label="Ca " + label)
        if "Mg" in profiles:
            axes[1].plot(x, [c * 1e3 for c in profiles["Mg"][t]], "--", label="Mg " + label)
        for m in minerals:
            axes[2].plot(x, [c / POROSITY for c in profiles[m][t]], label="%s %s" % (m, label))
    axes[0].set_ylabel("pH")
    axes[1].set_ylabel("mmol/kgw")
    axes[2].set_ylabel("mol / kg pore water")
    axes[2].set_xlabel("distance (m)")
    axes[0].set_title(title)
    for a in axes:
        a.legend(fontsize="x-small")
    path = os.path.join(folder, "profiles.png")
    fig.savefig(path, dpi=120)
    plt.close(fig)
    print("plot: %s" % path)


def check_equilibrium(folder, times, profiles):
    status = 0
    c_eq, ph_eq = calcite_saturation(HCL)
    c_pure, _ = calcite_saturation(0.0)
    ahead = RUNS["equilibrium"]["initial"]["Calcite"] - c_pure
    v_front = SEEPAGE_VELOCITY * c_eq / (c_eq + ahead)
    v_stoich = SEEPAGE_VELOCITY * (HCL / 2) / (HCL / 2 + ahead)
    print("equilibrium run: HCl %.1e mol/kgw dissolves %.4e mol/kgw of calcite (pH %.2f);"
          % (HCL, c_eq, ph_eq))
    print("  calcite ahead of the front %.5f mol/kgw; front speed v c_eq / (c_eq + C) = "
          "%.5f m/d" % (ahead, v_front))
    print("  (by the acid's stoichiometry alone, a / 2 per kg: %.5f m/d)" % v_stoich)
    ts, xs = [], []
    for t, time in enumerate(times):
        x = front_position(profiles["Calcite"][t], ahead)
        theory = DELR + v_front * time  # calcite starts at the inlet cell's face
        print("  t = %6.1f d  front at %s m  (theory %.3f m)"
              % (time, "%.3f" % x if x is not None else "  -  ", theory))
        if x is not None:
            ts.append(time)
            xs.append(x)
    if len(ts) < 2:
        print("  the front was not found at two output times")
        return 1
    speed = least_squares_slope(ts, xs)
    off = abs(speed - v_front) / v_front
    print("  front speed %.5f m/d (theory %.5f, off by %.1f %%)" % (speed, v_front, 100 * off))
    if off > 0.05:
        status = 1
    return status


def check_kinetic(times, profiles):
    status = 0
    print("kinetic run: steady-state slopes in the acid zone (pH below 4, both minerals far "
          "from equilibrium):")
    v = SEEPAGE_VELOCITY / 86400.0  # m/s
    last = profiles["pH"][-1]
    acid = [i for i in range(1, CELLS) if last[i] < 4.0]
    if len(acid) < 3:
        print("  fewer than three cells below pH 4")
        return 1
    xs = [(i + 0.5) * DELR for i in acid]
    for name, theory in (("Ca", (K_CALCITE + K_DOLOMITE) / v), ("Mg", K_DOLOMITE / v)):
        slope = least_squares_slope(xs, [profiles[name][-1][i] for i in acid])
        off = abs(slope - theory) / theory
        print("  d%s/dx %.4e mol/kgw/m (theory %.4e, off by %.1f %%)" % (name, slope, theory, 100 * off))
        if off > 0.05:
            status = 1
    for name in ("Ca", "Mg"):
        a, b = profiles[name][-2], profiles[name][-1]
        change = max(abs(x - y) for x, y in zip(a, b)) / max(b)
        print("  largest change of %s between the last two output times: %.2e of its largest value"
              % (name, change))
        if change > 0.01:
            status = 1
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("--plot", action="store_true")
    args = parser.parse_args()
    status = 0
    for run, spec in RUNS.items():
        folder = os.path.join(args.outdir, run)
        try:
            times, profiles, net_in, flushed = read_run(folder, spec["components"])
        except (OSError, ValueError, IndexError) as error:
            print("compare.py: cannot read the outputs in %s: %s" % (folder, error), file=sys.stderr)
            return 2
        minerals = list(spec["minerals"])
        names = [n for n in ("Ca", "Mg", "C", "Cl", "pH") if n in profiles] + minerals
        print("profiles: %s" % write_profiles(folder, times, profiles, names))
        if run == "equilibrium":
            status = max(status, check_equilibrium(folder, times, profiles))
        else:
            status = max(status, check_kinetic(times, profiles))
        print("  mass balance of the whole run, as a fraction of the Cl flushed in:")
        for element, discrepancy in balances(run, profiles, net_in, flushed).items():
            print("    %-2s %.2e" % (element, discrepancy))
            if discrepancy > 1e-6:
                status = 1
        if args.plot:
            plot(folder, times, profiles, minerals, "calcite column, %s run" % run)
    return status


if __name__ == "__main__":
    sys.exit(main())
