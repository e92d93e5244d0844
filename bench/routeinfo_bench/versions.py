"""One callgrind table over every CPython version the build has a launcher for.

The build writes a launcher build/python3.X for each version it built the module for (the
primary's module in the project's package folder, every other version's in
build/versions/3.X/package/); the launcher puts that folder first on the path. Each launcher
runs `bench/run.py --mode callgrind --no-peer --json FILE` as a child, so that the module and the
pure class are measured side by side on that version's interpreter; the children run at once,
as instruction counts do not depend on the load."""

import json
import os
import re
import subprocess
import sys
import tempfile

from .contenders import PROJECT_ROOT, RUN_SCRIPT

LAUNCHER = re.compile(r"^python(3)\.([0-9]+)$")


def default_launcher_dir():
    """The build folder of this run: ROUTEINFO_BUILD_DIR, which another version's launcher sets
    to <build>/versions/3.X, else build/ of the project."""
    build = os.environ.get("ROUTEINFO_BUILD_DIR")
    if not build:
        return os.path.join(PROJECT_ROOT, "build")
    versions = os.path.dirname(os.path.abspath(build))
    if LAUNCHER.match("python" + os.path.basename(build)) and os.path.basename(versions) == "versions":
        return os.path.dirname(versions)
    return build


def find_launchers(folder, wanted=None):
    """[(version text "3.X", launcher path)] in version order; `wanted` keeps only those named."""
    found = []
    for name in os.listdir(folder) if os.path.isdir(folder) else ():
        match = LAUNCHER.match(name)
        path = os.path.join(folder, name)
        if match and os.path.isfile(path) and os.access(path, os.X_OK):
            found.append(((int(match.group(1)), int(match.group(2))), path))
    found.sort()
    launchers = [("%d.%d" % version, path) for version, path in found]
    if wanted:
        launchers = [(version, path) for version, path in launchers if version in wanted]
    return launchers


def child_command(launcher, json_path, args):
    command = [launcher, RUN_SCRIPT, "--mode", "callgrind", "--no-peer", "--json", json_path,
               "--callgrind-number", str(args.callgrind_number)]
    if args.quick:
        command.append("--quick")
    if args.keep_callgrind:
        command += ["--keep-callgrind", os.path.join(args.keep_callgrind, os.path.basename(launcher))]
    return command


def measure_versions(args, log):
    """The children's reports, in version order, and the versions whose child failed, with why."""
    wanted = set(args.versions.split(",")) if args.versions else None
    launchers = find_launchers(args.launcher_dir, wanted)
    if wanted:
        for version in sorted(wanted - {version for version, _ in launchers}):
            log("versions: %s: no launcher build/python%s in %s" % (version, version, args.launcher_dir))
    if not launchers:
        return [], []
    log("versions: %s, %d at a time" % (", ".join(version for version, _ in launchers), args.jobs))
    # The launcher puts its own package folder first; nothing of this interpreter's path goes with it.
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    work = tempfile.mkdtemp(prefix="routeinfo-versions-")
    pending = list(launchers)
    running = []
    finished = {}
    try:
        while pending or running:
            while pending and len(running) < args.jobs:
                version, launcher = pending.pop(0)
                json_path = os.path.join(work, version + ".json")
                proc = subprocess.Popen(child_command(launcher, json_path, args), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                        universal_newlines=True)
                running.append((version, json_path, proc))
            version, json_path, proc = running.pop(0)
            output = proc.communicate()[0]
            finished[version] = (proc.returncode, json_path, output)
        reports, failures = [], []
        for version, _ in launchers:
            returncode, json_path, output = finished[version]
            if returncode == 0 and os.path.isfile(json_path):
                with open(json_path) as handle:
                    reports.append(json.load(handle))
            else:
                lines = [line for line in output.splitlines() if line.strip()]
                failures.append((version, lines[-1] if lines else "exit status %d" % returncode))
    finally:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)
    return reports, failures


def write_report(path, module, number, quick, results):
    """The figures of a callgrind run, for the parent of measure_versions."""
    report = {
        "version": sys.version.split()[0],
        "version_info": list(sys.version_info[:3]),
        "executable": sys.executable,
        "module_file": module.__file__,
        "number": number,
        "quick": quick,
        "results": {},
    }
    for (key, name), entry in results.items():
        report["results"].setdefault(key, {})[name] = {"ir": entry["ir"], "module_own": entry["module_own"]}
    with open(path, "w") as handle:
        json.dump(report, handle, indent=1)
