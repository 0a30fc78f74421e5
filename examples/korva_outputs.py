"""Readers of the outputs of a coupled run, shared by the examples' compare.py scripts.

Standard library only. Component numbers count from 1, as in the output file names.
"""
import os
import re


def number(word):
    """A number as the output files write it; a three-digit exponent may stand without E."""
    if not any(c in word for c in "EeDd") and max(word.rfind("+"), word.rfind("-")) > 0:
        at = max(word.rfind("+"), word.rfind("-"))
        word = word[:at] + "E" + word[at:]
    return float(word.replace("D", "E").replace("d", "E"))


def read_times(folder):
    """The output times of the text concentration files."""
    with open(os.path.join(folder, "KORVA_OUTPUT_TIMES.ACN")) as f:
        return [number(w) for w in f.read().split()]


def read_profiles(folder, k, cells):
    """The grid of component k at each output time (cells values per time)."""
    with open(os.path.join(folder, "KORVA%03d.ACN" % k)) as f:
        values = [number(w) for w in f.read().split()]
    return [values[i : i + cells] for i in range(0, len(values) - cells + 1, cells)]


def read_boundary_budgets(folder, listing="column.lst"):
    """Per component, the last cumulative constant-concentration and constant-head in
    and out masses of the listing (the water crossing the model's ends); the out masses
    carry their sign."""
    budgets = {}
    component = 0
    with open(os.path.join(folder, listing)) as f:
        for line in f:
            m = re.search(r"FOR COMPONENT NO\.\s*(\d+)", line)
            if m:
                component = int(m.group(1))
            m = re.match(r"\s*(CONSTANT CONCENTRATION|CONSTANT HEAD):\s*(\S+)\s+(\S+)", line)
            if m and component:
                entry = budgets.setdefault(component, {})
                entry[m.group(1)] = (number(m.group(2)), number(m.group(3)))
    return budgets
