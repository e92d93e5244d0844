"""The preloadable Py_GetVersion of fixtures/fake_py_version.c: child interpreters whose
version text is ROUTEINFO_FAKE_PY_VERSION."""

import os
import shutil
import subprocess
import sysconfig
import tempfile
import unittest

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "fake_py_version.c")
VERSION_VARIABLE = "ROUTEINFO_FAKE_PY_VERSION"


def build_library(prefix):
    """Compiles the fixture into a new temporary folder; returns (folder, library path).

    Raises unittest.SkipTest when there is no C compiler, and subprocess.CalledProcessError
    (with the folder removed) when the compilation fails.
    """
    # The compiler the interpreter was built with, so that the library is for its C library.
    configured = (sysconfig.get_config_var("CC") or "").split()[:1]
    compiler = (configured and shutil.which(configured[0])) or shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        raise unittest.SkipTest("no C compiler (cc) to build the preloadable Py_GetVersion")
    folder = tempfile.mkdtemp(prefix=prefix)
    library = os.path.join(folder, "fake_py_version.so")
    try:
        subprocess.run([compiler, "-shared", "-fPIC", "-o", library, FIXTURE], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except subprocess.CalledProcessError:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    return folder, library


def version_env(library, version_text):
    """The environment entries (for child_processes.start_child's `env`) of a child with the
    library preloaded and `version_text` as its version."""
    preload = " ".join(p for p in [library, os.environ.get("LD_PRELOAD", "")] if p)
    return {"LD_PRELOAD": preload, VERSION_VARIABLE: version_text}
