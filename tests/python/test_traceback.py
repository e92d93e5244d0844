"""Traceback entries of the compiled module: every failure of a method's argument binding or body
adds one entry named for the method, at the method's line of tavro_gcp/res/RouteInfo.py, and the
runtime-support module's `cline_in_traceback` adds the failing statement's build line to the name."""

import os
import sys
import traceback
import unittest

from tests.python import support
from tests.python.support import FULL_NAME_PREFIX, KnownError, RAISER, RUNTIME_MODULE, SOURCE_PATH, SWITCH

def source_text(line):
    with open(os.path.join(support.PROJECT_ROOT, SOURCE_PATH), encoding="utf-8") as f:
        return f.read().split("\n")[line - 1].strip()


def build_source_lines():
    """The lines of this build's build source, numbered from 1 (index 0 is empty)."""
    with open(os.path.join(support.build_dir(), "tavro_gcp", "res", "RouteInfo.cpp"), encoding="utf-8") as f:
        return [""] + f.read().split("\n")


def entries_after(exc, caller_code):
    """The traceback entries of `exc` after the frame that runs `caller_code`."""
    tb = exc.__traceback__
    while tb is not None and tb.tb_frame.f_code is not caller_code:
        tb = tb.tb_next
    if tb is None:
        raise AssertionError("the caller's frame is not in the traceback")
    result = []
    tb = tb.tb_next
    while tb is not None:
        result.append(tb)
        tb = tb.tb_next
    return result


# The failing operations that add an entry.
CASES = [op for op in support.OPERATIONS if op.line is not None]


def method(case):
    return support.METHOD_AT_LINE[case.line]


def case_named(label):
    return next(case for case in CASES if case.label == label)


class TracebackEntryTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.runtime = sys.modules[RUNTIME_MODULE]
        # The Python hooks that raise KnownError live in support.py.
        cls.hooks_file = support.Raiser.fail.__code__.co_filename

    def setUp(self):
        support.keep_switch(self)
        self.set_switch(False)

    def set_switch(self, value):
        setattr(self.runtime, SWITCH, value)

    def fail_once(self, case):
        """Runs the case's failing call; checks the exception and that exactly one entry of the
        module follows the caller's frame. Returns (exception, the module's entry)."""
        RAISER.last = None
        s = support.Setup(self.module, case.target)
        exc = support.raised(lambda: case.call(s), Exception)
        if case.error is KnownError:
            self.assertIsNotNone(RAISER.last)
            self.assertIs(exc, RAISER.last)
        self.assertIs(type(exc), case.error, exc)
        self.assertIsNone(exc.__context__)
        after = entries_after(exc, case.call.__code__)
        self.assertGreaterEqual(len(after), 1)
        entry = after[0]
        self.assertEqual(entry.tb_frame.f_code.co_filename, SOURCE_PATH)
        # Whatever follows comes from the hooks that raised the exception.
        self.assertEqual([tb.tb_frame.f_code.co_filename for tb in after[1:]],
                         [self.hooks_file] * (len(after) - 1))
        self.assertEqual(entry.tb_lineno, case.line)
        self.assertEqual(entry.tb_frame.f_code.co_firstlineno, case.line)
        self.assertIs(entry.tb_frame.f_globals, self.module.__dict__)
        return exc, entry

    def assert_formatted(self, exc, line, name):
        text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
        self.assertIn('  File "%s", line %d, in %s\n    %s\n' % (SOURCE_PATH, line, name, source_text(line)),
                      text)

    def assert_build_line_entry(self, case, name):
        """Checks a name with a build line; returns the build line."""
        full_name, number = support.split_build_name(name)
        self.assertIsNotNone(number, name)
        self.assertEqual(full_name, FULL_NAME_PREFIX + method(case))
        # The line is one of the build source's statements, and the one that gives up: it returns
        # the failure result.
        lines = build_source_lines()
        self.assertLess(number, len(lines), name)
        statement = lines[number].strip()
        self.assertTrue(statement and not statement.startswith(("//", "/*", "*", "#")),
                        "build line %d: %r" % (number, statement))
        self.assertRegex(statement, r"\breturn\b", "build line %d: %r" % (number, statement))
        return number

    def test_each_failure_adds_one_entry_at_its_source_line(self):
        for case in CASES:
            with self.subTest(case.label):
                exc, entry = self.fail_once(case)
                name = entry.tb_frame.f_code.co_name
                self.assertEqual(name, FULL_NAME_PREFIX + method(case))
                self.assert_formatted(exc, case.line, name)

    def test_one_code_object_per_source_line_while_off(self):
        # With the switch off the key is the source line: every failure at a line reuses the code
        # object that the first one made.
        codes = {}
        for case in CASES + CASES:
            with self.subTest(case.label):
                _, entry = self.fail_once(case)
                code = codes.setdefault(case.line, entry.tb_frame.f_code)
                self.assertIs(entry.tb_frame.f_code, code)
        self.assertEqual(len(set(map(id, codes.values()))), 6)

    def test_true_switch_names_the_failing_statement(self):
        for value in (True, 1, "x"):
            self.set_switch(value)
            site_lines = {}
            for case in CASES:
                with self.subTest(case.label, switch=value):
                    exc, entry = self.fail_once(case)
                    name = entry.tb_frame.f_code.co_name
                    number = self.assert_build_line_entry(case, name)
                    self.assertEqual(site_lines.setdefault(case.site, number), number,
                                     "two calls of site %r name different build lines" % case.site)
                    self.assert_formatted(exc, case.line, name)
            # Distinct failure sites name distinct statements.
            self.assertEqual(len(set(site_lines.values())), len(site_lines), site_lines)
            self.assertEqual(len(site_lines), len({case.site for case in CASES}))
            self.assertIs(getattr(self.runtime, SWITCH), value)

    def test_false_switch_names_the_function_alone(self):
        for value in (False, 0, None, ""):
            self.set_switch(value)
            for case in CASES:
                with self.subTest(case.label, switch=value):
                    _, entry = self.fail_once(case)
                    self.assertEqual(entry.tb_frame.f_code.co_name, FULL_NAME_PREFIX + method(case))
            self.assertIs(getattr(self.runtime, SWITCH), value)

    def test_switch_whose_truth_test_raises_counts_as_off(self):
        class BoolError(Exception):
            pass

        class RaisingBool:
            calls = 0

            def __bool__(self):
                type(self).calls += 1
                raise BoolError("truth test")

        value = RaisingBool()
        self.set_switch(value)
        cases = [case_named(label) for label in ("add, append raises", "add through the instance, no argument",
                                                 "get without the attribute")]
        for number, case in enumerate(cases, 1):
            with self.subTest(case.label):
                exc, entry = self.fail_once(case)
                self.assertEqual(entry.tb_frame.f_code.co_name, FULL_NAME_PREFIX + method(case))
                # The truth test ran for this entry, and its error went nowhere.
                self.assertEqual(RaisingBool.calls, number)
                self.assertNotIsInstance(exc, BoolError)
                self.assertIsNone(exc.__context__)
                self.assertIsNone(sys.exc_info()[0])
        # The module works on afterwards: no error was left behind.
        obj = self.module.RouteInfo()
        self.assertIsNone(obj.add_gke_export_routes(1))
        self.assertEqual(obj.get_gke_export_routes(), [1])
        self.assertIs(getattr(self.runtime, SWITCH), value)

    def test_truth_of_the_switch_is_tested_at_every_entry(self):
        # The value stays the same object, so the runtime module's dictionary does not change;
        # its truth does, and the next entry follows it.
        class Toggle:
            on = False

            def __bool__(self):
                return self.on

        toggle = Toggle()
        self.set_switch(toggle)
        case = CASES[0]
        _, entry = self.fail_once(case)
        self.assertEqual(entry.tb_frame.f_code.co_name, FULL_NAME_PREFIX + method(case))
        toggle.on = True
        _, entry = self.fail_once(case)
        self.assert_build_line_entry(case, entry.tb_frame.f_code.co_name)
        toggle.on = False
        _, entry = self.fail_once(case)
        self.assertEqual(entry.tb_frame.f_code.co_name, FULL_NAME_PREFIX + method(case))

    def test_missing_switch_is_stored_as_false(self):
        case = CASES[0]
        for _ in range(2):
            self.set_switch(True)
            delattr(self.runtime, SWITCH)
            self.assertNotIn(SWITCH, self.runtime.__dict__)
            _, entry = self.fail_once(case)
            self.assertEqual(entry.tb_frame.f_code.co_name, FULL_NAME_PREFIX + method(case))
            self.assertIs(self.runtime.__dict__.get(SWITCH), False)

    def test_switching_at_one_site_gives_each_form_its_own_code_object(self):
        for case in [case_named("add through the instance, no argument"), case_named("add to a tuple")]:
            with self.subTest(case.label):
                forms = []
                for value in (False, True, False, True):
                    self.set_switch(value)
                    _, entry = self.fail_once(case)
                    forms.append(entry.tb_frame.f_code)
                plain, with_line = forms[0], forms[1]
                self.assertEqual(plain.co_name, FULL_NAME_PREFIX + method(case))
                self.assert_build_line_entry(case, with_line.co_name)
                self.assertIsNot(plain, with_line)
                self.assertIs(forms[2], plain)
                self.assertIs(forms[3], with_line)


if __name__ == "__main__":
    unittest.main()
