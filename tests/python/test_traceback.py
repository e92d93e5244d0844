"""Traceback entries of the compiled module: every failure of a method's argument binding or body
adds one entry named for the method, at the method's line of tavro_gcp/res/RouteInfo.py, and the
runtime-support module's `cline_in_traceback` adds the failing statement's build line to the name."""

import collections
import os
import re
import sys
import traceback
import unittest

from tests.python import support

SOURCE_PATH = "tavro_gcp/res/RouteInfo.py"
BUILD_SOURCE_NAME = "build/tavro_gcp/res/RouteInfo.cpp"
RUNTIME_MODULE = "_tavro_runtime"
SWITCH = "cline_in_traceback"
FULL_NAME_PREFIX = "tavro_gcp.res.RouteInfo.RouteInfo."
INIT_NAME = "init tavro_gcp.res.RouteInfo"

# The definition and body lines of the three methods in the source path.
DEF_LINES = {"__init__": 3, "get_gke_export_routes": 6, "add_gke_export_routes": 9}
BODY_LINES = {"__init__": 4, "get_gke_export_routes": 7, "add_gke_export_routes": 10}

# The functions of the build source whose failure sites record each method's entries.
SITE_FUNCTIONS = {
    ("__init__", "binding"): "init_binding_failed",
    ("get_gke_export_routes", "binding"): "get_binding_failed",
    ("add_gke_export_routes", "binding"): "add_binding_failed",
    ("__init__", "body"): "init_body",
    ("get_gke_export_routes", "body"): "get_body",
    ("add_gke_export_routes", "body"): "add_body",
}

_BUILD_NAME = re.compile(r"^(?P<name>.*) \(" + re.escape(BUILD_SOURCE_NAME) + r":(?P<line>[0-9]+)\)$")
_FUNCTION_HEADER = re.compile(r"^(?:RI_COLD\s+)?static\b[^;=]*?\b(?P<name>\w+)\s*\(")
_MISSING = object()


def build_source_path():
    build_dir = os.environ.get("ROUTEINFO_BUILD_DIR") or os.path.join(support.PROJECT_ROOT, "build")
    return os.path.join(build_dir, "tavro_gcp", "res", "RouteInfo.cpp")


_build_lines = None


def build_source_lines():
    """The lines of the build source, numbered from 1 (index 0 is empty)."""
    global _build_lines
    if _build_lines is None:
        with open(build_source_path(), encoding="utf-8") as f:
            _build_lines = [""] + f.read().split("\n")
    return _build_lines


def enclosing_function(number):
    """The name of the build-source function whose body holds line `number`."""
    lines = build_source_lines()
    for index in range(number, 0, -1):
        match = _FUNCTION_HEADER.match(lines[index])
        if match:
            return match.group("name")
    return None


def split_build_name(name):
    """(function full name, build line) of an entry name with a build line, else None."""
    match = _BUILD_NAME.match(name)
    if match is None:
        return None
    return match.group("name"), int(match.group("line"))


def source_text(line):
    with open(os.path.join(support.PROJECT_ROOT, SOURCE_PATH), encoding="utf-8") as f:
        return f.read().split("\n")[line - 1].strip()


def module_entries(exc):
    """[(traceback entry)] of `exc` whose frame carries the module's source path."""
    result = []
    tb = exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == SOURCE_PATH:
            result.append(tb)
        tb = tb.tb_next
    return result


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


def capture(call, *args):
    """The exception that `call(*args)` raises."""
    try:
        call(*args)
    except Exception as exc:
        return exc
    raise AssertionError("the call did not fail")


class KnownError(Exception):
    pass


class Raiser:
    """Raises a new KnownError each time and remembers it, so that identity can be checked."""

    def __init__(self):
        self.last = None

    def fail(self, *args):
        self.last = KnownError(args)
        raise self.last


RAISER = Raiser()


class RaisingKey(str):
    """A keyword name whose equality test raises: binding's per-parameter lookup fails."""

    def __eq__(self, other):
        RAISER.fail("eq", str(self))

    __hash__ = str.__hash__


class LockedSetattr:
    def __setattr__(self, name, value):
        RAISER.fail("setattr", name)


class RaisingRoutes:
    @property
    def gke_export_routes(self):
        RAISER.fail("read")


class RaisingAppend:
    def __init__(self):
        self.gke_export_routes = self

    def append(self, route):
        RAISER.fail("append", route)


def without_routes(module):
    obj = module.RouteInfo()
    del obj.gke_export_routes
    return obj


def with_routes(module, routes):
    obj = module.RouteInfo()
    obj.gke_export_routes = routes
    return obj


Case = collections.namedtuple("Case", "label method phase site call error")
KNOWN = "known instance"  # the exception is the instance RAISER made last

# Each call gets the module; `site` names the failure site (equal sites share a build line).
CASES = [
    # __init__, binding (line 3)
    Case("class call with an argument", "__init__", "binding", "init count",
         lambda m: m.RouteInfo(1), TypeError),
    Case("instance call with an argument", "__init__", "binding", "init count",
         lambda m: m.RouteInfo().__init__(1), TypeError),
    Case("unexpected keyword", "__init__", "binding", "init remaining",
         lambda m: m.RouteInfo(x=1), TypeError),
    Case("self lookup raises", "__init__", "binding", "init self lookup",
         lambda m: m.RouteInfo.__init__(**{RaisingKey("self"): m.RouteInfo()}), KNOWN),
    # __init__, body (line 4)
    Case("int self", "__init__", "body", "init store",
         lambda m: m.RouteInfo.__init__(1), AttributeError),
    Case("setattr raises", "__init__", "body", "init store",
         lambda m: m.RouteInfo.__init__(LockedSetattr()), KNOWN),
    # get_gke_export_routes, binding (line 6)
    Case("class call without self", "get_gke_export_routes", "binding", "get count",
         lambda m: m.RouteInfo.get_gke_export_routes(), TypeError),
    Case("extra positional", "get_gke_export_routes", "binding", "get count",
         lambda m: m.RouteInfo().get_gke_export_routes(1), TypeError),
    Case("self twice", "get_gke_export_routes", "binding", "get remaining",
         lambda m: m.RouteInfo().get_gke_export_routes(self=1), TypeError),
    Case("self lookup raises", "get_gke_export_routes", "binding", "get self lookup",
         lambda m: m.RouteInfo.get_gke_export_routes(**{RaisingKey("self"): m.RouteInfo()}), KNOWN),
    # get_gke_export_routes, body (line 7)
    Case("int self", "get_gke_export_routes", "body", "get read",
         lambda m: m.RouteInfo.get_gke_export_routes(1), AttributeError),
    Case("attribute deleted", "get_gke_export_routes", "body", "get read",
         lambda m: without_routes(m).get_gke_export_routes(), AttributeError),
    Case("property raises", "get_gke_export_routes", "body", "get read",
         lambda m: m.RouteInfo.get_gke_export_routes(RaisingRoutes()), KNOWN),
    # add_gke_export_routes, binding (line 9)
    Case("no route", "add_gke_export_routes", "binding", "add count",
         lambda m: m.RouteInfo().add_gke_export_routes(), TypeError),
    Case("extra positional", "add_gke_export_routes", "binding", "add count",
         lambda m: m.RouteInfo().add_gke_export_routes(1, 2), TypeError),
    Case("only keyword route", "add_gke_export_routes", "binding", "add count",
         lambda m: m.RouteInfo.add_gke_export_routes(route=1), TypeError),
    Case("only keyword self", "add_gke_export_routes", "binding", "add route missing",
         lambda m: m.RouteInfo.add_gke_export_routes(self=m.RouteInfo()), TypeError),
    Case("route twice", "add_gke_export_routes", "binding", "add remaining",
         lambda m: m.RouteInfo().add_gke_export_routes(1, route=2), TypeError),
    Case("unexpected keyword", "add_gke_export_routes", "binding", "add remaining",
         lambda m: m.RouteInfo().add_gke_export_routes(route=1, x=2), TypeError),
    Case("self lookup raises", "add_gke_export_routes", "binding", "add self lookup",
         lambda m: m.RouteInfo.add_gke_export_routes(**{RaisingKey("self"): m.RouteInfo(), "route": 1}),
         KNOWN),
    Case("route lookup raises", "add_gke_export_routes", "binding", "add route lookup",
         lambda m: m.RouteInfo().add_gke_export_routes(**{RaisingKey("route"): 1}), KNOWN),
    # add_gke_export_routes, body (line 10)
    Case("int self", "add_gke_export_routes", "body", "add read",
         lambda m: m.RouteInfo.add_gke_export_routes(1, 2), AttributeError),
    Case("property raises", "add_gke_export_routes", "body", "add read",
         lambda m: m.RouteInfo.add_gke_export_routes(RaisingRoutes(), 2), KNOWN),
    Case("routes without append", "add_gke_export_routes", "body", "add append",
         lambda m: with_routes(m, ()).add_gke_export_routes(1), AttributeError),
    Case("append raises", "add_gke_export_routes", "body", "add append",
         lambda m: m.RouteInfo.add_gke_export_routes(RaisingAppend(), 1), KNOWN),
]


def source_line(case):
    return (DEF_LINES if case.phase == "binding" else BODY_LINES)[case.method]


class TracebackEntryTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.runtime = sys.modules[RUNTIME_MODULE]
        cls.this_file = capture.__code__.co_filename

    def setUp(self):
        self.saved_switch = self.runtime.__dict__.get(SWITCH, _MISSING)
        self.set_switch(False)

    def tearDown(self):
        if self.saved_switch is _MISSING:
            self.runtime.__dict__.pop(SWITCH, None)
        else:
            setattr(self.runtime, SWITCH, self.saved_switch)

    def set_switch(self, value):
        setattr(self.runtime, SWITCH, value)

    def fail_once(self, case):
        """Runs the case's failing call; checks the exception and that exactly one entry of the
        module follows the caller's frame. Returns (exception, the module's entry)."""
        RAISER.last = None
        exc = capture(case.call, self.module)
        if case.error is KNOWN:
            self.assertIsNotNone(RAISER.last)
            self.assertIs(exc, RAISER.last)
            self.assertIs(type(exc), KnownError)
        else:
            self.assertIs(type(exc), case.error, exc)
        self.assertIsNone(exc.__context__)
        after = entries_after(exc, case.call.__code__)
        self.assertGreaterEqual(len(after), 1)
        entry = after[0]
        self.assertEqual(entry.tb_frame.f_code.co_filename, SOURCE_PATH)
        # Whatever follows comes from this file's helpers that raised the exception.
        self.assertEqual([tb.tb_frame.f_code.co_filename for tb in after[1:]],
                         [self.this_file] * (len(after) - 1))
        line = source_line(case)
        self.assertEqual(entry.tb_lineno, line)
        self.assertEqual(entry.tb_frame.f_code.co_firstlineno, line)
        self.assertIs(entry.tb_frame.f_globals, self.module.__dict__)
        return exc, entry

    def assert_formatted(self, exc, line, name):
        text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
        self.assertIn('  File "%s", line %d, in %s\n    %s\n' % (SOURCE_PATH, line, name, source_text(line)),
                      text)

    def assert_build_line_entry(self, case, name):
        """Checks a name with a build line; returns the build line."""
        parts = split_build_name(name)
        self.assertIsNotNone(parts, name)
        full_name, number = parts
        self.assertEqual(full_name, FULL_NAME_PREFIX + case.method)
        statement = build_source_lines()[number]
        self.assertIn("__LINE__", statement, "build line %d: %r" % (number, statement))
        self.assertEqual(enclosing_function(number), SITE_FUNCTIONS[case.method, case.phase],
                         "build line %d: %r" % (number, statement))
        return number

    def test_each_failure_adds_one_entry_at_its_source_line(self):
        for case in CASES:
            with self.subTest(case.method, phase=case.phase, call=case.label):
                exc, entry = self.fail_once(case)
                name = entry.tb_frame.f_code.co_name
                self.assertEqual(name, FULL_NAME_PREFIX + case.method)
                self.assert_formatted(exc, source_line(case), name)

    def test_one_code_object_per_source_line_while_off(self):
        # With the switch off the key is the source line: every failure at a line reuses the code
        # object that the first one made.
        codes = {}
        for case in CASES + CASES:
            with self.subTest(case.method, phase=case.phase, call=case.label):
                _, entry = self.fail_once(case)
                code = codes.setdefault(source_line(case), entry.tb_frame.f_code)
                self.assertIs(entry.tb_frame.f_code, code)
        self.assertEqual(len(set(map(id, codes.values()))), 6)

    def test_true_switch_names_the_failing_statement(self):
        for value in (True, 1, "x"):
            self.set_switch(value)
            site_lines = {}
            for case in CASES:
                with self.subTest(switch=value, method=case.method, phase=case.phase, call=case.label):
                    exc, entry = self.fail_once(case)
                    name = entry.tb_frame.f_code.co_name
                    number = self.assert_build_line_entry(case, name)
                    self.assertEqual(site_lines.setdefault(case.site, number), number,
                                     "two calls of site %r name different build lines" % case.site)
                    self.assert_formatted(exc, source_line(case), name)
            # Distinct failure sites name distinct statements.
            self.assertEqual(len(set(site_lines.values())), len(site_lines), site_lines)
            add_binding = [line for site, line in site_lines.items()
                           if site.startswith("add ") and site not in ("add read", "add append")]
            self.assertEqual(len(set(add_binding)), 5)
            self.assertIs(getattr(self.runtime, SWITCH), value)

    def test_false_switch_names_the_function_alone(self):
        for value in (False, 0, None, ""):
            self.set_switch(value)
            for case in CASES:
                with self.subTest(switch=value, method=case.method, phase=case.phase, call=case.label):
                    _, entry = self.fail_once(case)
                    self.assertEqual(entry.tb_frame.f_code.co_name, FULL_NAME_PREFIX + case.method)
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
        cases = [c for c in CASES if c.label in ("append raises", "no route", "attribute deleted")]
        for number, case in enumerate(cases, 1):
            with self.subTest(case.method, phase=case.phase, call=case.label):
                exc, entry = self.fail_once(case)
                self.assertEqual(entry.tb_frame.f_code.co_name, FULL_NAME_PREFIX + case.method)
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
        self.assertEqual(entry.tb_frame.f_code.co_name, FULL_NAME_PREFIX + case.method)
        toggle.on = True
        _, entry = self.fail_once(case)
        self.assert_build_line_entry(case, entry.tb_frame.f_code.co_name)
        toggle.on = False
        _, entry = self.fail_once(case)
        self.assertEqual(entry.tb_frame.f_code.co_name, FULL_NAME_PREFIX + case.method)

    def test_missing_switch_is_stored_as_false(self):
        case = CASES[0]
        for _ in range(2):
            self.set_switch(True)
            delattr(self.runtime, SWITCH)
            self.assertNotIn(SWITCH, self.runtime.__dict__)
            _, entry = self.fail_once(case)
            self.assertEqual(entry.tb_frame.f_code.co_name, FULL_NAME_PREFIX + case.method)
            self.assertIs(self.runtime.__dict__.get(SWITCH), False)

    def test_switching_at_one_site_gives_each_form_its_own_code_object(self):
        for case in [c for c in CASES if c.label in ("no route", "routes without append")]:
            with self.subTest(case.method, phase=case.phase, call=case.label):
                forms = []
                for value in (False, True, False, True):
                    self.set_switch(value)
                    _, entry = self.fail_once(case)
                    forms.append(entry.tb_frame.f_code)
                plain, with_line = forms[0], forms[1]
                self.assertEqual(plain.co_name, FULL_NAME_PREFIX + case.method)
                self.assert_build_line_entry(case, with_line.co_name)
                self.assertIsNot(plain, with_line)
                self.assertIs(forms[2], plain)
                self.assertIs(forms[3], with_line)


if __name__ == "__main__":
    unittest.main()
