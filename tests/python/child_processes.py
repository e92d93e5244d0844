"""Child processes of the suites: child interpreters that run a suite's function or a code text
and report back, and forked trials that start from the state of the forking process."""

import json
import os
import subprocess
import sys
import traceback

from tests.python import support


def pythonpath():
    """PYTHONPATH for a child that imports the same module and the tests package."""
    entries = [support.package_dir(), support.PROJECT_ROOT]
    entries += [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    unique = []
    for entry in entries:
        if entry not in unique:
            unique.append(entry)
    return os.pathsep.join(unique)


def start_child(code, env=None, cwd=None):
    """Starts `code` in a child interpreter (sys.executable -c code) and returns its Popen, with
    standard output and error as text pipes.

    The child imports the same tavro_gcp package as this process. `env`
    entries are added to (or, with the value None, removed from) this
    process's environment. By default the child's working folder is the
    package folder, since -c puts the working folder first on sys.path.
    """
    child_env = dict(os.environ)
    child_env["PYTHONPATH"] = pythonpath()
    for key, value in (env or {}).items():
        if value is None:
            child_env.pop(key, None)
        else:
            child_env[key] = value
    return subprocess.Popen(
        [sys.executable, "-c", code],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=child_env, cwd=cwd or support.package_dir(), encoding="utf-8", errors="backslashreplace")


def finish_child(proc, timeout=60):
    """Waits for a child of start_child; (returncode, stdout, stderr). A child that outlives the
    timeout is killed, and subprocess.TimeoutExpired raised."""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise
    return proc.returncode, out, err


def run_child(code, env=None, timeout=60, cwd=None):
    """Runs `code` in a child interpreter (see start_child); (returncode, stdout, stderr)."""
    return finish_child(start_child(code, env, cwd), timeout)


def child_code(function, *args):
    """The code that calls function(*args) in a child interpreter (or a sub-interpreter): the
    function, defined at the top level of a suite's file, is found by name in its module, which
    the child imports. The arguments are literals (their repr is read back)."""
    module = function.__module__
    if module == "__main__":
        module = getattr(sys.modules["__main__"].__spec__, "name", module)
    if function.__qualname__ != function.__name__ or module == "__main__":
        raise AssertionError("%s is not a top-level function of an importable module" % function.__qualname__)
    return "import importlib; importlib.import_module(%r).%s(*%r)" % (module, function.__name__, args)


def run_in_child(function, *args, env=None, timeout=60):
    """Runs function(*args) in a child interpreter (see child_code and start_child);
    (returncode, stdout, stderr)."""
    return run_child(child_code(function, *args), env, timeout)


def report_json(value):
    """The child's result: one line of JSON on standard output."""
    print(json.dumps(value))


def run_in_child_json(test, function, *args, env=None):
    """Runs function(*args) in a child (run_in_child), which must succeed; the last line of its
    output (report_json), read back."""
    rc, out, err = run_in_child(function, *args, env=env)
    test.assertEqual(rc, 0, "child failed:\n" + err)
    return json.loads(out.strip().splitlines()[-1])


def run_forked(function, harness_error, crashed):
    """Runs function() in a forked process and returns its result, sent back as JSON: a trial
    that starts from the state of this process (the allocation-failure walks use it).

    When function() raises, the result is harness_error(traceback text); when the process
    dies or sends nothing, crashed(wait status).
    """
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            data = json.dumps(function())
        except BaseException:
            data = json.dumps(harness_error(traceback.format_exc()))
        os.write(write_end, data.encode())
        os._exit(0)
    os.close(write_end)
    chunks = []
    while True:
        chunk = os.read(read_end, 1 << 16)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    if status != 0 or not chunks:
        return crashed(status)
    return json.loads(b"".join(chunks).decode())
