"""The version check of the module's execution, through the real import in child interpreters
whose version text comes from a preloaded Py_GetVersion (fixtures/fake_py_version.c)."""

import shutil
import subprocess
import sys
import unittest
import warnings

from tests.python import child_processes, fake_version_support, support
from tests.python.child_processes import report_json
from tests.python.support import exercise

# The module is built for the interpreter that runs the suite: its version is the build's.
MISMATCH = support.VERSION_MISMATCH
MAJOR, MINOR = support.HOST.version
SOURCE_PATH = support.SOURCE_PATH

NAME = support.MODULE_NAME


# ---------------------------------------------------------------------------
# Run in child interpreters under a preloaded version text, by name.

def import_recording():
    """Imports the module with every warning recorded."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        module = support.load_compiled()
    report_json({
        "version": sys.version,
        "warnings": [[w.category.__name__, str(w.message)] for w in caught],
        "works": exercise(module.RouteInfo),
    })


def import_as_error():
    """Imports with warnings turned into errors, then again with warnings recorded."""
    warnings.simplefilter("error")
    try:
        import tavro_gcp.res.RouteInfo  # noqa: F401
    except Warning as exc:
        frames = [[code.co_filename, code.co_name] for code, _ in support.traceback_frames(exc)]
        failure = {"type": type(exc).__name__, "message": str(exc), "frames": frames,
                   "in_modules": NAME in sys.modules}
    else:
        failure = None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        module = support.load_compiled()
    report_json({
        "failure": failure,
        "retry_warnings": [[w.category.__name__, str(w.message)] for w in caught],
        "works": exercise(module.RouteInfo),
    })


class VersionCheckTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.tempdir, cls.library = fake_version_support.build_library("routeinfo-version-")
        except subprocess.CalledProcessError as exc:
            raise unittest.SkipTest("cannot build the preloadable Py_GetVersion: %s" % exc.stderr.decode())
        # The whole approach rests on the preloaded function replacing the interpreter's.
        rc, out, err = cls.run_under("3.7.99 (preload check)", "import sys; print(repr(sys.version))")
        if rc != 0 or out.strip() != repr("3.7.99 (preload check)"):
            shutil.rmtree(cls.tempdir, ignore_errors=True)
            with open("/proc/self/maps") as maps:
                shared = "libpython" in maps.read()
            if not shared:
                raise unittest.SkipTest("this interpreter carries itself in its executable and loads no libpython "
                                        "(as Debian's python3.11d), so a preloaded Py_GetVersion cannot replace "
                                        "its own: the version check runs under the other interpreters")
            raise unittest.SkipTest("preloading Py_GetVersion does not take effect here (sys.version %s, %s)"
                                    % (out.strip(), err.strip()))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tempdir, ignore_errors=True)
        super().tearDownClass()

    @classmethod
    def run_under(cls, version_text, code):
        return child_processes.run_child(code, env=fake_version_support.version_env(cls.library, version_text))

    def run_json(self, version_text, function):
        return child_processes.run_in_child_json(
            self, function, env=fake_version_support.version_env(self.library, version_text))

    def test_warning_only_for_another_major_or_minor_version(self):
        build = "%d.%d" % (MAJOR, MINOR)
        after, before = "%d.%d" % (MAJOR, MINOR + 1), "%d.%d" % (MAJOR, MINOR - 1)
        two_digits = "3.10" if MINOR != 10 else "3.11"
        cases = [
            # (version text, runtime version the warning names, or None for no warning)
            (build + ".0", None),
            (build + ".12", None),
            (build + ".16+ (heads/%s:0123abc, Jan  1 2024, 00:00:00) \n[GCC 12.2.0]" % build, None),
            (build, None),
            (after + ".1 (default, Jan  1 2024, 00:00:00) \n[GCC 12.2.0]", after),
            (before + ".15", before),
            (two_digits + ".4", two_digits),
            ("2.7.18", "2.7"),
            ("3.263", "4.7"),  # the minor part carries into the major byte
            ("abc", "0.0"),
            (" %s.16" % build, "0.0"),  # reading starts at the very first character
        ]
        for text, runtime in cases:
            with self.subTest(version=text):
                result = self.run_json(text, import_recording)
                self.assertEqual(result["version"], text, "the preloaded version text is not in effect")
                expected = [] if runtime is None else [["RuntimeWarning", MISMATCH % runtime]]
                self.assertEqual(result["warnings"], expected)
                self.assertTrue(result["works"])

    def test_warning_as_error_fails_the_import_without_a_module_entry(self):
        other, minor = support.HOST.mismatch_version
        result = self.run_json(other, import_as_error)
        failure = result["failure"]
        self.assertIsNotNone(failure, "the import succeeded although the warning was an error")
        self.assertEqual(failure["type"], "RuntimeWarning")
        self.assertEqual(failure["message"], MISMATCH % minor)
        self.assertFalse(failure["in_modules"])
        for filename, name in failure["frames"]:
            self.assertNotEqual(filename, SOURCE_PATH, failure["frames"])
            self.assertNotIn("tavro_gcp.res.RouteInfo", name, failure["frames"])
        # The failed execution left nothing behind: the next import runs it from the start, and
        # so warns again.
        self.assertEqual(result["retry_warnings"], [["RuntimeWarning", MISMATCH % minor]])
        self.assertTrue(result["works"])


if __name__ == "__main__":
    unittest.main()
