"""The build backend's reader of pyproject.toml: documents of TOML 1.0 read as TOML defines them,
the rest refused in one line naming the line, and the same verdicts as tomllib's."""

import json
import re
import subprocess
import unittest

from tests.python import support
from tests.python import wheel_support as ws

# Documents the backend reads, with what TOML says they hold.
TOML_READ = [
    ('a = "see [docs"\nb = 1\n', {"a": "see [docs", "b": 1}),
    ('[ project ]\nname = "x"  # a comment\n', {"project": {"name": "x"}}),
    ("a = 'C:\\new'\n", {"a": "C:\\new"}),
    ('a = "t\\tq\\"\\\\ \\u00e9\\U0001F600 # no comment"\n', {"a": 't\tq"\\ \u00e9\U0001F600 # no comment'}),
    ('a = """\\\n   one \\\n   two"""\n', {"a": "one two"}),
    ('a = """\nfirst\n  "x" ""\n"""\n', {"a": 'first\n  "x" ""\n'}),
    ("a = '''\nfirst\n  'x' \\n''\n'''\n", {"a": "first\n  'x' \\n''\n"}),
    ('a = """x"""""\n', {"a": 'x""'}),
    ('a = [\n  "x", # one\n  [1, 2],\n  "]",\n]\n', {"a": ["x", [1, 2], "]"]}),
    ('a = { b = "c", d.e = 1, f = [] }\n', {"a": {"b": "c", "d": {"e": 1}, "f": []}}),
    ('"q k".x = 1\nsite . "a.b" = 2\n1-a_b = true\n', {"q k": {"x": 1}, "site": {"a.b": 2}, "1-a_b": True}),
    ("[[t]]\nn = 1\n[[t]]\nn = 2\n[t.sub]\n", {"t": [{"n": 1}, {"n": 2, "sub": {}}]}),
    ("a = [0x1F, 0o17, 0b101, 1_000, -3, +4, 1.5, 1e3, -2E-2, inf, false]\n",
     {"a": [31, 15, 5, 1000, -3, 4, 1.5, 1000.0, -0.02, float("inf"), False]}),
    ('a = 1\r\nb = "x"\r\n# end\r\n', {"a": 1, "b": "x"}),
    ("[a.b]\nc = 1\n[a]\nd = 2\n", {"a": {"b": {"c": 1}, "d": 2}}),
    ('[fruit]\napple.color = "red"\n[fruit.apple.texture]\nsmooth = true\n',
     {"fruit": {"apple": {"color": "red", "texture": {"smooth": True}}}}),
    ("a = ''\nb = \"\"\n\n\n", {"a": "", "b": ""}),
    ("[a.b.c]\n[a]\nb.d = 1\n", {"a": {"b": {"c": {}, "d": 1}}}),
]
# Documents it refuses: (text, line the message names, what it says, whether TOML allows it).
TOML_REFUSED = [
    ('a = "unterminated\nb = 1\n', 1, "without its closing quote", False),
    ("a = 1\n\na = 2\n", 3, "defined twice", False),
    ("[a]\nx = 1\n[ a ]\n", 3, "defined before", False),
    ('a = "\\x41"\n', 1, "not an escape", False),
    ('a = "\\uD800"\n', 1, "not a Unicode scalar value", False),
    ("b = 2\na = { b = 1,\n c = 2 }\n", 2, "one line", False),
    ("a = 1 b = 2\n", 1, "unexpected 'b'", False),
    ("[a\nb = 1\n", 1, "must end with ]", False),
    ("a.b = 1\n[a]\n", 2, "defined before", False),
    ("a = {b = 1}\n[a.c]\n", 2, "defined before", False),
    ("a = [1]\n[[a]]\n", 2, "defined before", False),
    ("[a.b.c]\n[a]\nb.d = 1\n[a.b]\n", 4, "defined before", False),
    ("[a.b.c]\n[a]\nb.c.y = 1\n", 3, "extends b.c", False),
    ("a.b = 1\na.b.c = 2\n", 2, "extends a.b", False),
    ('a = "x\x01"\n', 1, "control character", False),
    ("a = '''x''''''\n", 1, "more than two quotes", False),
    ("a = 01\n", 1, "expected a value", False),
    ("a = 1.\n", 1, "expected a value", False),
    ("a = 1\rb = 2\n", 1, "unexpected '\\r'", False),
    ("x = 1\n\nd = 1979-05-27\n", 3, "dates and times are not supported", True),
]


def tomllib_results(documents):
    """What the tomllib of Python 3.11 or later makes of each document: ["ok", value] or
    ["error", message]; None when no such interpreter is installed."""
    for version in ((3, 11), (3, 12), (3, 13)):
        python = ws.installed_python(version)
        if python is not None:
            proc = subprocess.run([python, "-c", TOMLLIB_CHILD], input=json.dumps(documents), stdout=subprocess.PIPE,
                                  universal_newlines=True, env=ws.child_env(), check=True)
            return json.loads(proc.stdout)
    return None


TOMLLIB_CHILD = """\
import json, sys, tomllib
out = []
for text in json.load(sys.stdin):
    try:
        out.append(["ok", tomllib.loads(text)])
    except tomllib.TOMLDecodeError as error:
        out.append(["error", str(error)])
print(json.dumps(out, default=str))
"""


class PyprojectReaderTest(support.CompiledTestCase):
    """The backend's TOML reader against the documents above, and against tomllib where there is one."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.reader = ws.backend("toml_reader")
        cls.error = ws.backend("errors").BuildError

    def read(self, text):
        return self.reader.TomlReader(text, "pyproject.toml").read()

    def test_reads_what_toml_defines(self):
        for text, expected in TOML_READ:
            with self.subTest(text=text):
                self.assertEqual(self.read(text), expected)

    def test_refuses_the_rest_naming_the_line(self):
        for text, line, message, _ in TOML_REFUSED:
            with self.subTest(text=text):
                with self.assertRaises(self.error) as caught:
                    self.read(text)
                self.assertRegex(str(caught.exception), r"^pyproject\.toml:%d: .*%s" % (line, re.escape(message)))
                self.assertNotIn("\n", str(caught.exception))

    def test_tomllib_agrees(self):
        results = tomllib_results([text for text, _ in TOML_READ] + [text for text, *_ in TOML_REFUSED])
        if results is None:
            self.skipTest("no Python 3.11 or later is installed to compare with its tomllib")
        for (text, expected), (status, value) in zip(TOML_READ, results):
            with self.subTest(text=text):
                self.assertEqual((status, value), ("ok", expected))
        for (text, _, _, allowed), (status, _) in zip(TOML_REFUSED, results[len(TOML_READ):]):
            with self.subTest(text=text):
                self.assertEqual(status, "ok" if allowed else "error")


if __name__ == "__main__":
    unittest.main()
