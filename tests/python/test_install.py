"""`cmake --install`: the package in a fresh virtual environment of the running interpreter, used from
outside the project."""

import filecmp
import json
import os
import shutil
import sys
import sysconfig
import tempfile
import textwrap
import unittest

from tests.python import support, wheel_support
from tests.python.support import build_dir

SOURCE_PATH = support.SOURCE_PATH
MODULE_FILE = "RouteInfo" + support.EXT_SUFFIX
ADD = support.METHODS[2]  # add_gke_export_routes
# The package's Python files of cmake/package_files.txt, the marker and the module.
PACKAGE_FILES = support.backend("tree").package_files()
INSTALLED_FILES = sorted(PACKAGE_FILES + ["tavro_gcp/py.typed", "tavro_gcp/res/" + MODULE_FILE])
# The traceback entries of a failing append (the body's line) and of a binding failure (the def's).
ADD_ENTRY = 'File "%s", line %d, in %s%s' % (SOURCE_PATH, ADD.body_line, support.FULL_NAME_PREFIX, ADD.name)
BINDING_ENTRY = 'File "%s", line %d, in %s%s' % (SOURCE_PATH, ADD.line, support.FULL_NAME_PREFIX, ADD.name)


def clean_env():
    """This process's environment without what would point a child at the project. Unlike
    wheel_support.child_env it keeps the interpreter's other settings (PYTHONMALLOC, say), which
    the sanitizer run, where this suite runs too, gives its children."""
    env = dict(os.environ)
    for key in ("PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE", "MYPYPATH"):
        env.pop(key, None)
    env["LC_ALL"] = "C.UTF-8"
    return env


def run(args, cwd, check=True, timeout=120, env_extra=None):
    """wheel_support.run in clean_env(), plus `env_extra`."""
    return wheel_support.run(args, cwd, env=dict(clean_env(), **(env_extra or {})), check=check, timeout=timeout)


def make_venv(path):
    """A new virtual environment of this interpreter; returns (its python, its platlib)."""
    run([sys.executable, "-m", "venv", "--without-pip", path], cwd=os.path.dirname(path))
    python = os.path.join(path, "bin", "python")
    site = run([python, "-I", "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
               cwd=os.path.dirname(path)).stdout.strip()
    return python, site


# The folder of the interpreter's version under lib: a free-threaded build's carries its t
# (lib/python3.13t), sysconfig's abi_thread, from 3.13.
PYTHON_XY = "python%d.%d" % sys.version_info[:2] + (sysconfig.get_config_var("abi_thread") or "")
# Under a prefix, an interpreter's install goes into lib/pythonX.Y/site-packages, a virtual
# environment's interpreter's too; Debian's python, outside a virtual environment, prefers its own
# scheme posix_local, <prefix>/local/lib/pythonX.Y/dist-packages (/usr/local/... for its prefix
# /usr), a folder that its site module puts on sys.path in a virtual environment made from it.
DEBIAN_LAYOUT = getattr(sysconfig, "get_preferred_scheme", lambda key: None)("prefix") == "posix_local"
PREFIX_SITE = (os.path.join("local", "lib", PYTHON_XY, "dist-packages") if DEBIAN_LAYOUT
               else os.path.join("lib", PYTHON_XY, "site-packages"))
VENV_PREFIX_SITE = os.path.join("lib", PYTHON_XY, "site-packages")


def site_folders(python, cwd):
    """The site-packages folders that the interpreter's site module puts on sys.path."""
    code = "import json, site; print(json.dumps(site.getsitepackages()))"
    return json.loads(run([python, "-I", "-c", code], cwd=cwd).stdout)


def installed_files(site):
    found = []
    for folder, dirs, files in os.walk(os.path.join(site, "tavro_gcp")):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        found += [os.path.relpath(os.path.join(folder, name), site) for name in files]
    return sorted(found)


# Run by the environment's interpreter: proves that the installed compiled module
# is the one imported, uses it, and reports what it saw.
USE_INSTALLED = textwrap.dedent("""\
    import importlib.machinery, json, sys, types
    import tavro_gcp.res.RouteInfo as m
    assert isinstance(m.__loader__, importlib.machinery.ExtensionFileLoader), m.__loader__
    assert type(m.RouteInfo.__dict__["add_gke_export_routes"]) is not types.FunctionType
    r = m.RouteInfo()
    routes = r.get_gke_export_routes()
    r.add_gke_export_routes({"name": "a"})
    r.add_gke_export_routes(None)
    assert r.get_gke_export_routes() is routes
    print(json.dumps({"file": m.__file__, "routes": routes, "prefix": sys.prefix, "path": sys.path}))
""")

# Two failures of add_gke_export_routes: in its body (line 10) and in binding (line 9).
FAIL_BODY = textwrap.dedent("""\
    from tavro_gcp.res.RouteInfo import RouteInfo
    r = RouteInfo()
    r.gke_export_routes = ()
    r.add_gke_export_routes(1)
""")
FAIL_BINDING = textwrap.dedent("""\
    from tavro_gcp.res.RouteInfo import RouteInfo
    RouteInfo().add_gke_export_routes()
""")


def formatted_by_traceback_module(code):
    return textwrap.dedent("""\
        import sys, traceback
        try:
        {}
        except Exception:
            sys.stdout.write(traceback.format_exc())
    """).format(textwrap.indent(code, "    "))


class InstallTest(support.CompiledTestCase):
    """Installs the project's build into a new virtual environment with --prefix."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.build = build_dir()
        if not os.path.exists(os.path.join(cls.build, "CMakeCache.txt")):
            raise AssertionError("no configured build folder at %s (set ROUTEINFO_BUILD_DIR)" % cls.build)
        cls.tmp = tempfile.TemporaryDirectory(prefix="routeinfo-install-")
        cls.venv = os.path.join(cls.tmp.name, "venv")
        cls.python, cls.venv_platlib = make_venv(cls.venv)
        # The build is for this interpreter, so the install follows its layout under the prefix.
        cls.site = os.path.join(cls.venv, PREFIX_SITE)
        run([support.cmake_command(), "--install", cls.build, "--prefix", cls.venv], cwd=cls.tmp.name)
        # A folder outside the project and outside the environment.
        cls.outside = os.path.join(cls.tmp.name, "elsewhere")
        os.mkdir(cls.outside)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
        super().tearDownClass()

    def python_c(self, code, cwd, check=True):
        # -I: no PYTHONPATH, no user site, no script folder on sys.path.
        return run([self.python, "-I", "-c", code], cwd=cwd, check=check)

    def test_installs_the_package_into_the_environments_site_packages(self):
        self.assertEqual(self.venv_platlib, os.path.join(self.venv, VENV_PREFIX_SITE))
        if not DEBIAN_LAYOUT:
            self.assertEqual(self.site, self.venv_platlib)
        self.assertIn(self.site, site_folders(self.python, self.outside))
        self.assertEqual(installed_files(self.site), INSTALLED_FILES)
        for rel in PACKAGE_FILES:
            self.assertTrue(filecmp.cmp(os.path.join(support.PROJECT_ROOT, rel),
                                        os.path.join(self.site, rel), shallow=False), rel)
        self.assertTrue(filecmp.cmp(self.module.__file__, os.path.join(self.site, "tavro_gcp", "res", MODULE_FILE),
                                    shallow=False), "the installed module file is not the built one")

    def test_imports_and_works_from_outside_the_project(self):
        report = json.loads(self.python_c(USE_INSTALLED, cwd=self.outside).stdout)
        self.assertEqual(report["file"], os.path.join(self.site, "tavro_gcp", "res", MODULE_FILE))
        self.assertEqual(report["prefix"], self.venv)
        self.assertEqual(report["routes"], [{"name": "a"}, None])
        root = os.path.realpath(support.PROJECT_ROOT)
        self.assertEqual([p for p in report["path"] if p in ("", ".") or os.path.realpath(p).startswith(root)], [])

    def test_tracebacks_show_the_installed_source_line(self):
        # The entries' file name is relative to the folder that holds the
        # package; run from there, both the interpreter's printer and the
        # traceback module read the installed RouteInfo.py.
        cases = [
            (FAIL_BODY, ADD_ENTRY, ADD.body,
             "AttributeError: 'tuple' object has no attribute 'append'"),
            (FAIL_BINDING, BINDING_ENTRY, "def add_gke_export_routes(self, route):", "TypeError: "),
        ]
        for code, entry, source, error in cases:
            for printer in ("interpreter", "traceback module"):
                with self.subTest(entry=entry, printer=printer):
                    if printer == "interpreter":
                        proc = self.python_c(code, cwd=self.site, check=False)
                        self.assertEqual(proc.returncode, 1, proc.stderr)
                        text = proc.stderr
                    else:
                        text = self.python_c(formatted_by_traceback_module(code), cwd=self.site).stdout
                    lines = text.splitlines()
                    self.assertIn("  " + entry, lines, text)
                    at = lines.index("  " + entry)
                    self.assertEqual(lines[at + 1], "    " + source, text)
                    self.assertTrue(lines[-1].startswith(error), text)

    def test_installed_source_is_found_through_sys_path_from_anywhere(self):
        # From any other folder the entry still names the file and line, and
        # linecache (without module globals, as debuggers and IDEs ask)
        # resolves the relative name against sys.path to the installed file.
        code = textwrap.dedent("""\
            import json, linecache
            line = linecache.getline("tavro_gcp/res/RouteInfo.py", 10)
            print(json.dumps([line, linecache.cache["tavro_gcp/res/RouteInfo.py"][3]]))
        """)
        line, fullname = json.loads(self.python_c(code, cwd=self.outside).stdout)
        self.assertEqual(line, "        %s\n" % ADD.body)
        self.assertEqual(fullname, os.path.join(self.site, SOURCE_PATH))
        text = self.python_c(formatted_by_traceback_module(FAIL_BODY), cwd=self.outside).stdout
        self.assertIn("  " + ADD_ENTRY, text.splitlines(), text)

    def test_inspect_reads_the_installed_source(self):
        code = textwrap.dedent("""\
            import inspect, json
            from tavro_gcp.res.RouteInfo import RouteInfo
            code = RouteInfo.add_gke_export_routes.__code__
            print(json.dumps([inspect.getsourcefile(code), inspect.getsource(code)]))
        """)
        path, source = json.loads(self.python_c(code, cwd=self.site).stdout)
        self.assertEqual(path, SOURCE_PATH)
        self.assertEqual(source, support.method_source(ADD))

    def test_type_checker_uses_the_installed_stub(self):
        mypy = shutil.which("mypy")
        if mypy is None:
            self.skipTest("mypy is not installed (Debian package mypy)")
        user = os.path.join(self.outside, "use_routes.py")
        with open(user, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent("""\
                from tavro_gcp.res.RouteInfo import RouteInfo
                r = RouteInfo()
                r.add_gke_export_routes({"name": "a"})
                r.add_gke_export_routes(route=3)
                reveal_type(r.get_gke_export_routes())
                r.add_gke_export_routes()
            """))
        proc = run([mypy, "--python-executable", self.python, "--python-version", "%d.%d" % sys.version_info[:2],
                    "--cache-dir", os.path.join(self.tmp.name, "mypy-cache"), "--no-error-summary",
                    "use_routes.py"], cwd=self.outside, check=False)
        if proc.returncode != 0 and "pyinfo.py" in proc.stderr and "getsearchdirs" in proc.stderr:
            # mypy asks the interpreter for its search folders with a script of its own, which an
            # older mypy than the interpreter cannot run there (Debian's 1.0 under 3.12 and 3.13).
            self.skipTest("the installed mypy cannot read the search folders of CPython %d.%d (its pyinfo.py "
                          "fails there)" % sys.version_info[:2])
        self.assertEqual(proc.stdout.splitlines(), [
            'use_routes.py:5: note: Revealed type is "builtins.list[Any]"',
            'use_routes.py:6: error: Missing positional argument "route" in call to '
            '"add_gke_export_routes" of "RouteInfo"  [call-arg]',
        ], proc.stderr)


class InstallDestinationTest(support.CompiledTestCase):
    """Where `cmake --install` puts the package: --prefix, when given, always decides; the
    site-packages folder under it is the interpreter's, or ROUTEINFO_INSTALL_DIR."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.TemporaryDirectory(prefix="routeinfo-install-dest-")
        cls.venv = os.path.join(cls.tmp.name, "venv")
        cls.python, cls.site = make_venv(cls.venv)
        # A build for the environment's interpreter, configured from scratch.
        cls.build = os.path.join(cls.tmp.name, "build")
        cls.cmake = support.cmake_command()
        cls.configure()
        run([cls.cmake, "--build", cls.build, "--target", "routeinfo"], cwd=cls.tmp.name, timeout=240)

    @classmethod
    def configure(cls, *options, check=True):
        return run([cls.cmake, "-S", support.PROJECT_ROOT, "-B", cls.build, "-DPYTHON=" + cls.python,
                    "-DROUTEINFO_PACKAGE_DIR=" + os.path.join(cls.tmp.name, "pkg")] + list(options),
                   cwd=cls.tmp.name, timeout=240, check=check)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
        super().tearDownClass()

    def test_prefix_decides_and_the_setting_is_relative_to_it(self):
        prefix = os.path.join(self.tmp.name, "prefix")
        cases = [
            # (ROUTEINFO_INSTALL_DIR, cmake --install options, site-packages folder that receives it)
            ("", [], self.site),
            ("", ["--prefix", prefix], os.path.join(prefix, VENV_PREFIX_SITE)),
            ("custom/site", [], os.path.join(self.venv, "custom", "site")),
            ("custom/site", ["--prefix", prefix], os.path.join(prefix, "custom", "site")),
            (".", ["--prefix", prefix], prefix),
        ]
        for setting, options, site in cases:
            with self.subTest(setting=setting, options=options):
                self.configure("-DROUTEINFO_INSTALL_DIR=" + setting)
                run([self.cmake, "--install", self.build] + options, cwd=self.tmp.name)
                self.assertEqual(installed_files(site), INSTALLED_FILES)
                # No user site; the working folder holds no package.
                report = json.loads(run([self.python, "-s", "-c", USE_INSTALLED], cwd=self.tmp.name,
                                        env_extra={"PYTHONPATH": site}).stdout)
                self.assertEqual(report["file"], os.path.join(site, "tavro_gcp", "res", MODULE_FILE))
                # Nothing went anywhere else: the prefix and the environment hold this install only.
                shutil.rmtree(os.path.join(site, "tavro_gcp"))
                for top in (prefix, self.venv):
                    self.assertEqual([f for f in walk_files(top) if "tavro_gcp" in f], [], top)

    def test_an_active_virtual_environment_is_the_primary_and_the_install_goes_there(self):
        # As after `. <venv>/bin/activate`: no PYTHON, VIRTUAL_ENV set, its bin first on PATH.
        build = os.path.join(self.tmp.name, "build-activated")
        env = {"VIRTUAL_ENV": self.venv, "PATH": os.path.join(self.venv, "bin") + os.pathsep + os.environ["PATH"]}
        proc = run([self.cmake, "-S", support.PROJECT_ROOT, "-B", build,
                    "-DROUTEINFO_PACKAGE_DIR=" + os.path.join(self.tmp.name, "pkg-activated")],
                   cwd=self.tmp.name, timeout=240, env_extra=env)
        summary = [line for line in proc.stdout.splitlines() if line.startswith("-- RouteInfo: ")]
        self.assertEqual(len(summary), 1, proc.stdout)
        self.assertIn("CPython %d.%d.%d at %s (the active virtual environment's)"
                      % (sys.version_info[:3] + (self.python,)), summary[0])
        self.assertIn("cmake --install writes to %s" % os.path.join(self.site, "tavro_gcp"), summary[0])

    def test_an_absolute_setting_stops_the_configure(self):
        target = os.path.join(self.tmp.name, "absolute", "site-packages")
        try:
            proc = self.configure("-DROUTEINFO_INSTALL_DIR=" + target, check=False)
        finally:
            self.configure("-DROUTEINFO_INSTALL_DIR=")
        self.assertNotEqual(proc.returncode, 0)
        message = " ".join(proc.stderr.split())  # CMake wraps its messages
        self.assertIn("ROUTEINFO_INSTALL_DIR=%s is absolute" % target, message)
        self.assertIn("relative to the install prefix", message)


def walk_files(top):
    return [os.path.join(folder, name) for folder, _, names in os.walk(top) for name in names]


if __name__ == "__main__":
    unittest.main()
