"""Creation of the module object: one module object per process once executed, the copy of the
spec's attributes, and one interpreter per process. Every case that changes the module's
process-wide state runs in a child interpreter."""

import _imp
import builtins
import gc
import importlib
import importlib.machinery
import importlib.util
import json
import os
import sys
import tempfile
import types
import unittest

from tests.python import child_processes, support
from tests.python.child_processes import report_json
from tests.python.support import exercise, extension_spec, module_definition

NAME = support.MODULE_NAME
REFUSAL = "Interpreter change detected - this module can only be loaded into one interpreter per process."

# ---------------------------------------------------------------------------
# Run in child interpreters, by name.

# The values a spec attribute row names.
SPEC_VALUES = {"loader": object(), "origin": "/elsewhere/RouteInfo.so", "parent": "elsewhere",
               "locations": ["/elsewhere"], "none": None}


def _label(value):
    for name, known in SPEC_VALUES.items():
        if value is known:
            return name
    return repr(value)


def _make_spec(name, rows):
    namespace = {"name": name}
    for attribute, (how, what) in rows.items():
        if how == "value":
            namespace[attribute] = SPEC_VALUES[what]
        else:
            def read(self, error=getattr(builtins, what), attribute=attribute):
                raise error("reading " + attribute)
            namespace[attribute] = property(read)
    return type("Spec", (), namespace)()


def spec_copy(cases):
    """Runs the module's create slot on spec objects made from each case's attribute rows, through
    PyModule_FromDefAndSpec2, before the module is ever executed. Each row maps a spec attribute to
    ["value", label] or ["raise", exception name]."""
    definition, from_def_and_spec = module_definition()
    results = []
    for index, rows in enumerate(cases):
        name = "probe%d.RouteInfo" % index
        try:
            module = from_def_and_spec(definition, _make_spec(name, rows), 1013)
        except Exception as exc:
            gc.collect()
            left = [m for m in gc.get_objects() if isinstance(m, types.ModuleType) and m.__name__ == name]
            results.append({"error": [type(exc).__name__, str(exc)], "modules_left": len(left)})
        else:
            copied = {key: _label(module.__dict__[key])
                      for key in ("__loader__", "__file__", "__package__", "__path__") if key in module.__dict__}
            results.append({"name": module.__name__, "copied": copied})
    # The module was never executed, so the import still builds it anew.
    results.append({"works": exercise(support.load_compiled().RouteInfo)})
    report_json(results)


def reimport_after_removal():
    first = support.load_compiled()
    cls = first.RouteInfo
    first.marker = "kept"
    del sys.modules[NAME]
    second = importlib.import_module(NAME)

    # Once executed, creation hands out that module without reading the spec: neither another
    # name nor a failing attribute matters.
    class OtherSpec:
        name = "elsewhere.RouteInfo"
        origin = extension_spec().origin

        @property
        def loader(self):
            raise ValueError("the spec was read")

    third = _imp.create_dynamic(OtherSpec())
    report_json({
        "same_module": second is first,
        "same_class": second.RouteInfo is cls,
        "marker": getattr(second, "marker", None),
        "registered": sys.modules.get(NAME) is first,
        "created_again": third is first,
        "name": first.__name__,
        "works": exercise(second.RouteInfo),
    })


def sub_interpreter_imports(out_path):
    """Run in the sub-interpreter: tries the import twice and writes what it met into a file."""
    outcomes = []
    for _ in range(2):
        try:
            import tavro_gcp.res.RouteInfo  # noqa: F401
        except BaseException as exc:
            outcomes.append([type(exc).__name__, str(exc)])
        else:
            outcomes.append(None)
    with open(out_path, "w") as f:
        json.dump(outcomes, f)


def _successful_import():
    return {"works": exercise(support.load_compiled().RouteInfo)}


def _failed_import():
    # The create slot fixes the interpreter before it reads the spec's attributes.
    class BrokenSpec(importlib.machinery.ModuleSpec):
        @property
        def parent(self):
            raise LookupError("no parent")

    spec = extension_spec()
    try:
        importlib.util.module_from_spec(BrokenSpec(spec.name, spec.loader, origin=spec.origin))
    except LookupError as exc:
        return {"error": str(exc)}
    return {"error": None}


FIRST_STEPS = {"after a successful import": _successful_import, "after a failed import": _failed_import}


def second_interpreter(case):
    """The first step of the case, then a sub-interpreter that imports the module."""
    import _testcapi
    first = FIRST_STEPS[case]()
    out_path = os.path.join(tempfile.mkdtemp(), "outcomes.json")
    status = _testcapi.run_in_subinterp(child_processes.child_code(sub_interpreter_imports, out_path))
    with open(out_path) as f:
        outcomes = json.load(f)
    report_json({"first": first, "status": status, "outcomes": outcomes,
            "main_after": exercise(support.load_compiled().RouteInfo)})


class ModuleCreationTest(support.CompiledTestCase):

    def test_spec_attributes_copied_into_the_new_module(self):
        # (case, spec attribute rows, expected result). A module starts with __loader__ and
        # __package__ set to None, so only "__file__" and "__path__" show a copy of None.
        cases = [
            ("all four copied",
             {"loader": ["value", "loader"], "origin": ["value", "origin"], "parent": ["value", "parent"],
              "submodule_search_locations": ["value", "locations"]},
             {"copied": {"__loader__": "loader", "__file__": "origin", "__package__": "parent",
                         "__path__": "locations"}}),
            ("None copied except for __path__",
             {"loader": ["value", "none"], "origin": ["value", "none"], "parent": ["value", "none"],
              "submodule_search_locations": ["value", "none"]},
             {"copied": {"__loader__": "none", "__file__": "none", "__package__": "none"}}),
            ("absent attributes are skipped",
             {},
             {"copied": {"__loader__": "none", "__package__": "none"}}),
            ("an AttributeError counts as absent",
             {"loader": ["value", "loader"], "origin": ["raise", "AttributeError"],
              "parent": ["value", "parent"], "submodule_search_locations": ["raise", "AttributeError"]},
             {"copied": {"__loader__": "loader", "__package__": "parent"}}),
            ("another error from the first attribute fails the creation",
             {"loader": ["raise", "ValueError"], "origin": ["value", "origin"]},
             {"error": ["ValueError", "reading loader"], "modules_left": 0}),
            ("another error from the last attribute fails the creation",
             {"loader": ["value", "loader"], "origin": ["value", "origin"], "parent": ["value", "parent"],
              "submodule_search_locations": ["raise", "LookupError"]},
             {"error": ["LookupError", "reading submodule_search_locations"], "modules_left": 0}),
        ]
        results = child_processes.run_in_child_json(self, spec_copy, [rows for _, rows, _ in cases])
        self.assertEqual(results[-1], {"works": True})
        for index, (case, _, expected) in enumerate(cases):
            with self.subTest(case=case):
                if "copied" in expected:
                    expected = dict(expected, name="probe%d.RouteInfo" % index)
                self.assertEqual(results[index], expected)

    def test_reimport_after_removal_gives_the_same_module_and_class(self):
        result = child_processes.run_in_child_json(self, reimport_after_removal)
        self.assertEqual(result, {"same_module": True, "same_class": True, "marker": "kept", "registered": True,
                                  "created_again": True, "name": support.MODULE_NAME, "works": True})

    def test_second_interpreter_is_refused(self):
        expected_first = {"after a successful import": {"works": True},
                          "after a failed import": {"error": "no parent"}}
        for case in FIRST_STEPS:
            with self.subTest(case=case):
                result = child_processes.run_in_child_json(self, second_interpreter, case)
                self.assertEqual(result["first"], expected_first[case])
                self.assertEqual(result["status"], 0)
                self.assertEqual(result["outcomes"], [["ImportError", REFUSAL]] * 2)
                self.assertTrue(result["main_after"])


if __name__ == "__main__":
    unittest.main()
