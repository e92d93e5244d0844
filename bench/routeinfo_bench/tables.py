"""The printed tables: Markdown, within 100 columns by default (the calls by their short names,
with a legend under each table); the ratios to the floor only when asked for."""

import os
import sysconfig
import textwrap

from .cases import CALLS, CASE_BY_KEY, LEGEND
from .contenders import FLOOR, MODULE, PEER, PYTHON
from .importing import IMPORT_LEGEND, IMPORT_SCENARIOS, IMPORT_SCENARIO_LEGEND, IMPORT_TITLES, \
    median_paired_ratio
from .targets import IMPORT_TARGETS, TARGETS, verdict, version_target

# Column titles of each contender's figure, of its ratio to pure Python and to the floor, and of
# the instructions in its own file.
FIGURE_TITLES = {MODULE: "module", PYTHON: "pure", PEER: "pybind11"}
SHORT = {MODULE: "mod", PYTHON: "pure", PEER: "pb11"}


WIDTH = 100


def say(text):
    """A line of prose under or above a table, wrapped to the tables' width."""
    print(textwrap.fill(text, WIDTH, break_long_words=False, break_on_hyphens=False))


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return ""
    return "%.2f" % (a / b)


def figure(value, digits):
    return "" if value is None else "%.*f" % (digits, value)


def is_number(cell):
    try:
        float(cell)
    except ValueError:
        return cell == ""
    return True


def table(header, rows):
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    lines = ["| " + " | ".join(str(cell).ljust(widths[i]) for i, cell in enumerate(header)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    for row in rows:
        # Figures right-aligned, words left-aligned.
        lines.append("| " + " | ".join(str(cell).rjust(widths[i]) if i and is_number(cell)
                                       else str(cell).ljust(widths[i]) for i, cell in enumerate(row)) + " |")
    return "\n".join(lines)


def print_legend(keys, extra=()):
    print()
    for key in keys:
        print("%s: %s" % (CASE_BY_KEY[key].name, LEGEND[key]))
    for line in extra:
        say(line)


def contender_header(present, floor):
    header = ["call"] + [FIGURE_TITLES[name] for name in present]
    header += ["%s ÷ pure" % SHORT[name] for name in present if name != PYTHON]
    if floor:
        header += ["%s ÷ floor" % SHORT[name] for name in present]
    return header


def contender_rows(values, digits, present, floor):
    """Rows of the contenders' calls: each contender's figure, then the ratios."""
    floor_value = values.get(("floor", FLOOR))
    rows = []
    for case in CALLS:
        figures = {name: values.get((case.key, name)) for name in present}
        row = [case.name] + [figure(figures[name], digits) for name in present]
        row += [ratio(figures[name], figures[PYTHON]) for name in present if name != PYTHON]
        if floor:
            row += [ratio(figures[name], floor_value) for name in present]
        rows.append(row)
    return rows


def column_legend(present, unit, own=False):
    """The lines that say what the columns of a call table hold."""
    lines = ["mod: the module%s; figures: %s per call" % ("; pb11: the pybind11 peer" if PEER in present else "",
                                                         unit)]
    if own:
        lines.append("own: of those, the instructions in the contender's own file")
    return lines


def print_time_table(values, present, number, rounds, floor):
    print()
    print("Time, ns per call (best of %d rounds, N = %d per loop; the failing call N/10):" % (rounds, number))
    print()
    print(table(contender_header(present, floor), contender_rows(values, 1, present, floor)))
    print_legend([case.key for case in CALLS], column_legend(present, "ns"))
    print("floor `l.append(r)`: %.1f ns per call; empty loop: %.1f ns per iteration"
          % (values[("floor", FLOOR)], values[("empty", FLOOR)]))


def print_callgrind_table(results, present, number, floor):
    ir = {key: value["ir"] for key, value in results.items()}
    print()
    print("Instructions per call (callgrind, N = %d per loop; the failing call N/10):" % number)
    print()
    header = contender_header(present, floor) + ["mod own"]
    if PEER in present:
        header += ["pb11 own"]
    rows = contender_rows(ir, 0, present, floor)
    for row, case in zip(rows, CALLS):
        row.append(figure(results.get((case.key, MODULE), {}).get("module_own"), 1))
        if PEER in present:
            row.append(figure(results.get((case.key, PEER), {}).get("peer_own"), 1))
    print(table(header, rows))
    print_legend([case.key for case in CALLS], column_legend(present, "Ir", own=True))
    print("floor `l.append(r)`: %.0f Ir per call; empty loop: %.0f Ir per iteration"
          % (ir[("floor", FLOOR)], ir[("empty", FLOOR)]))


def check_targets(results, quick, version):
    """Prints the targets table of CPython `version` ((major, minor)); returns whether all are met."""
    if tuple(version) > (3, 7):
        return check_version_targets(results, quick, version)
    rows = []
    all_met = True
    for key, (max_ratio, max_own) in TARGETS.items():
        whole = results[(key, MODULE)]["ir"] / results[(key, PYTHON)]["ir"]
        own = results[(key, MODULE)]["module_own"]
        met = whole <= max_ratio and own <= max_own
        all_met = all_met and met
        rows.append([CASE_BY_KEY[key].name, "%.2f" % whole, "%.2f" % max_ratio, "%.1f" % own, "%d" % max_own,
                     verdict(met, quick)])
    print()
    print("Targets (callgrind):")
    print()
    print(table(["call", "mod ÷ pure", "at most", "mod own", "at most", ""], rows))
    return all_met


def check_version_targets(results, quick, version):
    free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
    rows = []
    all_met = True
    for case in CALLS:
        whole = results[(case.key, MODULE)]["ir"] / results[(case.key, PYTHON)]["ir"]
        target = version_target(version, case.key, free_threaded)
        if target is None:
            rows.append([case.name, "%.2f" % whole, "", ""])
            continue
        met = whole <= target
        all_met = all_met and met
        rows.append([case.name, "%.2f" % whole, "%.2f" % target, verdict(met, quick)])
    print()
    print("Targets (callgrind, %d.%d%s):" % (tuple(version) + ("t" if free_threaded else "",)))
    print()
    print(table(["call", "mod ÷ pure", "at most", ""], rows))
    return all_met


def print_breakdown(results, module_file, top=12):
    """Where the instructions of each of the module's calls go: its own functions, then the
    interpreter's (and the C library's) busiest ones."""
    module_file = os.path.realpath(module_file)
    print()
    print("Where the module's calls spend their instructions (exclusive Ir per call, by function):")
    for case in CALLS:
        entry = results.get((case.key, MODULE))
        if not entry:
            continue
        own, elsewhere = [], []
        for (ob, fn), cost in entry["functions"].items():
            if ob and os.path.realpath(ob) == module_file:
                own.append((cost, fn))
            else:
                elsewhere.append((cost, fn, os.path.basename(ob) if ob else "?"))
        print()
        print("%s (%s): %.0f in all, %.1f in the module" % (case.name, LEGEND[case.key], entry["ir"],
                                                           entry["module_own"]))
        for cost, fn in sorted(own, reverse=True):
            if abs(cost) >= 0.05:
                print("  %8.1f  %s" % (cost, fn))
        rest = sorted(elsewhere, reverse=True)
        for cost, fn, ob in rest[:top]:
            print("  %8.1f  %s [%s]" % (cost, fn, ob))
        if len(rest) > top:
            print("  %8.1f  (%d other functions)" % (sum(item[0] for item in rest[top:]), len(rest) - top))
        pure = results.get((case.key, PYTHON))
        if pure:
            print_difference(entry, pure, top // 2)


def print_difference(entry, pure, top):
    """The functions whose instructions differ most between the module's call and the pure
    class's, by name (the module's own file and the interpreter's alike)."""
    costs = {}
    for sign, functions in ((1, entry["functions"]), (-1, pure["functions"])):
        for (ob, fn), cost in functions.items():
            key = (fn, os.path.basename(ob) if ob else "?")
            costs[key] = costs.get(key, 0) + sign * cost
    print("  against the pure class (%.0f): module − pure, the largest differences" % pure["ir"])
    for (fn, ob), cost in sorted(costs.items(), key=lambda item: -abs(item[1]))[:top]:
        print("  %+8.1f  %s [%s]" % (cost, fn, ob))


def print_import_table(results, rounds, quick):
    """Prints the import table and its targets' line; returns whether the instruction target is
    met."""
    print()
    say("Import of the module alone (`import tavro_gcp.res.RouteInfo`, the package already imported; a "
          "fresh interpreter per import, %d round%s):" % (rounds, "" if rounds == 1 else "s"))
    print()
    header = ["scenario", "against", "module µs", "other µs", "÷ best", "÷ median", "module Ir", "other Ir",
              "Ir ÷"]
    rows = []
    labels = [label for label, _ in IMPORT_SCENARIOS if (label, MODULE) in results]
    verdicts = []
    for other in (PYTHON, "minimal"):
        for label in labels:
            if (label, other) not in results:
                continue
            module, against = results[(label, MODULE)], results[(label, other)]
            median = median_paired_ratio(module, against)
            rows.append([label, IMPORT_TITLES[other], figure(min(module["ns"]) / 1000, 1),
                         figure(min(against["ns"]) / 1000, 1), ratio(min(module["ns"]), min(against["ns"])),
                         figure(median, 2),
                         figure(module["ir"], 0), figure(against["ir"], 0), ratio(module["ir"], against["ir"])])
            if other == PYTHON and label == labels[0]:
                verdicts.append(("time (median pair)", median, IMPORT_TARGETS[0]))
                if module["ir"] is not None:
                    verdicts.append(("instructions", module["ir"] / against["ir"], IMPORT_TARGETS[1]))
    print(table(header, rows))
    print()
    for label in labels:
        print("%s: %s" % (label, IMPORT_SCENARIO_LEGEND[label]))
    for other, title in IMPORT_TITLES.items():
        print("%s: %s" % (title, IMPORT_LEGEND[other]))
    say("µs: the best round; ÷ best: the module's best ÷ the other's best; ÷ median: the median over the "
          "rounds of the module ÷ the other import of the same round")
    print()
    say("Import targets (%s, against the .pyc): %s" % (labels[0], "; ".join(
        "%s %.2f (at most %.2f): %s" % (what, value, target, verdict(value <= target, quick))
        for what, value, target in verdicts)))
    return all(value <= target for what, value, target in verdicts if what == "instructions")


def print_versions_table(reports, number, quick):
    """One row per version and call: the module's and the pure class's instructions per call on
    that version's interpreter, their ratio, the module's own, and the target. Returns whether
    every target is met."""
    print()
    say("Instructions per call on each version (callgrind, N = %d per loop; the failing call N/10):" % number)
    print()
    rows = []
    all_met = True
    for report in reports:
        version = tuple(report["version_info"][:2])
        for case in CALLS:
            entry = report["results"][case.key]
            module, pure = entry[MODULE]["ir"], entry[PYTHON]["ir"]
            target = version_target(version, case.key)
            cell = ""
            if target is not None and pure > 0:
                met = module / pure <= target
                all_met = all_met and met
                cell = verdict(met, quick)
            rows.append([report["version"], case.name, figure(module, 0), figure(pure, 0), ratio(module, pure),
                         figure(entry[MODULE]["module_own"], 1), figure(target, 2), cell])
    print(table(["version", "call", "module", "pure", "mod ÷ pure", "mod own", "at most", ""], rows))
    print_legend([case.key for case in CALLS],
                 ["mod: the module; figures: Ir per call; own: of those, the instructions in the module's file",
                  "at most: the target of mod ÷ pure on that version"])
    return all_met
