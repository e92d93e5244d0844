"""The sdist: the project tree but what a build, an interpreter or version control leaves in it;
wheels built from it in another folder that hold the same module as the project's own build; the
README's set-up commands in the unpacked sdist. And what the backend makes of its inputs:
[project] values and the metadata they give, SOURCE_DATE_EPOCH and the files of the tree, each
hostile input refused in one line (pyproject.toml as TOML: test_backend_toml)."""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
from unittest import mock

from tests.python import support
from tests.python import wheel_support as ws

# Names that only a build or an interpreter makes.
BUILD_PRODUCTS = (".so", ".o", ".pyc", "CMakeCache.txt")


def git_files(*options):
    """The files `git ls-files <options>` names under the project root, or None outside a checkout."""
    try:
        proc = subprocess.run(["git", "ls-files", "-z"] + list(options), cwd=ws.ROOT, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return {name for name in proc.stdout.decode().split("\0") if name}


class SdistTest(ws.WheelChecks, support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.workspace = ws.Workspace("routeinfo-sdist-")
        out = os.path.join(cls.workspace.path, "dist")
        # The documented command, from the project root.
        ws.run([cls.workspace.python, ws.BACKEND, "sdist", out], cwd=ws.ROOT)
        (name,) = os.listdir(out)
        cls.sdist = os.path.join(out, name)
        with tarfile.open(cls.sdist) as archive:
            cls.kinds = {m.name: m.type for m in archive.getmembers()}
            cls.members = {m.name: archive.extractfile(m).read() for m in archive.getmembers() if m.isfile()}
        cls.top = "tavro_gcp-%s/" % ws.project_version()

    @classmethod
    def tearDownClass(cls):
        cls.workspace.cleanup()
        super().tearDownClass()

    def test_holds_the_project_tree_and_nothing_built(self):
        version = ws.project_version()
        self.assertEqual(os.path.basename(self.sdist), "tavro_gcp-%s.tar.gz" % version)
        self.assertEqual([n for n in self.members if not n.startswith(self.top)], [])
        self.assertEqual({kind for kind in self.kinds.values()}, {tarfile.REGTYPE})
        names = {n[len(self.top):] for n in self.members}
        self.assertEqual([n for n in names if n.endswith(BUILD_PRODUCTS) or "__pycache__" in n], [])
        tracked = git_files()
        if tracked is None:
            self.skipTest("not a git checkout: the tracked sources are unknown")
        # Every tracked file, as it is in the tree (a checkout and an unpacked sdist test the same),
        # and beyond them only files that git would track too: nothing it ignores.
        tracked = {n for n in tracked if os.path.isfile(os.path.join(ws.ROOT, n))}
        self.assertEqual(sorted(tracked - names), [])
        self.assertEqual(sorted(names - tracked - git_files("--others", "--exclude-standard") - {"PKG-INFO"}), [])
        for name in tracked:
            with open(os.path.join(ws.ROOT, name), "rb") as handle:
                self.assertEqual(self.members[self.top + name], handle.read(), name)

    def test_pkg_info_describes_it_with_the_front_page(self):
        self.assert_project_metadata(self.members[self.top + "PKG-INFO"])
        self.assertEqual(self.members[self.top + "LICENSE"], ws.license_text())

    def test_wheels_from_it_hold_the_built_module(self):
        elsewhere = self.workspace.outside
        for libc in self.workspace.libcs:
            with self.subTest(libc=libc):
                if libc == "musl" and ws.musl_wheel_skip_reason() is not None:
                    self.skipTest(ws.musl_wheel_skip_reason())
                wheel = self.workspace.pip_wheel(self.sdist, libc, cwd=elsewhere)
                self.assert_wheel(wheel, libc, self.workspace.stripped(libc), self.workspace.path)

    def test_unpacked_it_passes_the_readme_set_up_commands(self):
        # The README's two commands in the unpacked sdist, the tests of the second but the slow
        # ones: the packaging suites would nest this one, and the sanitizer run builds the module
        # once more. What an unpacked sdist can lack is a file of the checkout, which the test
        # above compares; these show the commands pass with what it holds.
        unpacked = os.path.join(self.workspace.path, "unpacked")
        with tarfile.open(self.sdist) as archive:
            archive.extractall(unpacked)
        root = os.path.join(unpacked, self.top)
        cmake = support.cmake_command()
        ctest = os.path.join(os.path.dirname(cmake), "ctest")
        ws.run([cmake, "-S", ".", "-B", "build", "-DPYTHON=" + sys.executable], cwd=root)
        ws.run([cmake, "--build", "build", "--target", "demo"], cwd=root)
        ws.run([cmake, "--build", "build", "-j4"], cwd=root, timeout=600)
        proc = ws.run([ctest if os.path.exists(ctest) else "ctest", "--test-dir", "build", "--output-on-failure",
                       "-j4", "-LE", "slow"], cwd=root, check=False, timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertRegex(proc.stdout, r"100% tests passed, 0 tests failed out of [1-9]")
        # Among them those that failed in an sdist of the module's sources alone.
        for name in ("build.format", "python.test_bench_quick", "robustness.valgrind.%d.%d" % sys.version_info[:2]):
            self.assertIn(" " + name + " ", proc.stdout)


# ---------------------------------------------------------------------------
# The backend's inputs, each through its command line in a small project of its own.

README = "# demo\n\nThe front page.\n"
PROJECT = {
    "name": '"demo"',
    "version": '"1.0"',
    "description": '"Routes, one line"',
    "readme": '"README.md"',
    "requires-python": '">=3.7,<3.8"',
}
OUTSIDE = "/etc/hostname"


def pyproject(**fields):
    """pyproject.toml of PROJECT with `fields` changed (raw TOML values; None drops the key)."""
    values = dict(PROJECT, **{key.replace("_", "-"): value for key, value in fields.items()})
    body = "".join("%s = %s\n" % (key, value) for key, value in values.items() if value is not None)
    return '[build-system]\nrequires = []\nbuild-backend = "routeinfo_build.hooks"\nbackend-path = ["backend"]\n\n' \
           "[project]\n" + body


def in_tree(make):
    """A change to the tree: `make(path)` of a name in it, after its folder exists."""
    def change(name):
        def apply(root):
            path = os.path.join(root.encode(), name if isinstance(name, bytes) else name.encode())
            os.makedirs(os.path.dirname(path), exist_ok=True)
            make(path)
        return apply
    return change


def symlink(target, link):
    return in_tree(lambda path: os.symlink(target, path))(link)


def fifo(name):
    return in_tree(os.mkfifo)(name)


def write(name, data):
    def make(path):
        with open(path, "wb") as handle:
            handle.write(data)
    return in_tree(make)(name)


# (what, pyproject.toml, changes to the tree, environment, command, what the one line says)
REFUSED = [
    ("a line break in a value", pyproject(description=r'"routes\nRequires-Dist: evil-package"'), [], {},
     "sdist", r"pyproject\.toml:9: \[project\] description must be one line"),
    ("a line separator in a value", pyproject(description=r'"routes\u2028Requires-Dist: evil"'), [], {},
     "metadata", r"pyproject\.toml:9: \[project\] description must be one line"),
    ("a multi-line value", pyproject(version='"""1.0\nRequires-Dist: evil"""'), [], {},
     "metadata", r"pyproject\.toml:8: \[project\] version must be one line"),
    ("a readme outside the project", pyproject(readme='"../../../../etc/passwd"'), [], {},
     "sdist", r"pyproject\.toml:10: \[project\] readme '\.\./\.\./\.\./\.\./etc/passwd' is not a file inside"),
    ("an absolute readme", pyproject(readme='"/etc/passwd.md"'), [], {},
     "metadata", r"readme '/etc/passwd\.md' is an absolute path"),
    ("a readme that links out", pyproject(readme='"docs/front.md"'), [symlink(OUTSIDE, "docs/front.md")], {},
     "metadata", r"readme docs/front\.md is a symbolic link"),
    ("a readme in a linked folder", pyproject(readme='"docs/front.md"'), [symlink("/etc", "docs")], {},
     "metadata", r"readme 'docs/front\.md': docs is not a folder of the project"),
    ("a readme that is a FIFO", pyproject(readme='"front.md"'), [fifo("front.md")], {},
     "metadata", r"readme front\.md is not a regular file"),
    ("a readme of no known type", pyproject(readme='"README.txt"'), [], {},
     "metadata", r"readme 'README\.txt' is neither Markdown"),
    ("a readme in build output", pyproject(readme='"build/README.md"'), [write("build/README.md", b"x")], {},
     "sdist", r"readme 'build/README\.md' is build output"),
    ("a readme that is not UTF-8", pyproject(), [write("README.md", b"\xff\n")], {},
     "metadata", r"readme 'README\.md' is not UTF-8"),
    ("no version", pyproject(version=None), [], {}, "metadata", r"\[project\] has no version"),
    ("a name with a space", pyproject(name='"de mo"'), [], {}, "metadata", r":7: \[project\] name 'de mo' is not of"),
    ("a version range that is none", pyproject(requires_python='"3.7"'), [], {},
     "metadata", r":11: \[project\] requires-python '3\.7' is not a list of version specifiers"),
    ("a key that [project] does not have", pyproject(homepage='"https://example.org"'), [], {},
     "metadata", r":12: \[project\] homepage is not a key of \[project\]"),
    ("a field left to the backend", pyproject(dynamic='["version"]', version=None), [], {},
     "metadata", r":11: \[project\] dynamic version: this backend computes no field"),
    ("a line break in a classifier", pyproject(classifiers=r'["Typing :: Typed\nRequires-Dist: evil"]'), [], {},
     "metadata", r":12: \[project\] classifiers 'Typing :: Typed\\nRequires-Dist: evil': must be one line"),
    ("a license expression", pyproject(license='"MIT"'), [], {},
     "metadata", r":12: \[project\] license 'MIT' is a license expression, which needs core metadata 2\.4"),
    ("a license file outside the project", pyproject(license='{file = "../LICENSE"}'), [], {},
     "sdist", r":12: \[project\] license '\.\./LICENSE' is not a file inside the project"),
    ("a comma in an author's name", pyproject(authors='[{name = "A, B"}]'), [], {},
     "metadata", r":12: \[project\] authors \{'name': 'A, B'\}: name 'A, B' is empty or holds a comma"),
    ("an author's address that is none", pyproject(authors='[{email = "a b@c"}]'), [], {},
     "metadata", r"authors \{'email': 'a b@c'\}: email 'a b@c' is not an address"),
    ("a comma in a keyword", pyproject(keywords='["a,b"]'), [], {},
     "metadata", r":12: \[project\] keywords 'a,b': holds a comma"),
    ("a long address label", pyproject(urls='{%s = "https://example.org"}' % ("l" * 33)), [], {},
     "metadata", r"urls 'l{33}': a label is 1 to 32 characters"),
    ("a requirement that is none", pyproject(dependencies='["-e ."]'), [], {},
     "metadata", r"dependencies '-e \.': '-e \.' is not a requirement"),
    ("a value that is no string", pyproject(description="1"), [], {},
     "metadata", r":9: \[project\] description must be a string"),
    ("pyproject.toml not UTF-8", pyproject() + "# \xff\n", [write("pyproject.toml", (pyproject() + "# \xff\n").encode("latin-1"))],
     {}, "metadata", r"pyproject\.toml:12: not UTF-8"),
    ("a name too long for a file", pyproject(name='"%s"' % ("n" * 300)), [], {},
     "sdist", r"cannot write \S+/n{300}-1\.0\.tar\.gz: File name too long"),
    ("an epoch that is no number", pyproject(), [], {"SOURCE_DATE_EPOCH": "abc"}, "sdist",
     r"SOURCE_DATE_EPOCH='abc': the sdist needs a whole number of seconds from 0 to 4294967295"),
    ("an epoch with a fraction", pyproject(), [], {"SOURCE_DATE_EPOCH": "1.5"}, "metadata",
     r"SOURCE_DATE_EPOCH='1\.5': the wheel needs a whole number of seconds from 315532800 to 4354819199"),
    ("an epoch before zip's first day", pyproject(), [], {"SOURCE_DATE_EPOCH": "315532799"}, "metadata",
     r"SOURCE_DATE_EPOCH='315532799': the wheel"),
    ("an epoch after 2107", pyproject(), [], {"SOURCE_DATE_EPOCH": "4354819200"}, "metadata",
     r"SOURCE_DATE_EPOCH='4354819200': the wheel"),
    ("an epoch past gzip's last second", pyproject(), [], {"SOURCE_DATE_EPOCH": "4294967296"}, "sdist",
     r"SOURCE_DATE_EPOCH='4294967296': the sdist"),
    ("a negative epoch", pyproject(), [], {"SOURCE_DATE_EPOCH": "-1"}, "sdist", r"SOURCE_DATE_EPOCH='-1'"),
    ("a file that links out of the tree", pyproject(), [symlink(OUTSIDE, "src/outside.txt")], {},
     "sdist", r"src/outside\.txt is a symbolic link: an sdist holds only regular files and folders"),
    ("a folder that links out", pyproject(), [symlink("/etc", "src/etc")], {},
     "sdist", r"src/etc is a symbolic link"),
    ("a dangling link", pyproject(), [symlink("/nonexistent/file", "src/gone")], {},
     "sdist", r"src/gone is a symbolic link"),
    ("a FIFO", pyproject(), [fifo("src/pipe")], {}, "sdist", r"src/pipe is neither a regular file nor a folder"),
    ("a name that is not UTF-8", pyproject(), [write(b"src/\xff.txt", b"x")], {},
     "sdist", r"'src/\\udcff\.txt': an sdist holds only UTF-8 file names"),
]

# (what, pyproject.toml, changes to the tree, the metadata's headers after Metadata-Version, Name, Version)
ACCEPTED = [
    ("the project", pyproject(), [],
     [("Summary", "Routes, one line"), ("Requires-Python", ">=3.7,<3.8"), ("Description-Content-Type", "text/markdown")]),
    ("a literal string's backslashes", pyproject(description=r"'C:\new'", requires_python=None, readme=None), [],
     [("Summary", "C:\\new")]),
    ("brackets in strings, spaced headers", pyproject(description='"see [docs]" # [x]', readme=None).replace(
        "[project]", "[ project ]  # the metadata"), [], [("Summary", "see [docs]"), ("Requires-Python", ">=3.7,<3.8")]),
    ("a reStructuredText readme in a folder", pyproject(description=None, requires_python=None, readme='"./docs/front.rst"'),
     [write("docs/front.rst", README.encode())], [("Description-Content-Type", "text/x-rst")]),
    ("people, a license's text, addresses, keywords, classifiers",
     pyproject(description=None, requires_python=None, readme=None, keywords='["routes", "GKE"]',
               authors='[{name = "Ann"}, {name = "Bo", email = "bo@example.org"}, {email = "cy@example.org"}]',
               maintainers='[{name = "Di", email = "di@example.org"}]', license='{text = "Free to use."}',
               classifiers='["Typing :: Typed", "Operating System :: POSIX :: Linux"]',
               urls='{Documentation = "https://example.org/docs", "Source code" = "https://example.org/src"}'), [],
     [("Keywords", "routes,GKE"), ("Author", "Ann"), ("Author-email", "Bo <bo@example.org>, cy@example.org"),
      ("Maintainer-email", "Di <di@example.org>"), ("License", "Free to use."), ("Classifier", "Typing :: Typed"),
      ("Classifier", "Operating System :: POSIX :: Linux"), ("Project-URL", "Documentation, https://example.org/docs"),
      ("Project-URL", "Source code, https://example.org/src")]),
    ("a license file of three lines, requirements and extras, a readme table",
     pyproject(description=None, requires_python=None, license='{file = "COPYING"}',
               readme='{file = "README.md", content-type = "text/markdown; charset=UTF-8"}',
               dependencies="""["six>=1.0", 'attrs; python_version < "3.8"']""",
               optional_dependencies="""{test = ["pytest"], docs = ['sphinx; os_name == "posix"']}"""),
     [write("COPYING", b"Line one.\n\n  Line three.\n")],
     [("License", "Line one.\n        \n          Line three."), ("Requires-Dist", "six>=1.0"),
      ("Requires-Dist", 'attrs; python_version < "3.8"'), ("Provides-Extra", "test"),
      ("Requires-Dist", 'pytest; extra == "test"'), ("Provides-Extra", "docs"),
      ("Requires-Dist", 'sphinx; (os_name == "posix") and extra == "docs"'),
      ("Description-Content-Type", "text/markdown; charset=UTF-8")]),
]


class BackendInputTest(unittest.TestCase):
    """Each hostile input stops the backend with one line on stderr, and no archive; the accepted
    ones give exactly the metadata headers their values call for."""

    def project(self, text, changes):
        root = tempfile.mkdtemp(prefix="routeinfo-input-")
        self.addCleanup(shutil.rmtree, root)
        os.makedirs(os.path.join(root, "src", "module"))
        shutil.copytree(ws.BACKEND, os.path.join(root, "backend", "routeinfo_build"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        for name, data in (("pyproject.toml", text), ("README.md", README), ("src/module/a.cpp", "int a;\n")):
            with open(os.path.join(root, name), "w", encoding="utf-8") as handle:
                handle.write(data)
        for change in changes:
            change(root)
        return root

    def backend(self, root, command, env=None):
        out = os.path.join(root, "out")
        proc = ws.run([sys.executable, os.path.join(root, "backend", "routeinfo_build"), command, out], cwd=root,
                      env=ws.child_env(env), check=False, timeout=60)
        return proc, out

    def test_hostile_inputs_are_refused_in_one_line(self):
        for what, text, changes, env, command, message in REFUSED:
            with self.subTest(what):
                proc, out = self.backend(self.project(text, changes), command, env)
                self.assertEqual((proc.returncode, proc.stdout), (1, ""), proc.stderr)
                self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
                self.assertRegex(proc.stderr, "^error: .*" + message)
                self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])

    def test_accepted_values_give_exactly_their_headers(self):
        for what, text, changes, headers in ACCEPTED:
            with self.subTest(what):
                root = self.project(text, changes)
                proc, out = self.backend(root, "sdist")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with tarfile.open(os.path.join(out, "demo-1.0.tar.gz")) as archive:
                    pkg_info = archive.extractfile("demo-1.0/PKG-INFO").read()
                proc, out = self.backend(root, "metadata")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with open(os.path.join(out, "demo-1.0.dist-info", "METADATA"), "rb") as handle:
                    self.assertEqual(handle.read(), pkg_info)
                found, body = ws.parse_metadata(pkg_info)
                self.assertEqual(found, [("Metadata-Version", "2.1"), ("Name", "demo"), ("Version", "1.0")] + headers)
                self.assertEqual(body, README if "Description-Content-Type" in dict(headers) else "")

    def test_entry_points_go_to_the_wheels_entry_points_txt(self):
        root = self.project(pyproject(scripts='{routes = "demo.cli:main"}', gui_scripts='{routes-gui = "demo.gui:run"}',
                                      entry_points='{"demo.plugins" = {one = "demo.one:Plugin.make"}}'), [])
        proc, out = self.backend(root, "metadata")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(out, "demo-1.0.dist-info", "entry_points.txt"), encoding="utf-8") as handle:
            self.assertEqual(handle.read(), "[console_scripts]\nroutes = demo.cli:main\n\n[demo.plugins]\n"
                                            "one = demo.one:Plugin.make\n\n[gui_scripts]\nroutes-gui = demo.gui:run\n")

    def test_archive_times_at_the_ends_of_their_ranges(self):
        hooks, archives = ws.load_backend(), ws.backend("archives")
        root = self.project(pyproject(), [])
        rooted = mock.patch.object(ws.backend("tree"), "ROOT", root)
        rooted.start()
        self.addCleanup(rooted.stop)
        for kind, epoch, stamp in (("wheel", "315532800", (1980, 1, 1, 0, 0, 0)),
                                   ("wheel", "4354819199", (2107, 12, 31, 23, 59, 58)),
                                   ("sdist", "0", 0), ("sdist", "4294967295", 4294967295)):
            with self.subTest(kind=kind, epoch=epoch), mock.patch.dict(os.environ, {"SOURCE_DATE_EPOCH": epoch}):
                out = os.path.join(root, "out-%s-%s" % (kind, epoch))
                if kind == "wheel":
                    path = os.path.join(out, "x.whl")
                    os.makedirs(out)
                    archives.write_wheel(path, [("demo/a.py", b"", False)], "demo-1.0.dist-info", {})
                    with zipfile.ZipFile(path) as archive:
                        self.assertEqual({i.date_time for i in archive.infolist()}, {stamp})
                else:
                    with tarfile.open(os.path.join(out, hooks.build_sdist(out))) as archive:
                        self.assertEqual({m.mtime for m in archive.getmembers()}, {stamp})


if __name__ == "__main__":
    unittest.main()
