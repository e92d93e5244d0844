"""Creation of the module object: one module object per process once executed, the copy of the
spec's attributes, and one interpreter per process. Every case that changes the module's
process-wide state runs in a child interpreter."""

import json
import textwrap
import unittest

from tests.python import child_support, support

REFUSAL = "Interpreter change detected - this module can only be loaded into one interpreter per process."

# Runs the module's create slot on spec objects made from a table of attribute rows, through
# PyModule_FromDefAndSpec2, before the module is ever executed. Each row maps a spec attribute
# to ["value", label] or ["raise", exception name].
SPEC_COPY = """
import builtins, gc, types
definition, from_def_and_spec = module_definition()

VALUES = {"loader": object(), "origin": "/elsewhere/RouteInfo.so", "parent": "elsewhere",
          "locations": ["/elsewhere"], "none": None}

def label(value):
    for name, known in VALUES.items():
        if value is known:
            return name
    return repr(value)

def make_spec(name, rows):
    namespace = {"name": name}
    for attribute, (how, what) in rows.items():
        if how == "value":
            namespace[attribute] = VALUES[what]
        else:
            def read(self, error=getattr(builtins, what), attribute=attribute):
                raise error("reading " + attribute)
            namespace[attribute] = property(read)
    return type("Spec", (), namespace)()

results = []
for index, rows in enumerate(CASES):
    name = "probe%d.RouteInfo" % index
    try:
        module = from_def_and_spec(definition, make_spec(name, rows), 1013)
    except Exception as exc:
        gc.collect()
        left = [m for m in gc.get_objects() if isinstance(m, types.ModuleType) and m.__name__ == name]
        results.append({"error": [type(exc).__name__, str(exc)], "modules_left": len(left)})
    else:
        copied = {key: label(module.__dict__[key])
                  for key in ("__loader__", "__file__", "__package__", "__path__") if key in module.__dict__}
        results.append({"name": module.__name__, "copied": copied})
# The module was never executed, so the import still builds it anew.
results.append({"works": exercise(support.load_compiled().RouteInfo)})
report(results)
"""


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
        code = "CASES = %s\n%s" % (json.dumps([rows for _, rows, _ in cases]), SPEC_COPY)
        results = child_support.run_json(self, code)
        self.assertEqual(results[-1], {"works": True})
        for index, (case, _, expected) in enumerate(cases):
            with self.subTest(case=case):
                if "copied" in expected:
                    expected = dict(expected, name="probe%d.RouteInfo" % index)
                self.assertEqual(results[index], expected)

    def test_reimport_after_removal_gives_the_same_module_and_class(self):
        result = child_support.run_json(self, """
            first = support.load_compiled()
            cls = first.RouteInfo
            first.marker = "kept"
            del sys.modules[NAME]
            second = importlib.import_module(NAME)
            # Once executed, creation hands out that module without reading the spec: neither
            # another name nor a failing attribute matters.
            class OtherSpec:
                name = "elsewhere.RouteInfo"
                origin = extension_spec().origin
                @property
                def loader(self):
                    raise ValueError("the spec was read")
            third = _imp.create_dynamic(OtherSpec())
            report({
                "same_module": second is first,
                "same_class": second.RouteInfo is cls,
                "marker": getattr(second, "marker", None),
                "registered": sys.modules.get(NAME) is first,
                "created_again": third is first,
                "name": first.__name__,
                "works": exercise(second.RouteInfo),
            })
            """)
        self.assertEqual(result, {"same_module": True, "same_class": True, "marker": "kept", "registered": True,
                                  "created_again": True, "name": support.MODULE_NAME, "works": True})

    def test_second_interpreter_is_refused(self):
        # The sub-interpreter tries twice and writes what it met into a file.
        sub_code = textwrap.dedent("""
            import json
            outcomes = []
            for _ in range(2):
                try:
                    import tavro_gcp.res.RouteInfo
                except BaseException as exc:
                    outcomes.append([type(exc).__name__, str(exc)])
                else:
                    outcomes.append(None)
            with open(%r, "w") as f:
                json.dump(outcomes, f)
            """)
        first_steps = {
            "after a successful import": """
                first = {"works": exercise(support.load_compiled().RouteInfo)}
                """,
            # The create slot fixes the interpreter before it reads the spec's attributes.
            "after a failed import": """
                class BrokenSpec(importlib.machinery.ModuleSpec):
                    @property
                    def parent(self):
                        raise LookupError("no parent")
                spec = extension_spec()
                try:
                    importlib.util.module_from_spec(BrokenSpec(spec.name, spec.loader, origin=spec.origin))
                except LookupError as exc:
                    first = {"error": str(exc)}
                else:
                    first = {"error": None}
                """,
        }
        expected_first = {"after a successful import": {"works": True},
                          "after a failed import": {"error": "no parent"}}
        for case, first_step in first_steps.items():
            with self.subTest(case=case):
                result = child_support.run_json(self, textwrap.dedent(first_step) + textwrap.dedent("""
                    import _testcapi, os, tempfile
                    out_path = os.path.join(tempfile.mkdtemp(), "outcomes.json")
                    status = _testcapi.run_in_subinterp(SUB_CODE % out_path)
                    with open(out_path) as f:
                        outcomes = json.load(f)
                    report({"first": first, "status": status, "outcomes": outcomes,
                            "main_after": exercise(support.load_compiled().RouteInfo)})
                    """).replace("SUB_CODE", repr(sub_code)))
                self.assertEqual(result["first"], expected_first[case])
                self.assertEqual(result["status"], 0)
                self.assertEqual(result["outcomes"], [["ImportError", REFUSAL]] * 2)
                self.assertTrue(result["main_after"])


if __name__ == "__main__":
    unittest.main()
