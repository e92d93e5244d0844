"""Runs test suites as CTest runs them (cmake/tests.cmake):

    python -X faulthandler tests/python/runner.py [--exclude NAME]... NAME...

NAME is a dotted unittest name (a module, a class or one test), --exclude leaves out the tests
whose name is NAME or begins with NAME + ".". A name or an exclusion that matches no test is an
error, so that a stale entry of the table cannot go unnoticed.

The exit status is 0 when every test passed, 1 when one failed, and 77 (CTest's skip status in
the table) when no test ran because each one skipped. Each reason for a skip is printed on a
line of its own, "skipped: <reason>", and written to the file that ROUTEINFO_SKIP_FILE names,
for the summary at the end of the CTest run; that file's first line is "ran in part" when some
tests ran.
"""

import os
import sys
import unittest

SKIP_STATUS = 77


def _flatten(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from _flatten(test)
        else:
            yield test


def _matches(test_id, name):
    return test_id == name or test_id.startswith(name + ".")


def _parse(argv):
    names, excluded = [], []
    args = iter(argv)
    for arg in args:
        if arg == "--exclude":
            excluded.append(next(args, ""))
        elif arg.startswith("-"):
            raise SystemExit("runner.py: unknown option %s" % arg)
        else:
            names.append(arg)
    if not names or "" in excluded:
        raise SystemExit(__doc__)
    return names, excluded


def main(argv):
    names, excluded = _parse(argv)
    # The script's folder is not a place to import from: the suites import `tests.python.*`
    # through PYTHONPATH, and the module from the package folder.
    if sys.path and os.path.abspath(sys.path[0]) == os.path.dirname(os.path.abspath(__file__)):
        sys.path.pop(0)
    tests = list(_flatten(unittest.defaultTestLoader.loadTestsFromNames(names)))
    for name in excluded:
        if not any(_matches(test.id(), name) for test in tests):
            raise SystemExit("runner.py: --exclude %s matches no test" % name)
    tests = [test for test in tests if not any(_matches(test.id(), name) for name in excluded)]
    if not tests:
        raise SystemExit("runner.py: no test in %s" % " ".join(names))
    result = unittest.TextTestRunner(stream=sys.stderr, verbosity=2).run(unittest.TestSuite(tests))
    sys.stderr.flush()

    reasons = []
    for _, reason in result.skipped:
        if reason not in reasons:
            reasons.append(reason)
    # A skip in setUpClass or setUpModule stands for tests that never ran; a skip in a subTest
    # for a part of a test that ran.
    skipped_tests = sum(1 for test, _ in result.skipped
                        if isinstance(test, unittest.TestCase) and not isinstance(test, unittest.case._SubTest))
    all_skipped = bool(reasons) and result.testsRun == skipped_tests
    if reasons:
        for reason in reasons:
            print("skipped: %s" % reason)
        skip_file = os.environ.get("ROUTEINFO_SKIP_FILE")
        if skip_file:
            os.makedirs(os.path.dirname(skip_file), exist_ok=True)
            with open(skip_file, "w", encoding="utf-8") as out:
                if not all_skipped:
                    out.write("ran in part\n")
                out.writelines(reason + "\n" for reason in reasons)
    if not result.wasSuccessful():
        return 1
    if all_skipped:
        return SKIP_STATUS
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
