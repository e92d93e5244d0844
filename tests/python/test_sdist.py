"""The sdist: the sources that both wheels need and nothing from a build, and wheels built from it
in another folder that hold the same module as the project's own build."""

import os
import subprocess
import tarfile
import unittest

from tests.python import support
from tests.python import wheel_support as ws

# What an sdist holds besides PKG-INFO: these files, and the tracked files of these folders.
TOP_FILES = ["CMakeLists.txt", "README.md", "pyproject.toml"]
TREES = ["backend/", "cmake/", "examples/", "src/", "tavro_gcp/"]
# Names that only a build or an interpreter makes.
BUILD_PRODUCTS = (".so", ".o", ".pyc", "CMakeCache.txt")


def tracked_files():
    """The files git tracks under the project root, or None outside a git checkout."""
    try:
        proc = subprocess.run(["git", "ls-files", "-z"], cwd=ws.ROOT, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return [name for name in proc.stdout.decode().split("\0") if name]


class SdistTest(ws.WheelChecks, support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.workspace = ws.Workspace("routeinfo-sdist-")
        out = os.path.join(cls.workspace.path, "dist")
        # The README's command, from the project root.
        ws.run([cls.workspace.python, ws.BACKEND, "sdist", out], cwd=ws.ROOT)
        (name,) = os.listdir(out)
        cls.sdist = os.path.join(out, name)
        with tarfile.open(cls.sdist) as archive:
            cls.members = {m.name: archive.extractfile(m).read() for m in archive.getmembers() if m.isfile()}

    @classmethod
    def tearDownClass(cls):
        cls.workspace.cleanup()
        super().tearDownClass()

    def test_holds_the_sources_and_nothing_built(self):
        version = ws.project_version()
        top = "tavro_gcp-%s/" % version
        self.assertEqual(os.path.basename(self.sdist), "tavro_gcp-%s.tar.gz" % version)
        self.assertEqual([n for n in self.members if not n.startswith(top)], [])
        names = {n[len(top):] for n in self.members}
        self.assertIn("Version: %s\n" % version, self.members[top + "PKG-INFO"].decode())
        self.assertEqual([n for n in names if n.endswith(BUILD_PRODUCTS) or "__pycache__" in n], [])
        tracked = tracked_files()
        if tracked is None:
            self.skipTest("not a git checkout: the tracked sources are unknown")
        wanted = [n for n in tracked if n in TOP_FILES or n.startswith(tuple(TREES))]
        self.assertEqual(sorted(set(wanted) - names), [])
        for name in wanted:
            with open(os.path.join(ws.ROOT, name), "rb") as handle:
                self.assertEqual(self.members[top + name], handle.read(), name)

    def test_wheels_from_it_hold_the_built_module(self):
        elsewhere = self.workspace.outside
        for libc in self.workspace.libcs:
            with self.subTest(libc=libc):
                wheel = self.workspace.pip_wheel(self.sdist, libc, cwd=elsewhere)
                self.assert_wheel(wheel, libc, self.workspace.stripped(libc), self.workspace.path)


if __name__ == "__main__":
    unittest.main()
