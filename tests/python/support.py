"""Helpers shared by the test suites: the compiled module, and child interpreters."""

import importlib
import importlib.machinery
import os
import subprocess
import sys
import sysconfig
import types
import unittest

MODULE_NAME = "tavro_gcp.res.RouteInfo"
SOURCE_PATH = "tavro_gcp/res/RouteInfo.py"
EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
PROJECT_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load_compiled():
    """Import tavro_gcp.res.RouteInfo and check that it is the compiled extension.

    Raises AssertionError when the import found anything else (for instance
    the pure-Python RouteInfo.py). Returns the module.
    """
    module = importlib.import_module(MODULE_NAME)
    path = getattr(module, "__file__", None) or ""
    if not path.endswith(EXT_SUFFIX):
        raise AssertionError("%s comes from %r, not from a %s file" % (MODULE_NAME, path, EXT_SUFFIX))
    loader = getattr(getattr(module, "__spec__", None), "loader", None)
    if not isinstance(loader, importlib.machinery.ExtensionFileLoader):
        raise AssertionError("%s was loaded by %r, not by an ExtensionFileLoader" % (MODULE_NAME, loader))
    method = module.RouteInfo.__dict__["add_gke_export_routes"]
    if type(method) is types.FunctionType:
        raise AssertionError("RouteInfo.add_gke_export_routes is a Python function")
    return module


def module_entries(exc):
    """(function name, line) of each traceback entry of the module in `exc`'s traceback,
    innermost last; none for exc None."""
    found = []
    tb = exc.__traceback__ if exc is not None else None
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == SOURCE_PATH:
            found.append((code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return found


# Targets of the routes attribute besides list itself.
class ListSubclass(list):
    """A list subclass that keeps list's append."""


class ListSubclassWithAppend(list):
    """A list subclass with an append of its own, written in Python."""

    def append(self, item):
        list.append(self, item)


class NoAppend:
    """An object without append."""


def package_dir():
    """The folder on sys.path that holds the imported tavro_gcp package."""
    import tavro_gcp
    return os.path.dirname(os.path.dirname(os.path.abspath(tavro_gcp.__file__)))


def child_pythonpath():
    """PYTHONPATH for a child that imports the same module and the tests package."""
    entries = [package_dir(), PROJECT_ROOT]
    entries += [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    unique = []
    for entry in entries:
        if entry not in unique:
            unique.append(entry)
    return os.pathsep.join(unique)


def run_child(code, env=None, timeout=60, cwd=None):
    """Run `code` in a child interpreter (sys.executable -c code).

    The child imports the same tavro_gcp package as this process. `env`
    entries are added to (or, with the value None, removed from) this
    process's environment. By default the child's working folder is the
    package folder, since -c puts the working folder first on sys.path.
    Returns (returncode, stdout, stderr) with the outputs as text.
    """
    child_env = dict(os.environ)
    child_env["PYTHONPATH"] = child_pythonpath()
    for key, value in (env or {}).items():
        if value is None:
            child_env.pop(key, None)
        else:
            child_env[key] = value
    proc = subprocess.run(
        [sys.executable, "-c", code],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=child_env, cwd=cwd or package_dir(), timeout=timeout,
        encoding="utf-8", errors="backslashreplace")
    return proc.returncode, proc.stdout, proc.stderr


class CompiledTestCase(unittest.TestCase):
    """Base class of the suites: `self.module` is the compiled extension.

    A suite that defines its own setUpClass calls super().setUpClass() first.
    """

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.module = load_compiled()

    def test_uses_compiled_extension(self):
        module = load_compiled()
        self.assertIs(module, self.module)
        self.assertTrue(module.__file__.endswith(EXT_SUFFIX))
