"""Wheels with pip, offline: built from the project folder for glibc and for musl, installed into
a fresh virtual environment, used from elsewhere, shown and uninstalled."""

import json
import os
import re
import sys
import unittest
from unittest import mock

from tests.python import elf_support, support
from tests.python import wheel_support as ws

WORKSPACE = None


def setUpModule():
    global WORKSPACE
    WORKSPACE = ws.Workspace("routeinfo-wheel-")


def tearDownModule():
    WORKSPACE.cleanup()


def source_tree_state():
    """(name, size, mtime) of every file under the source tree's tavro_gcp/, but the interpreter's
    caches (other suites may import from there meanwhile)."""
    state = []
    for folder, dirs, names in os.walk(os.path.join(ws.ROOT, "tavro_gcp")):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            info = os.stat(os.path.join(folder, name))
            state.append((os.path.relpath(os.path.join(folder, name), ws.ROOT), info.st_size, info.st_mtime_ns))
    return state


# Run by the environment's interpreter from a folder outside the project.
USE_INSTALLED = """\
import importlib.machinery, json, types
import tavro_gcp.res.RouteInfo as m
assert isinstance(m.__loader__, importlib.machinery.ExtensionFileLoader), m.__loader__
assert type(m.RouteInfo.__dict__["add_gke_export_routes"]) is not types.FunctionType
r = m.RouteInfo()
r.add_gke_export_routes({"name": "a"})
print(json.dumps([m.__file__, r.get_gke_export_routes()]))
"""


class GlibcWheelTest(ws.WheelChecks, support.CompiledTestCase):
    """`pip wheel . -w dist` and `pip install .` from the project folder."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.before = source_tree_state()
        cls.wheel = WORKSPACE.pip_wheel(ws.ROOT, "glibc", cwd=ws.ROOT)
        cls.after = source_tree_state()

    def test_wheel_is_the_build_stripped_and_tagged_for_its_glibc_needs(self):
        self.assert_wheel(self.wheel, "glibc", WORKSPACE.stripped("glibc"), WORKSPACE.path)
        # The build tree keeps the unstripped file.
        self.assertIn(".symtab", ws.sections(WORKSPACE.built["glibc"]))

    def test_source_tree_is_only_read(self):
        self.assertEqual(self.after, self.before)

    def test_install_show_use_and_uninstall(self):
        WORKSPACE.pip("install", ".", cwd=ws.ROOT)
        show = WORKSPACE.pip("show", "tavro_gcp").stdout
        self.assertIn("Name: tavro_gcp\n", show)
        self.assertIn("Version: %s\n" % ws.project_version(), show)
        self.assertIn("Location: %s\n" % WORKSPACE.site, show)
        module, routes = json.loads(WORKSPACE.venv_python(USE_INSTALLED).stdout)
        self.assertEqual(module, os.path.join(WORKSPACE.site, ws.MODULE))
        self.assertEqual(routes, [{"name": "a"}])

        WORKSPACE.pip("uninstall", "-y", "tavro_gcp")
        left = [name for name in os.listdir(WORKSPACE.site) if name.startswith("tavro_gcp")]
        self.assertEqual(left, [])
        self.assertEqual(WORKSPACE.pip("show", "tavro_gcp", check=False).returncode, 1)
        self.assertNotEqual(WORKSPACE.venv_python("import tavro_gcp", check=False).returncode, 0)

    def test_unknown_c_library_setting_is_refused(self):
        backend = ws.load_backend()
        cases = [({"libc": "uclibc"}, {}), (None, {ws.LIBC_SETTING: "musl "}), ({"libc": ["musl"]}, {})]
        for settings, env in cases:
            with self.subTest(settings=settings, env=env), mock.patch.dict(os.environ, env):
                with self.assertRaisesRegex(backend.BuildError, "choose one of glibc, musl"):
                    backend.build_wheel(os.path.join(WORKSPACE.path, "refused"), settings)
        self.assertFalse(os.path.exists(os.path.join(WORKSPACE.path, "refused")))

    def test_platform_tag_follows_the_modules_needs(self):
        backend = ws.load_backend()
        cases = [
            ("glibc", {"libc.so.6": {"GLIBC_2.2.5"}}, "manylinux_2_5_x86_64.manylinux1_x86_64"),
            ("glibc", {"libc.so.6": {"GLIBC_2.2.5", "GLIBC_2.14"}}, "manylinux_2_14_x86_64"),
            ("glibc", {"libc.so.6": {"GLIBC_2.17", "GLIBC_2.3.4"}}, "manylinux_2_17_x86_64.manylinux2014_x86_64"),
            ("glibc", {}, "manylinux_2_5_x86_64.manylinux1_x86_64"),
            ("musl", {"libc.so": set()}, "musllinux_1_1_x86_64"),
            ("glibc", {"libc.so.6": {"GLIBC_2.2.5"}, "libstdc++.so.6": {"GLIBCXX_3.4"}}, "needs libstdc"),
            ("glibc", {"libc.so.6": {"GLIBC_PRIVATE"}}, "GLIBC_PRIVATE of libc.so.6"),
            ("musl", {"libc.so": {"GLIBC_2.2.5"}}, "symbol versions GLIBC_2.2.5"),
            ("musl", {"libc.so.6": set()}, "needs libc.so.6 besides libc.so"),
        ]
        for libc, needed, expected in cases:
            with self.subTest(libc=libc, needed=needed):
                if expected.startswith(("manylinux", "musllinux")):
                    self.assertEqual(backend.platform_tag(libc, backend.LIBCS[libc], needed), expected)
                else:
                    with self.assertRaisesRegex(backend.BuildError, re.escape(expected)):
                        backend.platform_tag(libc, backend.LIBCS[libc], needed)


class MuslWheelTest(elf_support.ModuleFileChecks, ws.WheelChecks, support.CompiledTestCase):
    """ROUTEINFO_WHEEL_LIBC=musl pip wheel . -w dist; the module file checks run on the wheel's
    module."""

    c_library = elf_support.MUSL_NEEDED

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if "musl" not in WORKSPACE.libcs:
            raise unittest.SkipTest("musl-dev is not installed (apt-get install musl-dev)")
        cls.wheel = WORKSPACE.pip_wheel(ws.ROOT, "musl", cwd=ws.ROOT)
        cls.path = ws.extracted_module(cls.wheel, WORKSPACE.path)

    def test_wheel_is_the_musl_build_stripped(self):
        self.assert_wheel(self.wheel, "musl", WORKSPACE.stripped("musl"), WORKSPACE.path)

    def test_module_needs_no_symbol_versions(self):
        self.assertEqual(ws.elf_needs(self.path), ({"libc.so"}, set()))

    def test_glibc_pip_refuses_it(self):
        proc = WORKSPACE.pip("install", self.wheel, check=False)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("is not a supported wheel on this platform", proc.stderr)
        self.assertEqual([n for n in os.listdir(WORKSPACE.site) if n.startswith("tavro_gcp")], [])


class ModuleLayoutTest(unittest.TestCase):
    """Both modules load as one read-and-execute mapping and one writable one (-z noseparate-code)."""

    def test_two_load_segments(self):
        for libc in WORKSPACE.libcs:
            with self.subTest(libc=libc):
                flags = re.findall(r"^\s+LOAD\s+(?:\S+\s+){5}(.+?)\s+0x[0-9a-f]+$",
                                   ws.readelf("--program-headers", WORKSPACE.built[libc]), re.M)
                self.assertEqual([f.replace(" ", "") for f in flags], ["RE", "RW"])


class MuslComponentTest(unittest.TestCase):
    """`cmake --install --component RouteInfo_musl` of a build without the musl module."""

    def test_fails_with_a_message(self):
        build = os.path.join(WORKSPACE.path, "no-musl")
        ws.run([support.cmake_command(), "-S", ws.ROOT, "-B", build, "-DROUTEINFO_MUSL=OFF", "-DPYTHON=" + sys.executable,
                "-DROUTEINFO_PACKAGE_DIR=" + os.path.join(build, "package"), "-DROUTEINFO_ROBUSTNESS_RUNS=OFF"],
               cwd=WORKSPACE.path)
        prefix = os.path.join(WORKSPACE.path, "musl-prefix")
        proc = ws.run([support.cmake_command(), "--install", build, "--component", "RouteInfo_musl", "--prefix", prefix],
                      cwd=WORKSPACE.path, check=False)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("no musl module", proc.stderr)
        self.assertIn("-DROUTEINFO_MUSL=ON", proc.stderr)
        self.assertFalse(os.path.exists(prefix))


if __name__ == "__main__":
    unittest.main()
