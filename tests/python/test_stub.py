"""The stub tavro_gcp/res/RouteInfo.pyi against the compiled module, and under a type checker."""

import ast
import inspect
import os
import shutil
import subprocess
import tempfile
import unittest

from tests.python import support

STUB = os.path.join(support.PROJECT_ROOT, "tavro_gcp", "res", "RouteInfo.pyi")


def parse_stub():
    with open(STUB, encoding="utf-8") as f:
        return ast.parse(f.read(), STUB)


def annotation(node):
    """The source text of an annotation node (3.7's ast has no unparse). From 3.8 a constant is
    ast.Constant, and from 3.9 a subscript's slice is the node itself, not an ast.Index."""
    if node is None:
        return None
    if type(node).__name__ in ("NameConstant", "Constant"):
        return repr(node.value)
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Attribute):
        return annotation(node.value) + "." + node.attr
    if isinstance(node, ast.Subscript):
        inner = node.slice.value if type(node.slice).__name__ == "Index" else node.slice
        parts = inner.elts if isinstance(inner, ast.Tuple) else [inner]
        return "%s[%s]" % (annotation(node.value), ", ".join(annotation(p) for p in parts))
    raise AssertionError("unexpected annotation %s in the stub" % ast.dump(node))


def stub_parameters(func):
    """(name, kind, has default) of a stub function's parameters, in inspect's terms."""
    args = func.args
    kind = inspect.Parameter
    params = []
    first_default = len(args.args) - len(args.defaults)
    for i, arg in enumerate(args.args):
        params.append((arg.arg, kind.POSITIONAL_OR_KEYWORD, i >= first_default))
    if args.vararg:
        params.append((args.vararg.arg, kind.VAR_POSITIONAL, False))
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        params.append((arg.arg, kind.KEYWORD_ONLY, default is not None))
    if args.kwarg:
        params.append((args.kwarg.arg, kind.VAR_KEYWORD, False))
    return params


def runtime_parameters(func):
    return [(p.name, p.kind, p.default is not p.empty) for p in inspect.signature(func).parameters.values()]


# What a declared type says of a runtime value.
def conforms(value, declared):
    checks = {
        "None": lambda v: v is None,
        "List[Any]": lambda v: isinstance(v, list),
        "Dict[str, Any]": lambda v: isinstance(v, dict) and all(isinstance(k, str) for k in v),
    }
    if declared not in checks:
        raise AssertionError("the test does not know the stub's type %r" % declared)
    return checks[declared](value)


class StubMatchesModuleTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tree = parse_stub()
        cls.classes = {node.name: node for node in cls.tree.body if isinstance(node, ast.ClassDef)}
        cls.variables = {node.target.id: annotation(node.annotation)
                         for node in cls.tree.body if isinstance(node, ast.AnnAssign)}

    def test_module_names(self):
        runtime_classes = sorted(name for name, value in vars(self.module).items()
                                 if inspect.isclass(value) and value.__module__ == self.module.__name__)
        self.assertEqual(sorted(self.classes), runtime_classes)
        self.assertEqual(set(self.variables), {"__test__"})
        for name, declared in self.variables.items():
            self.assertTrue(conforms(getattr(self.module, name), declared), name)
        functions = [node.name for node in self.tree.body if isinstance(node, ast.FunctionDef)]
        self.assertEqual(functions, [], "the module has no functions of its own")

    def test_methods_and_signatures(self):
        cls = self.module.RouteInfo
        node = self.classes["RouteInfo"]
        self.assertEqual(node.bases, [], "RouteInfo derives from object alone")
        stub_methods = {item.name: item for item in node.body if isinstance(item, ast.FunctionDef)}
        runtime_methods = [name for name, value in vars(cls).items()
                           if type(value) is type(cls.__dict__["__init__"])]
        self.assertEqual(sorted(stub_methods), sorted(runtime_methods))
        for name, func in stub_methods.items():
            with self.subTest(name):
                self.assertEqual(stub_parameters(func), runtime_parameters(cls.__dict__[name]))
                self.assertEqual(func.decorator_list, [])
                self.assertIsNotNone(func.returns, "every method declares its result")
                # The parameters after self are typed.
                self.assertTrue(all(a.annotation is not None for a in func.args.args[1:]))

    def test_declared_types_hold_at_run_time(self):
        node = self.classes["RouteInfo"]
        declared = {item.name: annotation(item.returns) for item in node.body if isinstance(item, ast.FunctionDef)}
        attributes = {item.target.id: annotation(item.annotation)
                      for item in node.body if isinstance(item, ast.AnnAssign)}
        self.assertEqual(set(attributes), {"gke_export_routes"})
        obj = self.module.RouteInfo()
        results = {
            "__init__": obj.__init__(),
            "add_gke_export_routes": obj.add_gke_export_routes(object()),
            "get_gke_export_routes": obj.get_gke_export_routes(),
        }
        for name, value in results.items():
            with self.subTest(name):
                self.assertTrue(conforms(value, declared[name]), "%s returned %r" % (name, value))
        self.assertTrue(conforms(obj.gke_export_routes, attributes["gke_export_routes"]))


class TypeCheckerTest(support.CompiledTestCase):
    """mypy (from Debian's package; it runs on the machine's python3) reads the stub."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.mypy = shutil.which("mypy")

    def setUp(self):
        if self.mypy is None:
            self.skipTest("mypy is not installed (Debian package mypy)")

    def run_mypy(self, cwd, *args):
        env = dict(os.environ)
        env.pop("MYPYPATH", None)
        env.pop("PYTHONPATH", None)
        proc = subprocess.run(
            [self.mypy, "--python-version", "3.7", "--no-error-summary",
             "--cache-dir", os.path.join(cwd, ".mypy_cache")] + list(args),
            cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True, timeout=120)
        return proc.returncode, proc.stdout.splitlines(), proc.stderr

    def test_stub_passes_strict_checking(self):
        with tempfile.TemporaryDirectory(prefix="routeinfo-mypy-") as tmp:
            rc, out, err = self.run_mypy(tmp, "--strict", STUB)
        self.assertEqual((rc, out), (0, []), err)

    def test_calls_are_checked_against_the_stub(self):
        # Each line: code, and the error code mypy must report for it (None: no error).
        cases = [
            ("r = RouteInfo()", None),
            ("r.add_gke_export_routes({'dest': '10.0.0.0/8'})", None),
            ("r.add_gke_export_routes(route=None)", None),
            ("RouteInfo.add_gke_export_routes(r, 1)", None),
            ("n: int = len(r.get_gke_export_routes())", None),
            ("r.gke_export_routes.append(1)", None),
            ("RouteInfo(1)", "call-arg"),
            ("r.add_gke_export_routes()", "call-arg"),
            ("r.add_gke_export_routes(1, 2)", "call-arg"),
            ("r.add_gke_export_routes(rout=1)", "call-arg"),
            ("r.get_gke_export_routes(1)", "call-arg"),
            ("s: str = r.get_gke_export_routes()", "assignment"),
            ("x: int = r.add_gke_export_routes(1)", "func-returns-value"),
            ("r.remove_gke_export_routes(1)", "attr-defined"),
        ]
        with tempfile.TemporaryDirectory(prefix="routeinfo-mypy-") as tmp:
            # The package as a type checker sees it: the stub in place of the module.
            os.makedirs(os.path.join(tmp, "tavro_gcp", "res"))
            for rel in [rel for rel in support.backend("tree").package_files() if rel != support.SOURCE_PATH]:
                shutil.copyfile(os.path.join(support.PROJECT_ROOT, rel), os.path.join(tmp, rel))
            with open(os.path.join(tmp, "use.py"), "w", encoding="utf-8") as f:
                f.write("from tavro_gcp.res.RouteInfo import RouteInfo\n")
                f.write("".join(code + "\n" for code, _ in cases))
            rc, out, err = self.run_mypy(tmp, "--show-error-codes", "use.py")
        self.assertEqual(err, "")
        reported = {}
        for line in out:
            if ": note: " in line:
                continue
            self.assertRegex(line, r"^use\.py:\d+: error: .*  \[[a-z-]+\]$")
            lineno = int(line.split(":")[1])
            reported.setdefault(lineno, []).append(line.rsplit("[", 1)[1].rstrip("]"))
        expected = {i + 2: [code] for i, (_, code) in enumerate(cases) if code is not None}
        self.assertEqual(reported, expected, "\n".join(out))


if __name__ == "__main__":
    unittest.main()
