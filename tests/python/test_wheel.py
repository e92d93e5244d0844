"""Wheels with pip, offline: built from the project folder for glibc and for musl, installed into
a fresh virtual environment, used from elsewhere, shown and uninstalled."""

import concurrent.futures
import hashlib
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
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
        self.assertIn("License: Apache-2.0\n", show)
        self.assertIn("Author: The tavro_gcp developers\n", show)
        self.assertIn("Location: %s\n" % WORKSPACE.site, show)
        module, routes = json.loads(WORKSPACE.venv_python(USE_INSTALLED).stdout)
        self.assertEqual(module, os.path.join(WORKSPACE.site, ws.MODULE))
        self.assertEqual(routes, [{"name": "a"}])
        # The switch: the installed Python class instead.
        which = WORKSPACE.venv_python(support.WHICH_MODULE, env={support.NO_EXTENSIONS: "1"}).stdout
        self.assertEqual(json.loads(which), [os.path.join(WORKSPACE.site, support.SOURCE_PATH), "SourceFileLoader"])

        WORKSPACE.pip("uninstall", "-y", "tavro_gcp")
        left = [name for name in os.listdir(WORKSPACE.site) if name.startswith("tavro_gcp")]
        self.assertEqual(left, [])
        self.assertEqual(WORKSPACE.pip("show", "tavro_gcp", check=False).returncode, 1)
        self.assertNotEqual(WORKSPACE.venv_python("import tavro_gcp", check=False).returncode, 0)

    def test_prepared_metadata_is_the_wheels(self):
        out = os.path.join(WORKSPACE.path, "prepared")
        dist_info = ws.load_backend().prepare_metadata_for_build_wheel(out)
        with open(os.path.join(out, dist_info, "METADATA"), "rb") as handle:
            self.assertEqual(handle.read(), ws.members(self.wheel)[dist_info + "/METADATA"])

    def test_platform_tag_follows_the_modules_needs(self):
        elf_tags, libcs = ws.backend("elf_tags"), ws.backend("libc").LIBCS
        error = ws.backend("errors").BuildError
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
                    self.assertEqual(elf_tags.platform_tag(libcs[libc], needed, "x86_64"), expected)
                else:
                    with self.assertRaisesRegex(error, re.escape(expected)):
                        elf_tags.platform_tag(libcs[libc], needed, "x86_64")


class RefusalTest(unittest.TestCase):
    """Every hook refuses a setting it cannot honour before it builds anything, with one line."""

    def test_hooks_refuse_in_one_line(self):
        backend = ws.load_backend()
        foreign = os.path.join(WORKSPACE.path, "foreign-build")
        os.makedirs(foreign, exist_ok=True)
        with open(os.path.join(foreign, "CMakeCache.txt"), "w", encoding="utf-8") as cache:
            cache.write("CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere/project\n")
        unknown = "unknown C library %s (config setting libc or ROUTEINFO_WHEEL_LIBC): choose one of glibc, musl"
        # A musl editable install is refused as editable under every version, before the musl
        # wheel's versions are checked.
        editable_musl = "an editable install runs the module of this interpreter's build, not the musl one: unset " \
            "ROUTEINFO_WHEEL_LIBC"
        cases = [
            # (hook, config settings, environment, the message)
            ("prepare_metadata_for_build_wheel", {"libc": "uclibc"}, {}, unknown % "'uclibc'"),
            ("build_wheel", None, {ws.LIBC_SETTING: "musl "}, unknown % "'musl '"),
            ("build_wheel", {"libc": ["musl"]}, {}, unknown % "['musl']"),
            ("prepare_metadata_for_build_editable", None, {ws.LIBC_SETTING: "bogus"}, unknown % "'bogus'"),
            ("prepare_metadata_for_build_editable", None, {ws.LIBC_SETTING: "musl"}, editable_musl),
            ("build_editable", {"libc": "musl"}, {}, editable_musl),
            ("build_editable", {"build-dir": foreign}, {}, "%s is a build folder of /elsewhere/project, not of %s: "
             "choose another with ROUTEINFO_EDITABLE_BUILD_DIR" % (foreign, ws.ROOT)),
            ("build_wheel", None, {"SOURCE_DATE_EPOCH": "1e9"}, "SOURCE_DATE_EPOCH='1e9': the wheel needs a whole "
             "number of seconds from 315532800 to 4354819199 (1980-01-01 to 2107-12-31, the dates a zip archive holds)"),
        ]
        out = os.path.join(WORKSPACE.path, "refused")
        for hook, settings, env, message in cases:
            with self.subTest(hook=hook, settings=settings, env=env), mock.patch.dict(os.environ, env):
                with self.assertRaises(SystemExit) as caught:
                    getattr(backend, hook)(out, settings)
                self.assertEqual(caught.exception.code, "error: " + message)
        self.assertFalse(os.path.exists(out))

    def test_the_backend_builds_for_cpython_3_7_to_3_13_only(self):
        # Its own check, for a frontend that skips requires-python.
        interpreter, error = ws.backend("interpreter"), ws.backend("errors").BuildError
        for implementation, version, refused in (("cpython", (3, 6), True), ("cpython", (3, 7), False),
                                                 ("cpython", (3, 13), False), ("cpython", (3, 14), True),
                                                 ("pypy", (3, 10), True)):
            with self.subTest(implementation=implementation, version=version):
                if not refused:
                    interpreter.check_interpreter(implementation, version, "/x/python")
                    continue
                with self.assertRaises(error) as caught:
                    interpreter.check_interpreter(implementation, version, "/x/python")
                self.assertEqual(str(caught.exception), "the module is built for CPython 3.7 to 3.13, and this is "
                                 "%s %d.%d (/x/python)" % ((implementation,) + version))

    def test_a_musl_wheel_is_for_the_musl_versions_with_the_lock_only(self):
        libc, error = ws.backend("libc"), ws.backend("errors").BuildError
        for version, free_threaded, refused_as in (((3, 7), False, None), ((3, 13), False, None),
                                                   ((3, 12), False, "3.12"), ((3, 13), True, "3.13t (free-threaded)")):
            with self.subTest(version=version, free_threaded=free_threaded):
                if refused_as is None:
                    self.assertEqual(libc.choose_libc({"libc": "musl"}, version, "glibc", free_threaded).name, "musl")
                    continue
                with self.assertRaises(error) as caught:
                    libc.choose_libc({"libc": "musl"}, version, "glibc", free_threaded)
                self.assertEqual(str(caught.exception), "the musl wheel is built for CPython 3.7 and 3.13 only, and "
                                 "this is %s: build the glibc wheel (config setting libc or ROUTEINFO_WHEEL_LIBC)"
                                 % refused_as)
                # The glibc wheel of the same interpreter is built.
                self.assertEqual(libc.choose_libc({}, version, "glibc", free_threaded).name, "glibc")

    def test_pip_shows_the_refusal_not_a_traceback(self):
        out = os.path.join(WORKSPACE.path, "refused-by-pip")
        for command in (["wheel", ".", "-w", out], ["install", "."], ["install", "-e", "."]):
            with self.subTest(command=command):
                proc = WORKSPACE.pip(*command, cwd=ws.ROOT, env=ws.child_env({ws.LIBC_SETTING: "bogus"}), check=False)
                output = proc.stdout + proc.stderr
                self.assertNotEqual(proc.returncode, 0)
                self.assertEqual(output.count("error: unknown C library 'bogus'"), 1, output)
                self.assertNotIn("Traceback", output)
        self.assertEqual(os.listdir(out) if os.path.exists(out) else [], [])

    def test_another_interpreter_is_refused_before_the_build(self):
        # pip decides from the metadata, before any build: a project that leaves out this
        # interpreter's version is refused in one line, with neither CMake nor the backend's own
        # check run.
        project = os.path.join(WORKSPACE.path, "narrower")
        shutil.copytree(ws.BACKEND, os.path.join(project, "backend", "routeinfo_build"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        with open(os.path.join(ws.ROOT, "pyproject.toml"), encoding="utf-8") as handle:
            text = handle.read().replace('requires-python = ">=3.7,', 'requires-python = ">=%d.%d,'
                                         % (sys.version_info[0], sys.version_info[1] + 1))
        for name, data in (("pyproject.toml", text), ("README.md", ws.front_page())):
            with open(os.path.join(project, name), "w", encoding="utf-8") as handle:
                handle.write(data)
        proc = WORKSPACE.pip("install", ".", cwd=project, check=False)
        output = proc.stdout + proc.stderr
        self.assertNotEqual(proc.returncode, 0)
        self.assertRegex(output, r"(?m)^ERROR: Package 'tavro-gcp' requires a different Python: %s not in "
                                 r"'<3\.14,>=%d\.%d'$" % (re.escape(platform.python_version()), sys.version_info[0],
                                                          sys.version_info[1] + 1))
        self.assertNotIn("Building wheel", output)
        self.assertNotIn("CMake", output)
        self.assertNotIn("Traceback", output)

    def test_the_projects_range_is_every_version_the_module_builds_for(self):
        # As pip reads requires-python: with its own specifier sets.
        out = os.path.join(WORKSPACE.path, "range")
        dist_info = ws.load_backend().prepare_metadata_for_build_wheel(out)
        with open(os.path.join(out, dist_info, "METADATA"), "rb") as handle:
            requires = dict(ws.parse_metadata(handle.read())[0])["Requires-Python"]
        cases = [("3.6.15", False), ("3.7.0", True), ("3.10.13", True), ("3.13.0", True), ("3.14.0", False)]
        code = ("import json, sys; from pip._vendor.packaging.specifiers import SpecifierSet; "
                "print(json.dumps([SpecifierSet(sys.argv[1]).contains(v) for v in sys.argv[2:]]))")
        proc = ws.run([WORKSPACE.python, "-I", "-c", code, requires] + [v for v, _ in cases], cwd=WORKSPACE.outside)
        self.assertEqual(list(zip([v for v, _ in cases], json.loads(proc.stdout))), cases)


# Run by an environment's interpreter from a folder outside the project: where the module
# and the source of the installed package come from, and the module file's digest.
WHERE_FROM = """\
import hashlib, importlib.machinery, json
import tavro_gcp.res.RouteInfo as m
assert isinstance(m.__loader__, importlib.machinery.ExtensionFileLoader), m.__loader__
r = m.RouteInfo()
r.add_gke_export_routes({"name": "a"})
assert r.get_gke_export_routes() == [{"name": "a"}]
import tavro_gcp.res
with open(m.__file__, "rb") as handle:
    print(json.dumps([m.__file__, tavro_gcp.res.__file__, hashlib.sha256(handle.read()).hexdigest()]))
"""


class BaseInterpreterTest(unittest.TestCase):
    """The interpreter that an editable install's new build folder is configured with."""

    def test_an_environments_build_folder_takes_the_interpreter_it_was_made_from(self):
        interpreter = ws.backend("interpreter")
        base = os.path.join(WORKSPACE.path, "base")
        os.makedirs(os.path.join(base, "bin"), exist_ok=True)
        # A prefix with both builds of 3.13, as a distribution installs them.
        for name in ("python3.13", "python3.13t"):
            with open(os.path.join(base, "bin", name), "w") as handle:
                handle.write("#!/bin/sh\n")
            os.chmod(os.path.join(base, "bin", name), 0o755)
        for prefix, version, threaded, expected in (
                ("/venv", (3, 13), False, os.path.join(base, "bin", "python3.13")),
                ("/venv", (3, 13), True, os.path.join(base, "bin", "python3.13t")),
                ("/venv", (3, 12), False, "/venv/bin/python"),  # none in the base prefix
                (base, (3, 13), True, "/venv/bin/python")):     # not an environment
            with self.subTest(prefix=prefix, version=version, threaded=threaded):
                self.assertEqual(interpreter.base_interpreter(prefix, base, "/venv/bin/python", version, threaded),
                                 expected)


class EditableInstallTest(support.CompiledTestCase):
    """`pip install -e .` with a build folder of the project: the environment imports the package
    from where that build places the module, and picks up what a later `cmake --build` places."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.TemporaryDirectory(prefix="routeinfo-editable-")
        cls.build = os.path.join(cls.tmp.name, "build")
        cls.package = os.path.join(cls.tmp.name, "package")
        # A package folder of its own, so that the project tree keeps the module of this test run.
        cls.cmake(["-S", ws.ROOT, "-B", cls.build, "-DPYTHON=" + sys.executable, "-DROUTEINFO_PACKAGE_DIR=" + cls.package,
                   "-DROUTEINFO_ROBUSTNESS_RUNS=OFF"])
        cls.venv = os.path.join(cls.tmp.name, "venv")
        ws.run([sys.executable, "-m", "venv", cls.venv], cwd=cls.tmp.name)
        cls.python = os.path.join(cls.venv, "bin", "python")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
        super().tearDownClass()

    @classmethod
    def cmake(cls, args):
        return ws.run([support.cmake_command()] + args, cwd=cls.tmp.name)

    def pip(self, *args, env=None, check=True):
        return ws.run([self.python, "-m", "pip", "--disable-pip-version-check"] + list(args), cwd=ws.ROOT,
                      env=ws.child_env(env), check=check)

    def where_from(self):
        return json.loads(ws.run([self.python, "-I", "-c", WHERE_FROM], cwd=self.tmp.name).stdout)

    def built_digest(self):
        with open(os.path.join(self.build, "module", os.path.basename(ws.MODULE)), "rb") as handle:
            return hashlib.sha256(handle.read()).hexdigest()

    def test_install_imports_the_tree_and_follows_rebuilds(self):
        self.pip("install", "--no-index", "--no-cache-dir", "-e", ".",
                 env={"ROUTEINFO_EDITABLE_BUILD_DIR": self.build})
        placed = os.path.join(self.package, ws.MODULE)
        module, res, digest = self.where_from()
        self.assertEqual(module, placed)
        self.assertEqual(res, os.path.join(self.package, "tavro_gcp", "res", "__init__.py"))
        self.assertEqual(digest, self.built_digest())
        self.assertIn("Version: %s\n" % ws.project_version(), self.pip("show", "tavro_gcp").stdout)
        # The switch: the tree's Python class instead.
        which = ws.run([self.python, "-I", "-c", support.WHICH_MODULE], cwd=self.tmp.name,
                       env=ws.child_env({support.NO_EXTENSIONS: "1"})).stdout
        self.assertEqual(json.loads(which), [os.path.join(self.package, support.SOURCE_PATH), "SourceFileLoader"])

        # Another build type of the same folder: cmake --build places a different module, imported next.
        self.cmake(["-S", ws.ROOT, "-B", self.build, "-DCMAKE_BUILD_TYPE=Debug"])
        self.cmake(["--build", self.build, "--target", "routeinfo_place"])
        module, _, rebuilt = self.where_from()
        self.assertEqual(module, placed)
        self.assertNotEqual(rebuilt, digest)
        self.assertEqual(rebuilt, self.built_digest())

        self.pip("uninstall", "-y", "tavro_gcp")
        site = ws.run([self.python, "-I", "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
                      cwd=self.tmp.name).stdout.strip()
        self.assertEqual([n for n in os.listdir(site) if "tavro_gcp" in n], [])
        self.assertNotEqual(ws.run([self.python, "-I", "-c", "import tavro_gcp"], cwd=self.tmp.name,
                                   check=False).returncode, 0)
        self.assertTrue(os.path.isfile(placed), "uninstalling removed the build's module")


class MuslWheelTest(elf_support.ModuleFileChecks, ws.WheelChecks, support.CompiledTestCase):
    """ROUTEINFO_WHEEL_LIBC=musl pip wheel . -w dist; the module file checks run on the wheel's
    module."""

    c_library = elf_support.MUSL_NEEDED

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if elf_support.multiarch_headers():
            raise unittest.SkipTest(elf_support.MULTIARCH_REASON)
        if "musl" not in WORKSPACE.libcs:
            raise unittest.SkipTest("musl-dev is not installed (Debian package musl-dev)")
        if ws.musl_wheel_skip_reason() is not None:
            raise unittest.SkipTest(ws.musl_wheel_skip_reason())
        cls.wheel = WORKSPACE.pip_wheel(ws.ROOT, "musl", cwd=ws.ROOT)
        cls.path = ws.extracted_module(cls.wheel, WORKSPACE.path, ws.MUSL_MODULE)

    def test_wheel_is_the_musl_build_stripped(self):
        self.assert_wheel(self.wheel, "musl", WORKSPACE.stripped("musl"), WORKSPACE.path)

    def test_module_needs_no_symbol_versions(self):
        self.assertEqual(ws.elf_needs(self.path), ({"libc.so"}, set()))

    def test_glibc_pip_refuses_it(self):
        proc = WORKSPACE.pip("install", self.wheel, check=False)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("is not a supported wheel on this platform", proc.stderr)
        self.assertEqual([n for n in os.listdir(WORKSPACE.site) if n.startswith("tavro_gcp")], [])


# Run by a version's environment from a folder outside the project: the module's file, a call,
# and the version.
USE_VERSION = """\
import importlib.machinery, json, sys
import tavro_gcp.res.RouteInfo as m
assert isinstance(m.__loader__, importlib.machinery.ExtensionFileLoader), m.__loader__
r = m.RouteInfo()
r.add_gke_export_routes({"name": "a"})
try:
    import importlib.metadata
    installed = importlib.metadata.version("tavro_gcp")
except ImportError:  # 3.7 has no importlib.metadata
    installed = None
print(json.dumps([m.__file__, r.get_gke_export_routes(), "%d.%d" % sys.version_info[:2], installed]))
"""


def try_version(version, python, sdist, scratch):
    """What each version's own pip makes of the project, in a virtual environment of `python`:
    {step: result}, or {"failed": message} at the first step that failed."""
    folder = os.path.join(scratch, "%d.%d" % version)
    venv = os.path.join(folder, "venv")
    venv_python = os.path.join(venv, "bin", "python")
    outside = os.path.join(folder, "elsewhere")
    results = {}

    def pip(*args, env=None, check=True):
        offline = ["--no-index", "--no-cache-dir"] if args[0] in ("install", "wheel") else []
        return ws.run([venv_python, "-m", "pip", "--disable-pip-version-check", args[0]] + offline + list(args[1:]),
                      cwd=ws.ROOT, env=ws.child_env(env), check=check, timeout=400)

    def wheel(source, name):
        out = os.path.join(folder, name)
        pip("wheel", source, "-w", out)
        (built,) = os.listdir(out)
        return os.path.join(out, built)

    def use():
        return json.loads(ws.run([venv_python, "-I", "-c", USE_VERSION], cwd=outside).stdout)

    try:
        os.makedirs(outside)
        ws.run([python, "-m", "venv", venv], cwd=folder)
        results["ext_suffix"], free_threaded = ws.run(
            [venv_python, "-I", "-c", "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX')); "
             "print(bool(sysconfig.get_config_var('Py_GIL_DISABLED')))"], cwd=outside).stdout.split()
        results["free_threaded"] = free_threaded == "True"
        results["wheel"] = wheel(ws.ROOT, "from-tree")
        results["sdist wheel"] = wheel(sdist, "from-sdist")
        pip("install", ".")
        results["installed"] = use()
        pip("uninstall", "-y", "tavro_gcp")
        # The editable build folder is configured first with a package folder of its own: left to
        # itself it would place this version's module into the project's tree.
        editable_build = os.path.join(folder, "editable-build")
        ws.run([support.cmake_command(), "-S", ws.ROOT, "-B", editable_build, "-DPYTHON=" + python,
                "-DROUTEINFO_PACKAGE_DIR=" + os.path.join(folder, "editable-package")], cwd=folder, timeout=400)
        pip("install", "-e", ".", env={"ROUTEINFO_EDITABLE_BUILD_DIR": editable_build})
        results["editable"] = use()
        pip("uninstall", "-y", "tavro_gcp")
        musl = pip("wheel", ".", "-w", os.path.join(folder, "musl"), env={ws.LIBC_SETTING: "musl"}, check=False)
        results["musl"] = (musl.returncode, musl.stdout + musl.stderr)
        if musl.returncode == 0:
            results["musl wheels"] = os.listdir(os.path.join(folder, "musl"))
            results["musl members"] = sorted(ws.members(os.path.join(folder, "musl", results["musl wheels"][0])))
    except (AssertionError, OSError, subprocess.SubprocessError) as error:
        results["failed"] = str(error)
    return results


def shared_editable(version, primary, scratch):
    """(where the module comes from, the build folder) for `pip install -e .` of the environment
    that try_version made for `version`, in a build folder whose primary is `primary`."""
    build = os.path.join(scratch, "shared-build")
    ws.run([support.cmake_command(), "-S", ws.ROOT, "-B", build, "-DPYTHON=" + primary,
            "-DROUTEINFO_PACKAGE_DIR=" + os.path.join(scratch, "shared-package")], cwd=scratch, timeout=400)
    venv_python = os.path.join(scratch, "%d.%d" % version, "venv", "bin", "python")
    pip = [venv_python, "-m", "pip", "--disable-pip-version-check"]
    ws.run(pip + ["install", "--no-index", "--no-cache-dir", "-e", "."], cwd=ws.ROOT,
           env=ws.child_env({"ROUTEINFO_EDITABLE_BUILD_DIR": build}), timeout=400)
    try:
        return json.loads(ws.run([venv_python, "-I", "-c", USE_VERSION], cwd=scratch).stdout), build
    finally:
        ws.run(pip + ["uninstall", "-y", "tavro_gcp"], cwd=scratch)


class VersionWheelTest(support.CompiledTestCase):
    """Each CPython 3.7 to 3.13 that the build found, with its own pip in an environment of its
    own: `pip wheel .`, `pip wheel` of the sdist, `pip install .` and `pip install -e .` give and
    install that version's wheel; a musl wheel is refused but for 3.7."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.TemporaryDirectory(prefix="routeinfo-versions-")
        ws.run([sys.executable, ws.BACKEND, "sdist", os.path.join(cls.tmp.name, "sdist")], cwd=ws.ROOT)
        (name,) = os.listdir(os.path.join(cls.tmp.name, "sdist"))
        sdist = os.path.join(cls.tmp.name, "sdist", name)
        installed = {version: ws.installed_python(version) for version in ws.VERSION_TAGS}
        # The versions side by side: each step is a child process that waits on its own build.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futures = {version: pool.submit(try_version, version, python, sdist, cls.tmp.name)
                       for version, python in installed.items() if python is not None}
        cls.results = {version: future.result() for version, future in futures.items()}
        # One build folder for several versions, its primary 3.7: an environment of another version
        # imports that version's package folder of it.
        # Its configure searches by itself, which finds python3.X by name: never a free-threaded one.
        others = [v for v in cls.results if v != (3, 7) and "failed" not in cls.results[v]
                  and not cls.results[v]["free_threaded"]]
        cls.shared = None
        if installed.get((3, 7)) and others:
            cls.shared = (others[-1], shared_editable(others[-1], installed[(3, 7)], cls.tmp.name))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
        super().tearDownClass()

    def results_of(self, version):
        """What the version's pip made (see try_version); skips the version when it is not installed."""
        if version not in self.results:
            self.skipTest("CPython %d.%d is not installed (the build found none): its wheel is untested" % version)
        self.assertIsNone(self.results[version].get("failed"))
        return self.results[version]

    def test_each_versions_wheel_has_its_tags_and_its_module(self):
        for version in ws.VERSION_TAGS:
            with self.subTest(version="%d.%d" % version):
                self.check_wheel(version, self.results_of(version))

    def check_wheel(self, version, results):
        wheel = results["wheel"]
        module = "tavro_gcp/res/RouteInfo" + results["ext_suffix"]
        files = ws.members(wheel)
        dist_info = "tavro_gcp-%s.dist-info" % ws.project_version()
        self.assertEqual(sorted(files), sorted(ws.SOURCE_FILES + ["tavro_gcp/py.typed", module] +
                                               [dist_info + "/" + n for n in ws.DIST_INFO_FILES]))
        self.assertEqual(files[dist_info + "/" + ws.LICENSE_TEXT_NAME], ws.license_text())
        platforms = ws.expected_platform(ws.extracted_module(wheel, self.tmp.name, module), "glibc")
        self.assertNotEqual(platforms, [])
        tags = ws.version_tags(version, results["free_threaded"])
        self.assertEqual(os.path.basename(wheel), "tavro_gcp-%s-%s-%s.whl"
                         % (ws.project_version(), tags, ".".join(platforms)))
        self.assertEqual(re.findall(r"^Tag: (\S+)$", files[dist_info + "/WHEEL"].decode(), re.M),
                         ["%s-%s" % (tags, p) for p in platforms])
        self.assertEqual(os.path.basename(results["sdist wheel"]), os.path.basename(wheel))

    def test_each_version_installs_and_runs_its_module(self):
        for version in ws.VERSION_TAGS:
            with self.subTest(version="%d.%d" % version):
                self.check_installs(version, self.results_of(version))

    def check_installs(self, version, results):
        for how in ("installed", "editable"):
            module, routes, running, installed = results[how]
            self.assertEqual((routes, running), ([{"name": "a"}], "%d.%d" % version), how)
            # importlib.metadata, from 3.8, reads the version that the install recorded.
            self.assertEqual(installed, ws.project_version() if version >= (3, 8) else None, how)
            self.assertTrue(module.endswith("/tavro_gcp/res/RouteInfo" + results["ext_suffix"]), module)
        self.assertIn("/site-packages/", results["installed"][0])
        self.assertNotIn("/site-packages/", results["editable"][0])

    def test_an_editable_install_of_another_version_than_the_build_folders_primary(self):
        if self.shared is None:
            self.skipTest("needs CPython 3.7 and another version installed")
        version, ((module, routes, running, _), build) = self.shared
        self.assertEqual((routes, running), ([{"name": "a"}], "%d.%d" % version))
        self.assertEqual(module, os.path.join(build, "versions", "%d.%d" % version, "package", "tavro_gcp", "res",
                                              "RouteInfo" + self.results[version]["ext_suffix"]))

    def test_musl_wheel_is_refused_but_for_3_7_and_3_13(self):
        for version in ws.VERSION_TAGS:
            if version != (3, 7):
                with self.subTest(version="%d.%d" % version):
                    self.check_musl_wheel(version, self.results_of(version))

    def check_musl_wheel(self, version, results):
        status, output = results["musl"]
        reason = ws.musl_wheel_skip_reason(version, results["free_threaded"])
        if reason is None:
            # A musl-built 3.13 looks for the musl triplet's name.
            self.assertEqual(status, 0, output)
            (wheel,) = results["musl wheels"]
            self.assertRegex(wheel, r"-cp313-cp313-musllinux_1_1_x86_64\.whl$")
            self.assertIn("tavro_gcp/res/RouteInfo.cpython-313-x86_64-linux-musl.so", results["musl members"])
            return
        self.assertNotEqual(status, 0)
        # A free-threaded 3.13's too, as 3.13t.
        line = "error: %s: build the glibc wheel (config setting libc or ROUTEINFO_WHEEL_LIBC)" % reason
        self.assertEqual(output.count(line), 1, output)
        self.assertNotIn("Traceback", output)
        self.assertNotIn("CMake", output)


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
