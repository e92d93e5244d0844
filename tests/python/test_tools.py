"""What the tools that need Python code see: with TAVRO_GCP_NO_EXTENSIONS set before the first
import, the Python class of RouteInfo.py under the module's own name, which cProfile counts,
mock's autospec checks and a tracer follows line by line; unset, empty or 0, the compiled module,
which none of them sees into. Each case runs in a child started with its own environment."""

import cProfile
import doctest
import importlib
import importlib.machinery
import inspect
import os
import pstats
import sys
import unittest
from unittest import mock

from tests.python import child_processes, support
from tests.python.child_processes import report_json

NAME = support.MODULE_NAME
SWITCH = support.NO_EXTENSIONS


# ---------------------------------------------------------------------------
# Run in child interpreters, by name.

def in_python_source(code):
    return code.co_filename.endswith(os.path.join("tavro_gcp", "res", "RouteInfo.py"))


def workload(cls):
    obj = cls()
    for route in ("a", "b", "c"):
        obj.add_gke_export_routes(route)
    obj.get_gke_export_routes()
    return obj


def profiled_calls(cls):
    """{method name: calls} of the class's methods as cProfile counts them."""
    profiler = cProfile.Profile()
    profiler.runcall(workload, cls)
    stats = pstats.Stats(profiler).stats
    return {name: counts[1] for (path, _, name), counts in stats.items()
            if path.endswith(os.path.join("tavro_gcp", "res", "RouteInfo.py"))}


def traced_lines(cls):
    """The lines of RouteInfo.py that a tracer sees run, as coverage tools trace them."""
    seen = set()

    def tracer(frame, event, arg):
        if event == "line" and in_python_source(frame.f_code):
            seen.add(frame.f_lineno)
        return tracer

    sys.settrace(tracer)
    try:
        workload(cls)
    finally:
        sys.settrace(None)
    return sorted(seen)


def autospec_checks(cls):
    """What mock's autospec makes of the class: which bad calls it refuses, and the call it records."""
    spec = mock.create_autospec(cls, instance=True)
    refused = []
    for label, call in (("no route", lambda: spec.add_gke_export_routes()),
                        ("two routes", lambda: spec.add_gke_export_routes(1, 2)),
                        ("unexpected keyword", lambda: spec.get_gke_export_routes(x=1))):
        try:
            call()
        except TypeError:
            refused.append(label)
    with mock.patch.object(cls, "add_gke_export_routes", autospec=True) as patched:
        obj = cls.__new__(cls)
        obj.add_gke_export_routes("r")
    return {"refused": refused, "recorded with self": patched.call_args == mock.call(obj, "r"),
            "recorded without self": patched.call_args == mock.call("r")}


def report_views(set_in_process=None):
    """What the first import gave and what each tool sees of it; with `set_in_process`, the
    switch is set through os.environ just before the import."""
    if set_in_process is not None:
        os.environ[SWITCH] = set_in_process
    import tavro_gcp.res.RouteInfo as module
    from tavro_gcp.res.RouteInfo import RouteInfo
    import tavro_gcp.res
    report_json({
        "file": os.path.basename(module.__file__),
        "loader": type(module.__spec__.loader).__name__,
        "names": [module.__name__, RouteInfo.__module__, RouteInfo.__qualname__],
        "one module": [sys.modules[NAME] is module, tavro_gcp.res.RouteInfo is module,
                       RouteInfo is module.RouteInfo],
        "reloaded": os.path.basename(importlib.reload(module).__file__),
        "python functions": [inspect.isfunction(RouteInfo.__dict__[name]) for name in support.METHOD_NAMES],
        "works": support.exercise(RouteInfo),
        "profiled": profiled_calls(RouteInfo),
        "traced": traced_lines(RouteInfo),
        "autospec": autospec_checks(RouteInfo),
    })


def report_pages():
    """pydoc's text pages of the module, the class and each method, as help() shows them."""
    import pydoc
    import tavro_gcp.res.RouteInfo as module
    things = [("module", module), ("class", module.RouteInfo)]
    things += [(name, getattr(module.RouteInfo, name)) for name in support.METHOD_NAMES]
    report_json({label: pydoc.render_doc(thing, "Help on %s:", renderer=pydoc.plaintext) for label, thing in things})


# ---------------------------------------------------------------------------

# What each tool sees of the Python class (the switch set) and of the compiled one.
PYTHON_VIEWS = {
    "file": "RouteInfo.py",
    "loader": "SourceFileLoader",
    "python functions": [True, True, True],
    "profiled": {"__init__": 1, "add_gke_export_routes": 3, "get_gke_export_routes": 1},
    "traced": [4, 7, 10],
    "autospec": {"refused": ["no route", "two routes", "unexpected keyword"], "recorded with self": True,
                 "recorded without self": False},
}
COMPILED_VIEWS = {
    "file": "RouteInfo" + support.EXT_SUFFIX,
    "loader": "ExtensionFileLoader",
    "python functions": [False, False, False],
    "profiled": {},
    "traced": [],
    "autospec": {"refused": [], "recorded with self": False, "recorded without self": True},
}


INHERITED_DOC = "Initialize self.  See help(type(self)) for accurate signature."


class SwitchTest(support.CompiledTestCase):
    """The switch's values in a child's environment (None: not there), and what the tools see."""

    def views(self, env_value, set_in_process=None):
        views = child_processes.run_in_child_json(self, report_views, set_in_process, env={SWITCH: env_value})
        # Either class is the module's own, under one name, and reloads as itself.
        self.assertEqual(views.pop("names"), [NAME, NAME, "RouteInfo"])
        self.assertEqual(views.pop("one module"), [True, True, True])
        self.assertEqual(views.pop("reloaded"), views["file"])
        self.assertTrue(views.pop("works"))
        return views

    def test_set_to_any_text_but_0_the_tools_see_the_python_class(self):
        for value in ("1", "yes", "00"):
            with self.subTest(value=value):
                self.assertEqual(self.views(value), PYTHON_VIEWS)

    def test_unset_empty_or_0_the_compiled_module_that_the_tools_do_not_see_into(self):
        for value in (None, "", "0"):
            with self.subTest(value=value):
                self.assertEqual(self.views(value), COMPILED_VIEWS)

    def test_set_through_os_environ_before_the_first_import(self):
        self.assertEqual(self.views(None, set_in_process="1"), PYTHON_VIEWS)
        self.assertEqual(self.views("1", set_in_process="0"), COMPILED_VIEWS)

    def test_pydoc_pages_differ_where_docs_tools_md_says(self):
        pure = child_processes.run_in_child_json(self, report_pages, env={SWITCH: "1"})
        compiled = child_processes.run_in_child_json(self, report_pages, env={SWITCH: None})
        # The Python class's __init__ has the docstring it inherits, of object.__init__, which pydoc
        # finds for Python functions only.
        for label in ("module", "class", "__init__"):
            lines = pure[label].splitlines(True)
            inherited = [line for line in lines if line.strip(" |\n") == INHERITED_DOC]
            self.assertEqual(len(inherited), 1, pure[label])
            pure[label] = "".join(line for line in lines if line not in inherited)
        self.assertEqual(compiled["class"], pure["class"])
        for name in support.METHOD_NAMES:
            with self.subTest(name):
                # pydoc names Python functions, built-in functions and methods in the title; of any
                # other object it gives the type's name.
                title, rest = compiled[name].split("\n", 1)
                self.assertEqual(title, "Help on function in module %s:" % NAME)
                self.assertEqual(pure[name], "Help on function %s in module %s:\n%s" % (name, NAME, rest))
        # The module page: its file, and the doctest table of the compiled module's dictionary.
        compiled_lines, pure_lines = compiled["module"].splitlines(), pure["module"].splitlines()
        for lines, file_name in ((compiled_lines, "RouteInfo" + support.EXT_SUFFIX), (pure_lines, "RouteInfo.py")):
            file_line = lines.index("FILE") + 1
            self.assertTrue(lines[file_line].endswith(os.sep + file_name), lines[file_line])
            del lines[file_line]
        data = compiled_lines.index("DATA")
        self.assertEqual(compiled_lines[data:data + 3], ["DATA", "    __test__ = {}", ""])
        del compiled_lines[data:data + 3]
        self.assertEqual(compiled_lines, pure_lines)

    def test_this_process_runs_the_compiled_module(self):
        # The suites' own process: every view of the compiled class, as the children report it.
        self.assertNotIn(SWITCH, os.environ)
        cls = self.module.RouteInfo
        self.assertIsInstance(self.module.__spec__.loader, importlib.machinery.ExtensionFileLoader)
        self.assertEqual(profiled_calls(cls), COMPILED_VIEWS["profiled"])
        self.assertEqual(traced_lines(cls), COMPILED_VIEWS["traced"])
        self.assertEqual(autospec_checks(cls), COMPILED_VIEWS["autospec"])
        # The same checks see the Python class, loaded from its file under another name.
        pure = support.load_file("routeinfo_pure", os.path.join(support.package_dir(), support.SOURCE_PATH))
        self.assertEqual(profiled_calls(pure.RouteInfo), PYTHON_VIEWS["profiled"])
        self.assertEqual(traced_lines(pure.RouteInfo), PYTHON_VIEWS["traced"])
        self.assertEqual(autospec_checks(pure.RouteInfo), PYTHON_VIEWS["autospec"])



# A doctest of a failing call, written with the Python class's message as 3.7 gives it.
DOCTEST_OF_A_MESSAGE = """
>>> RouteInfo().add_gke_export_routes()  # doctest: +IGNORE_EXCEPTION_DETAIL
Traceback (most recent call last):
TypeError: add_gke_export_routes() missing 1 required positional argument: 'route'
"""


class WaysOutTest(support.CompiledTestCase):
    """What docs/tools.md advises where the switch is not wanted, with the compiled module."""

    def setUp(self):
        self.pure = support.load_file("routeinfo_pure", os.path.join(support.package_dir(), support.SOURCE_PATH))

    def test_autospec_of_the_python_classs_method_checks_the_compiled_classs_calls(self):
        cls = self.module.RouteInfo
        spec = self.pure.RouteInfo.add_gke_export_routes
        with mock.patch.object(cls, "add_gke_export_routes", autospec=spec) as patched:
            obj = cls()
            obj.add_gke_export_routes("r")
            with self.assertRaises(TypeError):
                obj.add_gke_export_routes()
        self.assertEqual(patched.call_args_list, [mock.call(obj, "r")])
        checked = mock.create_autospec(self.pure.RouteInfo, instance=True)
        with self.assertRaises(TypeError):
            checked.add_gke_export_routes(1, 2)

    def test_a_doctest_of_a_message_passes_with_ignore_exception_detail(self):
        def failures(cls, text):
            test = doctest.DocTestParser().get_doctest(text, {"RouteInfo": cls}, "message", None, 0)
            runner = doctest.DocTestRunner(verbose=False)
            runner.run(test, out=lambda report: None)
            return runner.summarize(verbose=False).failed

        strict = DOCTEST_OF_A_MESSAGE.replace("  # doctest: +IGNORE_EXCEPTION_DETAIL", "")
        self.assertEqual([failures(self.module.RouteInfo, text) for text in (DOCTEST_OF_A_MESSAGE, strict)], [0, 1])
        self.assertEqual(failures(self.pure.RouteInfo, DOCTEST_OF_A_MESSAGE), 0)


if __name__ == "__main__":
    unittest.main()
