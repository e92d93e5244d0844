"""The musllinux wheel where it is meant to run: installed by a musl-linked CPython 3.13's own pip
into a virtual environment of that interpreter, used from another folder, shown and uninstalled;
the glibc wheel refused there.

The musl interpreter is ROUTEINFO_MUSL_PYTHON (CTest sets it to the one that
tests/interpreters/build.sh made, or ROUTEINFO_NO_MUSL_PYTHON to why there is
none). Its wheels are built from the project folder, offline: by the musl interpreter's own pip
with no setting (the backend reads the C library off the interpreter), and by the pip of the
glibc CPython of the same version, ROUTEINFO_MUSL_GLIBC_PYTHON, with ROUTEINFO_WHEEL_LIBC=musl
for the musllinux wheel and without it for the glibc one.
"""

import json
import os
import re
import shutil
import tempfile
import unittest

from tests.python import elf_support
from tests.python import wheel_support as ws

MUSL_PYTHON = "ROUTEINFO_MUSL_PYTHON"
NO_MUSL_PYTHON = "ROUTEINFO_NO_MUSL_PYTHON"
GLIBC_PYTHON = "ROUTEINFO_MUSL_GLIBC_PYTHON"

# Run by the environment's interpreter from a folder outside the project: the module, the C
# library of the process, and a call.
USE_INSTALLED = """\
import importlib.machinery, json, os, types
import tavro_gcp.res.RouteInfo as m
assert isinstance(m.__loader__, importlib.machinery.ExtensionFileLoader), m.__loader__
assert type(m.RouteInfo.__dict__["add_gke_export_routes"]) is not types.FunctionType
r = m.RouteInfo()
r.add_gke_export_routes({"name": "a"})
fields = (line.rstrip("\\n").split(None, 5) for line in open("/proc/self/maps"))
mapped = sorted({f[5] for f in fields if len(f) == 6 and f[5].startswith("/")})
print(json.dumps([m.__file__, r.get_gke_export_routes(), mapped]))
"""


class MuslWheelInstallTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.musl_python = os.environ.get(MUSL_PYTHON, "")
        if not cls.musl_python:
            # CTest says why the build made none; run by hand, the suite needs the variable.
            raise unittest.SkipTest("no musl interpreter: %s" % os.environ.get(
                NO_MUSL_PYTHON, "set %s to one (tests/interpreters/build.sh makes one)" % MUSL_PYTHON))
        if not os.access(cls.musl_python, os.X_OK):
            raise AssertionError("%s=%s is not an executable" % (MUSL_PYTHON, cls.musl_python))
        if not elf_support.musl_available():
            raise unittest.SkipTest("musl-dev is not installed (Debian package musl-dev): no musl wheel can be built")
        cls.glibc_python = os.environ.get(GLIBC_PYTHON, "")
        if not cls.glibc_python:
            raise unittest.SkipTest("no glibc CPython of the musl interpreter's version: set %s to one" % GLIBC_PYTHON)
        cls.tmp = tempfile.TemporaryDirectory(prefix="routeinfo-musl-wheel-")
        cls.venv = os.path.join(cls.tmp.name, "venv")
        ws.run([cls.musl_python, "-m", "venv", cls.venv], cwd=cls.tmp.name)
        cls.python = os.path.join(cls.venv, "bin", "python")
        cls.outside = os.path.join(cls.tmp.name, "elsewhere")
        os.mkdir(cls.outside)
        cls.site = cls.venv_python("import sysconfig; print(sysconfig.get_path('platlib'))").stdout.strip()
        cls.wheels = {"musl": cls.build_wheel(cls.glibc_python, "musl", {ws.LIBC_SETTING: "musl"}),
                      "glibc": cls.build_wheel(cls.glibc_python, "glibc", {}),
                      "musl pip": cls.build_wheel(cls.python, "musl-pip", {})}

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "tmp"):
            cls.tmp.cleanup()
        super().tearDownClass()

    @classmethod
    def build_wheel(cls, python, folder, settings):
        out = os.path.join(cls.tmp.name, "wheels-" + folder)
        ws.run([python, "-m", "pip", "--disable-pip-version-check", "wheel", "--no-index",
                "--no-cache-dir", ws.ROOT, "-w", out], cwd=cls.tmp.name, env=ws.child_env(settings))
        (name,) = os.listdir(out)
        return os.path.join(out, name)

    @classmethod
    def venv_python(cls, code, check=True):
        # -I: neither PYTHONPATH nor the working folder on sys.path.
        return ws.run([cls.python, "-I", "-c", code], cwd=cls.outside, check=check)

    def pip(self, *args, check=True):
        options = ["--no-index", "--no-cache-dir"] if args[0] == "install" else []
        return ws.run([self.python, "-m", "pip", "--disable-pip-version-check", args[0]] + options
                      + list(args[1:]), cwd=self.tmp.name, check=check)

    def installed(self):
        return sorted(name for name in os.listdir(self.site) if name.startswith("tavro_gcp"))

    def test_venv_is_of_the_musl_interpreter(self):
        self.assertEqual(self.venv_python("import sys; print(sys.base_prefix)").stdout.strip(),
                         os.path.dirname(os.path.dirname(os.path.realpath(self.musl_python))))
        tag = r"-cp313-cp313-musllinux_1_1_x86_64\.whl$"
        self.assertRegex(os.path.basename(self.wheels["musl"]), tag)
        self.assertRegex(os.path.basename(self.wheels["musl pip"]), tag)

    def test_glibc_wheel_is_refused(self):
        proc = self.pip("install", self.wheels["glibc"], check=False)
        self.assertNotEqual(proc.returncode, 0, proc.stdout)
        self.assertIn("is not a supported wheel on this platform", proc.stderr)
        self.assertEqual(self.installed(), [])

    def test_install_show_use_and_uninstall(self):
        for built_by in ("musl", "musl pip"):
            with self.subTest(built_by=built_by):
                self.install_show_use_and_uninstall(self.wheels[built_by])

    def install_show_use_and_uninstall(self, wheel):
        self.pip("install", wheel)
        try:
            show = self.pip("show", "tavro_gcp").stdout
            self.assertIn("Name: tavro_gcp\n", show)
            self.assertIn("Version: %s\n" % ws.project_version(), show)
            self.assertIn("Location: %s\n" % self.site, show)
            module, routes, mapped = json.loads(self.venv_python(USE_INSTALLED).stdout)
            suffix = self.venv_python("import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))").stdout.strip()
            self.assertEqual(suffix, ".cpython-313-x86_64-linux-musl.so")
            self.assertEqual(module, os.path.join(self.site, "tavro_gcp", "res", "RouteInfo" + suffix))
            self.assertEqual(routes, [{"name": "a"}])
            self.assertIn(os.path.realpath(module), [os.path.realpath(p) for p in mapped])
            self.assertEqual([p for p in mapped if re.search(r"/libc\.so\.6$", p)], [], "glibc in the process")
            self.assertTrue(any("musl" in os.path.realpath(p) for p in mapped), mapped)
        finally:
            self.pip("uninstall", "-y", "tavro_gcp")
        self.assertEqual(self.installed(), [])
        self.assertEqual(self.venv_python("import tavro_gcp", check=False).returncode, 1)
        self.assertIsNone(shutil.which("tavro_gcp", path=os.path.join(self.venv, "bin")))


if __name__ == "__main__":
    unittest.main()
