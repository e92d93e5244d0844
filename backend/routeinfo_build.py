"""Build backend (PEP 517 and PEP 660) of tavro_gcp: wheels for glibc and musl, an sdist,
and editable installs.

A wheel comes from the project's own CMake build, run in a temporary folder:
configure, build the module's target, then `cmake --install --component ...
--strip --prefix` into a staging folder, whose tavro_gcp tree goes into the
wheel as it is (the module stripped of its symbol table and debug sections,
nothing else changed). The source tree is only read.

Which C library a wheel is for: the config setting `libc` when the frontend
passes one, else the environment variable ROUTEINFO_WHEEL_LIBC; `glibc`
(the default) or `musl`. The wheel's platform tag is read off the built
module: manylinux_2_<N> for the newest GLIBC_2.<N> symbol version it needs
(at least 2.5), musllinux_1_1 for the musl build.

An editable install builds the module in a build folder of the project (the
config setting `build-dir`, else ROUTEINFO_EDITABLE_BUILD_DIR, else build/),
which places it into the package tree as every build of the project does,
and installs a finder that imports the package from that tree.

The sdist holds every file of the project tree but version control, caches,
compiled files and build output (see `sdist_skips`); a symbolic link or a
special file in the tree stops it.

pyproject.toml is read as TOML 1.0 (dates and times refused); [project] may
hold name, version, description, readme and requires-python, each checked
for what the metadata's format allows. Every refusal is one line.

The same from a shell, without a frontend:

    python3.7 backend/routeinfo_build.py sdist DIR
    python3.7 backend/routeinfo_build.py wheel DIR [--libc musl]
    python3.7 backend/routeinfo_build.py metadata DIR
"""

import argparse
import base64
import collections
import fnmatch
import functools
import gzip
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import unicodedata
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBC_SETTING = "ROUTEINFO_WHEEL_LIBC"
EDITABLE_BUILD_SETTING = "ROUTEINFO_EDITABLE_BUILD_DIR"
PACKAGE = "tavro_gcp"
MODULE_FILE = "RouteInfo" + sysconfig.get_config_var("EXT_SUFFIX")

# The CMake option, target and install component of each C library's build,
# and the only library its module may need.
Libc = collections.namedtuple("Libc", "options target component library")
LIBCS = {
    "glibc": Libc([], "routeinfo", "RouteInfo", "libc.so.6"),
    "musl": Libc(["-DROUTEINFO_MUSL=ON"], "routeinfo_musl", "RouteInfo_musl", "libc.so"),
}
# manylinux_2_<N> tags that have an older name of their own.
LEGACY_MANYLINUX = {5: "manylinux1", 12: "manylinux2010", 17: "manylinux2014"}

# What an sdist leaves out of the project tree. Anywhere: version control,
# caches, compiled files and the temporary files of place_module.cmake, and
# every folder holding one of BUILD_MARKERS (a CMake build folder, a virtual
# environment). At the root: the build, dist and venv folders of .gitignore.
SKIPPED_NAMES = {".git", ".hg", ".svn", "__pycache__", ".mypy_cache", ".pytest_cache"}
SKIPPED_PATTERNS = ("*.so", "*.o", "*.pyc", "*.pyo", ".RouteInfo-*.tmp")
SKIPPED_ROOT_FOLDERS = ("build", "build-*", "dist", "venv")
BUILD_MARKERS = ("CMakeCache.txt", "pyvenv.cfg")


class BuildError(Exception):
    """A wheel or sdist cannot be made; the message says why."""


# ---------------------------------------------------------------------------
# pyproject.toml.

class TomlReader:
    """A reader of TOML 1.0 (3.7 has none): every construct but dates and times,
    which pyproject.toml has no use for and which are refused.

    `read()` returns the document as dicts, lists, strings, integers, floats and
    booleans; `lines` maps the key path of every key and table to its line.
    Anything that is not TOML, or a date, stops with a BuildError naming the line.
    """

    BARE_KEY = re.compile(r"[A-Za-z0-9_-]+")
    NUMBER = re.compile(
        r"[+-]?(?:inf|nan)"
        r"|0x[0-9A-Fa-f](?:_?[0-9A-Fa-f])*|0o[0-7](?:_?[0-7])*|0b[01](?:_?[01])*"
        r"|[+-]?(?:0|[1-9](?:_?[0-9])*)(?:\.[0-9](?:_?[0-9])*)?(?:[eE][+-]?[0-9](?:_?[0-9])*)?")
    DATE_OR_TIME = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]{2}:[0-9]{2}")
    ESCAPES = {"b": "\b", "t": "\t", "n": "\n", "f": "\f", "r": "\r", '"': '"', "\\": "\\"}
    # What no string or comment may hold as it is: the control characters but tab.
    CONTROL = re.compile(r"[\x00-\x08\x0a-\x1f\x7f]")
    LINE_END_BACKSLASH = re.compile(r"\\[ \t]*\r?\n[ \t\r\n]*")

    def __init__(self, text, name):
        self.text, self.name, self.pos = text, name, 0
        self.lines = {}
        # How each table came to be, by id: "header" ([a]), "implicit" (a
        # parent in a header), "dotted" (a.b = ...), "frozen" (an inline
        # table or a value inside an array), "tables" (the list of [[a]]).
        self.kinds = {}

    # -- positions and errors
    def line(self, pos=None):
        return self.text.count("\n", 0, self.pos if pos is None else pos) + 1

    def fail(self, message, pos=None):
        raise BuildError("%s:%d: %s" % (self.name, self.line(pos), message))

    def peek(self, count=1):
        return self.text[self.pos:self.pos + count]

    def skip_spaces(self):
        while self.peek() in (" ", "\t") and self.peek():
            self.pos += 1

    def skip_comment(self):
        if self.peek() == "#":
            end = self.text.find("\n", self.pos)
            end = len(self.text) if end < 0 else end
            if end > self.pos and self.text[end - 1] == "\r" and end < len(self.text):
                end -= 1
            if self.CONTROL.search(self.text, self.pos, end):
                self.fail("a control character in a comment")
            self.pos = end

    def skip_line_break(self):
        if self.peek(2) == "\r\n":
            self.pos += 2
        elif self.peek() == "\n":
            self.pos += 1
        else:
            return False
        return True

    def end_of_line(self, what):
        """Spaces, a comment, then a line break or the end of the text."""
        self.skip_spaces()
        self.skip_comment()
        if not self.skip_line_break() and self.peek():
            self.fail("unexpected %r after %s" % (self.peek(), what))

    def skip_blank(self):
        """Spaces, comments and line breaks, as an array allows between its values."""
        while True:
            self.skip_spaces()
            self.skip_comment()
            if not self.skip_line_break():
                return

    # -- the document
    def read(self):
        root = {}
        table, prefix = root, ()
        while self.pos < len(self.text):
            self.skip_spaces()
            if self.peek() in ("#", "\n", "\r", ""):
                self.end_of_line("a comment")
            elif self.peek() == "[":
                table, prefix = self.header(root)
                self.end_of_line("the table header")
            else:
                self.key_value(table, prefix)
                self.end_of_line("the value")
        return root

    def header(self, root):
        start = self.pos
        many = self.peek(2) == "[["
        self.pos += 2 if many else 1
        self.skip_spaces()
        keys = self.key()
        close = "]]" if many else "]"
        if self.peek(len(close)) != close:
            self.fail("a table header must end with %s" % close)
        self.pos += len(close)
        table = root
        for depth, key in enumerate(keys):
            last = depth == len(keys) - 1
            value = table.get(key)
            kind = self.kinds.get(id(value))
            if value is None:
                value = table[key] = [] if last and many else {}
                self.kinds[id(value)] = "tables" if last and many else "header" if last else "implicit"
                self.lines[tuple(keys[:depth + 1])] = self.line(start)
                kind = self.kinds[id(value)]
            elif last and not many and kind == "implicit":
                self.kinds[id(value)] = "header"
                self.lines[tuple(keys)] = self.line(start)
            elif (last and not (many and kind == "tables")) or kind not in ("implicit", "header", "dotted", "tables"):
                self.fail("the table %s is defined before" % ".".join(keys[:depth + 1]), start)
            if kind == "tables":
                if last:
                    value.append({})
                    self.kinds[id(value[-1])] = "header"
                value = value[-1]
            table = value
        return table, tuple(keys)

    def key(self):
        keys = [self.simple_key()]
        while True:
            self.skip_spaces()
            if self.peek() != ".":
                return keys
            self.pos += 1
            self.skip_spaces()
            keys.append(self.simple_key())

    def simple_key(self):
        if self.peek() == '"' and self.peek(3) != '"""':
            return self.basic_string()
        if self.peek() == "'" and self.peek(3) != "'''":
            return self.literal_string()
        match = self.BARE_KEY.match(self.text, self.pos)
        if not match:
            self.fail("expected a key, found %r" % (self.peek() or "the end of the file"))
        self.pos = match.end()
        return match.group()

    def assignment(self):
        """`key = value`: the key's position, its parts and the value."""
        start = self.pos
        keys = self.key()
        if self.peek() != "=":
            self.fail("expected = after the key %s" % ".".join(keys))
        self.pos += 1
        self.skip_spaces()
        return start, keys, self.value()

    def key_value(self, table, prefix):
        start, keys, value = self.assignment()
        self.store(table, keys, value, start)
        for depth in range(len(keys)):
            self.lines.setdefault(prefix + tuple(keys[:depth + 1]), self.line(start))

    def store(self, table, keys, value, start):
        for depth, key in enumerate(keys[:-1]):
            inner = table.get(key)
            if inner is None:
                inner = table[key] = {}
                self.kinds[id(inner)] = "dotted"
            elif self.kinds.get(id(inner)) == "implicit":
                # A table that only a header's name made: dotted keys define it from here on.
                self.kinds[id(inner)] = "dotted"
            elif self.kinds.get(id(inner)) != "dotted":
                self.fail("the key %s extends %s, which is defined before" % (".".join(keys), ".".join(keys[:depth + 1])), start)
            table = inner
        if keys[-1] in table:
            self.fail("the key %s is defined twice" % ".".join(keys), start)
        table[keys[-1]] = value

    # -- values
    def value(self):
        start = self.pos
        if self.peek(3) == '"""':
            return self.multiline_string('"')
        if self.peek(3) == "'''":
            return self.multiline_string("'")
        if self.peek() == '"':
            return self.basic_string()
        if self.peek() == "'":
            return self.literal_string()
        if self.peek() == "[":
            return self.array()
        if self.peek() == "{":
            return self.inline_table()
        for word, meaning in (("true", True), ("false", False)):
            if self.text.startswith(word, self.pos) and not self.BARE_KEY.match(self.text, self.pos + len(word)):
                self.pos += len(word)
                return meaning
        if self.DATE_OR_TIME.match(self.text, self.pos):
            self.fail("dates and times are not supported")
        match = self.NUMBER.match(self.text, self.pos)
        if not match or re.match(r"[A-Za-z0-9_.+-]", self.text[match.end():match.end() + 1]):
            self.fail("expected a value, found %r" % (self.text[start:start + 20].split("\n")[0] or "nothing"))
        self.pos = match.end()
        text = match.group().replace("_", "")
        if text[:2] in ("0x", "0o", "0b"):
            return int(text[2:], {"x": 16, "o": 8, "b": 2}[text[1]])
        if re.fullmatch(r"[+-]?[0-9]+", text):
            return int(text)
        return float(text)

    def freeze(self, value):
        if isinstance(value, (dict, list)):
            self.kinds[id(value)] = "frozen"

    def array(self):
        self.pos += 1
        items = []
        while True:
            self.skip_blank()
            if self.peek() == "]":
                self.pos += 1
                return items
            items.append(self.value())
            self.freeze(items[-1])
            self.skip_blank()
            if self.peek() == ",":
                self.pos += 1
            elif self.peek() != "]":
                self.fail("expected , or ] in the array")

    def inline_table(self):
        """{ key = value, ... } on one line; it and its tables take no keys afterwards."""
        self.pos += 1
        table = {}
        self.skip_spaces()
        if self.peek() == "}":
            self.pos += 1
            return table
        dotted = []
        while True:
            self.skip_spaces()
            if self.peek() in ("\n", "\r", "#", ""):
                self.fail("an inline table must be on one line")
            start, keys, value = self.assignment()
            self.freeze(value)
            self.store(table, keys, value, start)
            dotted.append((table, keys))
            self.skip_spaces()
            if self.peek() == "}":
                self.pos += 1
                for outer, keys in dotted:
                    for key in keys[:-1]:
                        outer = outer[key]
                        self.freeze(outer)
                return table
            if self.peek() != ",":
                self.fail("expected , or } in the inline table, which must be on one line")
            self.pos += 1

    def basic_string(self):
        self.pos += 1
        out = []
        while True:
            char = self.peek()
            if char == '"':
                self.pos += 1
                return "".join(out)
            if char in ("", "\n") or self.peek(2) == "\r\n":
                self.fail("a string without its closing quote")
            if char == "\\":
                out.append(self.escape())
            elif self.CONTROL.match(char):
                self.fail("a control character (U+%04X) in a string: write it as an escape" % ord(char))
            else:
                out.append(char)
                self.pos += 1

    def escape(self):
        char = self.text[self.pos + 1:self.pos + 2]
        if char in self.ESCAPES:
            self.pos += 2
            return self.ESCAPES[char]
        if char in ("u", "U"):
            size = 4 if char == "u" else 8
            digits = self.text[self.pos + 2:self.pos + 2 + size]
            if not re.fullmatch("[0-9A-Fa-f]{%d}" % size, digits):
                self.fail("\\%s needs %d hexadecimal digits" % (char, size))
            code = int(digits, 16)
            if code > 0x10FFFF or 0xD800 <= code <= 0xDFFF:
                self.fail("\\%s%s is not a Unicode scalar value" % (char, digits))
            self.pos += 2 + size
            return chr(code)
        self.fail("\\%s is not an escape of TOML" % (char or " at the end of the file"))

    def literal_string(self):
        end = self.pos + 1
        while self.text[end:end + 1] not in ("'", "\n", ""):
            end += 1
        if self.text[end:end + 1] != "'":
            self.fail("a string without its closing quote")
        if self.CONTROL.search(self.text, self.pos + 1, end):
            self.fail("a control character in a string")
        value = self.text[self.pos + 1:end]
        self.pos = end + 1
        return value

    def multiline_string(self, quote):
        """A multi-line basic (\"\"\") or literal (''') string."""
        start = self.pos
        self.pos += 3
        # A line break right after the opening quotes is not part of the string.
        self.skip_line_break()
        out = []
        while True:
            if self.peek(3) == quote * 3:
                # Up to two quotes before the closing three belong to the string.
                run = 3
                while self.text[self.pos + run:self.pos + run + 1] == quote:
                    run += 1
                if run > 5:
                    self.fail("more than two quotes before the end of a multi-line string")
                self.pos += run
                out.append(quote * (run - 3))
                return "".join(out)
            char = self.peek()
            if char == "":
                self.fail("a multi-line string without its closing quotes", start)
            if quote == '"' and char == "\\":
                # A backslash that ends a line drops the line break and the blanks after it.
                match = self.LINE_END_BACKSLASH.match(self.text, self.pos)
                if match and "\r" in match.group().replace("\r\n", ""):
                    self.fail("a carriage return without a line feed")
                if match:
                    self.pos = match.end()
                else:
                    out.append(self.escape())
            elif self.skip_line_break():
                out.append("\n")
            elif self.CONTROL.match(char):
                self.fail("a control character (U+%04X) in a string" % ord(char))
            else:
                out.append(char)
                self.pos += 1


def read_toml(path, name):
    """The document in the file at `path` (`name` in messages), and the line of each key path."""
    data = read_project_file(path, name)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise BuildError("%s:%d: not UTF-8" % (name, data.count(b"\n", 0, error.start) + 1)) from None
    reader = TomlReader(text, name)
    return reader.read(), reader.lines


def read_regular(path, name):
    """(bytes, executable) of the regular file at `path`; `name` is its name in the project, for
    messages. A symbolic link or a special file (a FIFO would block) is refused, never followed
    or opened as it is."""
    try:
        mode = os.lstat(path).st_mode
        if stat.S_ISLNK(mode):
            raise BuildError("%s is a symbolic link: only regular files of the project are read" % name)
        if not stat.S_ISREG(mode):
            raise BuildError("%s is not a regular file" % name)
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as error:
        raise BuildError("cannot read %s: %s" % (name, error.strerror)) from None
    with os.fdopen(fd, "rb") as handle:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise BuildError("%s is not a regular file" % name)
        return handle.read(), bool(mode & 0o100)


def read_project_file(path, name):
    return read_regular(path, name)[0]


# ---------------------------------------------------------------------------
# Metadata.

# The [project] keys the backend writes into the metadata; any other stops the
# build rather than being left out of it.
PROJECT_KEYS = ("name", "version", "description", "readme", "requires-python")
NAME = r"[A-Za-z0-9_]+"
VERSION = r"[0-9]+(\.[0-9]+)*([ab]|rc)?[0-9]*"
SPECIFIER = r"\s*(~=|===?|!=|<=?|>=?)\s*[A-Za-z0-9.*+!_-]+\s*"
README_TYPES = {".md": "text/markdown", ".rst": "text/x-rst"}


def one_line(value):
    """Whether a header's value stays one header: no line breaks, no control characters but tab."""
    return not any(c != "\t" and unicodedata.category(c) in ("Cc", "Zl", "Zp") for c in value)


def project_table():
    """The checked [project] table of pyproject.toml, with the readme's text under "readme-text"."""
    document, lines = read_toml(os.path.join(ROOT, "pyproject.toml"), "pyproject.toml")
    fields = document.get("project")
    if not isinstance(fields, dict):
        raise BuildError("pyproject.toml: no [project] table")
    fields = dict(fields)

    def refuse(key, message):
        line = lines.get(("project", key), lines.get(("project",), 1))
        raise BuildError("pyproject.toml:%d: [project] %s %s" % (line, key, message))

    for key, value in fields.items():
        if key not in PROJECT_KEYS:
            refuse(key, "is not supported by this backend (it reads %s)" % ", ".join(PROJECT_KEYS))
        if not isinstance(value, str):
            refuse(key, "must be a string")
        if not one_line(value):
            refuse(key, "must be one line without control characters")
    for key, pattern in (("name", NAME), ("version", VERSION)):
        if key not in fields:
            raise BuildError("pyproject.toml: [project] has no %s" % key)
        if not re.fullmatch(pattern, fields[key]):
            refuse(key, "%r is not of the form %s" % (fields[key], pattern))
    requires = fields.get("requires-python")
    if requires is not None and not re.fullmatch("%s(,%s)*" % (SPECIFIER, SPECIFIER), requires):
        refuse("requires-python", "%r is not a list of version specifiers such as >=3.7,<3.8" % requires)
    if "readme" in fields:
        try:
            fields["readme-text"] = readme_text(fields["readme"])
        except BuildError as error:
            refuse("readme", str(error))
    return fields


def readme_text(rel):
    """The text of the readme `rel`: a regular file inside the project, one that the sdist holds."""
    parts = [part for part in rel.split("/") if part not in ("", ".")]
    if os.path.isabs(rel):
        raise BuildError("%r is an absolute path: give a file of the project, relative to its root" % rel)
    if ".." in parts or not parts:
        raise BuildError("%r is not a file inside the project" % rel)
    if os.path.splitext(parts[-1])[1].lower() not in README_TYPES:
        raise BuildError("%r is neither Markdown (.md) nor reStructuredText (.rst)" % rel)
    if any(sdist_skips(parts[:depth + 1]) for depth in range(len(parts))):
        raise BuildError("%r is build output or a cache, which the sdist leaves out" % rel)
    for depth in range(1, len(parts)):
        folder = os.path.join(ROOT, *parts[:depth])
        if os.path.islink(folder) or not os.path.isdir(folder):
            raise BuildError("%r: %s is not a folder of the project" % (rel, "/".join(parts[:depth])))
    try:
        return read_project_file(os.path.join(ROOT, *parts), "/".join(parts)).decode("utf-8")
    except UnicodeDecodeError:
        raise BuildError("%r is not UTF-8" % rel) from None


def metadata_text(project):
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"], "Version: " + project["version"]]
    if "description" in project:
        lines.append("Summary: " + project["description"])
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    body = ""
    if "readme" in project:
        lines.append("Description-Content-Type: " + README_TYPES[os.path.splitext(project["readme"])[1].lower()])
        body = "\n" + project["readme-text"]
    return "\n".join(lines) + "\n" + body


# The time stamps each archive can hold: a zip's dates run from 1980 to 2107,
# a gzip header holds an unsigned 32-bit count of seconds.
ARCHIVE_TIMES = {
    "wheel": (315532800, 4354819199, "1980-01-01 to 2107-12-31, the dates a zip archive holds"),
    "sdist": (0, 4294967295, "1970-01-01 to 2106-02-07, the times a gzip header holds"),
}


def archive_time(kind):
    """Time stamp of every member of an archive of `kind`: SOURCE_DATE_EPOCH, else 1980-01-01."""
    text = os.environ.get("SOURCE_DATE_EPOCH", "")
    if text == "":
        return 315532800
    low, high, span = ARCHIVE_TIMES[kind]
    if not re.fullmatch(r"[0-9]+", text) or not low <= int(text) <= high:
        raise BuildError("SOURCE_DATE_EPOCH=%r: the %s needs a whole number of seconds from %d to %d (%s)"
                         % (text, kind, low, high, span))
    return int(text)


# ---------------------------------------------------------------------------
# The CMake build.

def run(args):
    try:
        subprocess.run(args, check=True, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError) as error:
        raise BuildError("%s: %s" % (" ".join(args), error)) from None


def cmake_command():
    cmake = shutil.which("cmake")
    if cmake is None:
        raise BuildError("cmake is not on PATH (CMake 3.25 or later is needed)")
    return cmake


def cmake_cache(build):
    """{name: value} of the build folder's CMakeCache.txt."""
    values = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
        for line in cache:
            match = re.match(r"([^#/][^:=]*)(?::[A-Z]+)?=(.*)$", line.rstrip("\n"))
            if match:
                values[match.group(1)] = match.group(2)
    return values


def check_interpreter():
    """The module is for CPython 3.7: any other interpreter stops the build before CMake runs."""
    if sys.implementation.name != "cpython" or sys.version_info[:2] != (3, 7):
        raise BuildError("the module is built for CPython 3.7, and this is %s %d.%d (%s)"
                         % (sys.implementation.name, sys.version_info[0], sys.version_info[1], sys.executable))


def cmake_build(libc, work):
    """Builds and installs the module of `libc` into <work>/stage; returns (stage, build folder)."""
    cmake = cmake_command()
    build, stage = os.path.join(work, "build"), os.path.join(work, "stage")
    # The module goes to <work>/package (the project root is the default);
    # the install goes to the staging folder, with the package at its top.
    run([cmake, "-S", ROOT, "-B", build, "-DPYTHON=" + sys.executable, "-DCMAKE_BUILD_TYPE=Release",
         "-DROUTEINFO_PACKAGE_DIR=" + os.path.join(work, "package"), "-DROUTEINFO_INSTALL_DIR=.",
         "-DROUTEINFO_ROBUSTNESS_RUNS=OFF"] + libc.options)
    run([cmake, "--build", build, "--target", libc.target, "--parallel"])
    run([cmake, "--install", build, "--component", libc.component, "--strip", "--prefix", stage])
    return stage, build


def editable_build(config_settings):
    """Builds the module in a build folder of the project, which places it into the package tree
    as every build does; returns (package folder, build folder, placed module)."""
    value = (config_settings or {}).get("build-dir") or os.environ.get(EDITABLE_BUILD_SETTING) or "build"
    if not isinstance(value, str):
        raise BuildError("the build folder (config setting build-dir or %s) must be a path" % EDITABLE_BUILD_SETTING)
    build = os.path.join(ROOT, value)
    cmake = cmake_command()
    if os.path.exists(os.path.join(build, "CMakeCache.txt")):
        # A configured folder keeps its settings (build type, package folder, interpreter).
        home = cmake_cache(build).get("CMAKE_HOME_DIRECTORY", "")
        if not home or os.path.realpath(home) != os.path.realpath(ROOT):
            raise BuildError("%s is a build folder of %s, not of %s: choose another with %s"
                             % (build, home or "another project", ROOT, EDITABLE_BUILD_SETTING))
        run([cmake, "-S", ROOT, "-B", build])
    else:
        run([cmake, "-S", ROOT, "-B", build, "-DPYTHON=" + base_interpreter()])
    run([cmake, "--build", build, "--target", "routeinfo_place", "--parallel"])
    if not os.path.isfile(os.path.join(build, "module", MODULE_FILE)):
        raise BuildError("%s builds no %s: it is configured for another interpreter than %s; "
                         "choose another build folder with %s" % (build, MODULE_FILE, sys.executable,
                                                                 EDITABLE_BUILD_SETTING))
    package = os.path.realpath(cmake_cache(build).get("ROUTEINFO_PACKAGE_DIR") or ROOT)
    module = os.path.join(package, PACKAGE, "res", MODULE_FILE)
    if not os.path.isfile(module):
        raise BuildError("the build placed no %s" % module)
    return package, build, module


def base_interpreter():
    """The interpreter that this one's virtual environment was made from, else this one: a build
    folder of the project outlives the environment that first configured it."""
    if sys.prefix != sys.base_prefix:
        base = os.path.join(sys.base_prefix, "bin", "python%d.%d" % sys.version_info[:2])
        if os.path.isfile(base) and os.access(base, os.X_OK):
            return base
    return sys.executable


def readelf(build, *args):
    """Output of the build's readelf (binutils) with `args`."""
    tool = cmake_cache(build).get("CMAKE_READELF") or shutil.which("readelf")
    if not tool:
        raise BuildError("readelf (binutils) is needed to choose the wheel's platform tag")
    return subprocess.run([tool] + list(args), check=True, stdout=subprocess.PIPE, universal_newlines=True,
                          env=dict(os.environ, LC_ALL="C")).stdout


def needs(build, module):
    """The libraries the module needs, and the symbol versions it needs of each: {library: {version}}."""
    found = {}
    for line in readelf(build, "--dynamic", module).splitlines():
        if "(NEEDED)" in line:
            found[line.split("[", 1)[1].rstrip("]")] = set()
    library = None
    for line in readelf(build, "--version-info", module).splitlines():
        fields = line.split()
        if "File:" in fields:
            library = fields[fields.index("File:") + 1]
        elif "Name:" in fields and library is not None:
            found.setdefault(library, set()).add(fields[fields.index("Name:") + 1])
    return found


def platform_tag(name, libc, needed):
    """The wheel's platform tag for a module with the given needs (see `needs`)."""
    arch = sysconfig.get_platform().split("-", 1)[1].replace("-", "_").replace(".", "_")
    extra = sorted(set(needed) - {libc.library})
    if extra:
        raise BuildError("the module needs %s besides %s: no %s wheel tag allows that"
                         % (", ".join(extra), libc.library, name))
    versions = needed.get(libc.library, set())
    if name == "musl":
        if versions:
            raise BuildError("the musl module needs symbol versions %s" % ", ".join(sorted(versions)))
        return "musllinux_1_1_" + arch
    minor = 5
    for version in versions:
        match = re.fullmatch(r"GLIBC_2\.([0-9]+)(\.[0-9]+)?", version)
        if match is None:
            raise BuildError("the module needs %s of %s, which no manylinux tag describes" % (version, libc.library))
        minor = max(minor, int(match.group(1)))
    tags = ["manylinux_2_%d_%s" % (minor, arch)]
    if minor in LEGACY_MANYLINUX:
        tags.append("%s_%s" % (LEGACY_MANYLINUX[minor], arch))
    return ".".join(tags)


def interpreter_tags():
    """(python tag, ABI tag) of the interpreter running the build, e.g. ("cp37", "cp37m")."""
    soabi = sysconfig.get_config_var("SOABI") or ""
    return "cp%d%d" % sys.version_info[:2], "cp" + soabi.split("-")[1]


def choose_libc(config_settings):
    value = (config_settings or {}).get("libc") or os.environ.get(LIBC_SETTING) or "glibc"
    if not isinstance(value, str) or value not in LIBCS:
        raise BuildError("unknown C library %r (config setting libc or %s): choose one of %s"
                         % (value, LIBC_SETTING, ", ".join(sorted(LIBCS))))
    return value


# ---------------------------------------------------------------------------
# Archives.

def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def staged_files(stage):
    """(archive name, bytes, executable) of every file in the staging folder, in name order."""
    files = []
    for folder, dirs, names in os.walk(stage):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, stage).replace(os.sep, "/")
            if not rel.startswith(PACKAGE + "/"):
                raise BuildError("the install put %s outside the package" % rel)
            files.append((rel,) + read_regular(path, rel))
    return files


def write_wheel(path, files, dist_info, dist_info_files):
    """Writes the files and the dist-info files (name -> text), with a RECORD of them all."""
    entries = list(files) + [(dist_info + "/" + name, text.encode("utf-8"), False)
                             for name, text in sorted(dist_info_files.items())]
    record = "".join("%s,%s,%d\n" % (name, record_hash(data), len(data)) for name, data, _ in entries)
    entries.append((dist_info + "/RECORD", (record + dist_info + "/RECORD,,\n").encode("utf-8"), False))
    stamp = time.gmtime(archive_time("wheel"))[:6]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, executable in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


def sdist_skips(parts):
    """Whether the sdist leaves out the file or folder whose path in the project is `parts`."""
    name = parts[-1]
    if name in SKIPPED_NAMES or any(fnmatch.fnmatchcase(name, p) for p in SKIPPED_PATTERNS):
        return True
    return len(parts) == 1 and any(fnmatch.fnmatchcase(name, p) for p in SKIPPED_ROOT_FOLDERS)


def sdist_files():
    """(name in the project, path) of every file an sdist holds, in name order: all of the project
    tree but what `sdist_skips` and BUILD_MARKERS leave out. A symbolic link or a special file
    stops it; nothing outside the tree is read."""
    found = []

    def walk(folder, parts):
        try:
            entries = sorted(os.scandir(folder), key=lambda entry: entry.name)
        except OSError as error:
            raise BuildError("cannot list %s: %s" % ("/".join(parts) or ROOT, error.strerror)) from None
        for entry in entries:
            rel = parts + [entry.name]
            name = "/".join(rel)
            if sdist_skips(rel):
                continue
            try:
                name.encode("utf-8")
            except UnicodeEncodeError:
                raise BuildError("%r: an sdist holds only UTF-8 file names" % name) from None
            mode = entry.stat(follow_symlinks=False).st_mode
            if stat.S_ISLNK(mode):
                raise BuildError("%s is a symbolic link: an sdist holds only regular files and folders" % name)
            if stat.S_ISDIR(mode):
                if not any(os.path.lexists(os.path.join(entry.path, marker)) for marker in BUILD_MARKERS):
                    walk(entry.path, rel)
            elif stat.S_ISREG(mode):
                found.append((name, entry.path))
            else:
                raise BuildError("%s is neither a regular file nor a folder: an sdist holds only those" % name)

    walk(ROOT, [])
    return sorted(found)


def write_dist_info(directory, project):
    """The wheel's .dist-info folder with its METADATA in `directory`; returns the folder's name."""
    dist_info = "%s-%s.dist-info" % (project["name"], project["version"])
    os.makedirs(os.path.join(directory, dist_info), exist_ok=True)
    with open(os.path.join(directory, dist_info, "METADATA"), "w", encoding="utf-8") as handle:
        handle.write(metadata_text(project))
    return dist_info


def finish_wheel(wheel_directory, project, platform, files):
    """Writes the wheel of `files` (see staged_files) for this interpreter; returns its file name."""
    python_tag, abi_tag = interpreter_tags()
    distribution = "%s-%s" % (project["name"], project["version"])
    tags = ["%s-%s-%s" % (python_tag, abi_tag, plat) for plat in platform.split(".")]
    wheel_text = "Wheel-Version: 1.0\nGenerator: routeinfo_build\nRoot-Is-Purelib: false\n"
    wheel_text += "".join("Tag: %s\n" % tag for tag in tags)
    filename = "%s-%s-%s-%s.whl" % (distribution, python_tag, abi_tag, platform)
    path = os.path.join(wheel_directory, filename)
    try:
        os.makedirs(wheel_directory, exist_ok=True)
        write_wheel(path, files, distribution + ".dist-info", {"METADATA": metadata_text(project), "WHEEL": wheel_text})
    except OSError as error:
        raise BuildError("cannot write %s: %s" % (path, error.strerror)) from None
    return filename


# An editable install: a .pth file whose import line runs this finder at
# every start of the environment's interpreter. It finds the package in the
# folder where the project's CMake build places the module, so that the
# environment imports the working tree, and whatever a later `cmake --build`
# of that build folder places there.
EDITABLE_MODULE = "_tavro_gcp_editable"
EDITABLE_FINDER = '''\
"""Editable install of tavro_gcp: the package comes from {package_dir!r}, where the
project's build folder {build!r} places the module (cmake --build rebuilds it)."""

import importlib.util
import os
import sys

PACKAGE_DIR = {package_dir!r}


class EditableFinder:
    """Finds the package tavro_gcp in PACKAGE_DIR; its modules are found through its __path__."""

    @staticmethod
    def find_spec(fullname, path=None, target=None):
        if fullname != "tavro_gcp":
            return None
        folder = os.path.join(PACKAGE_DIR, "tavro_gcp")
        return importlib.util.spec_from_file_location(
            fullname, os.path.join(folder, "__init__.py"), submodule_search_locations=[folder])


sys.meta_path.append(EditableFinder)
'''


# ---------------------------------------------------------------------------
# The hooks. A refusal ends the hook's process with its one-line message
# (SystemExit), so that a frontend shows that line rather than a traceback.

def one_line_refusals(hook):
    @functools.wraps(hook)
    def checked(*args, **kwargs):
        try:
            return hook(*args, **kwargs)
        except BuildError as error:
            raise SystemExit("error: %s" % error) from None
        except OSError as error:
            raise SystemExit("error: %s" % error) from None
    return checked


@one_line_refusals
def get_requires_for_build_wheel(config_settings=None):
    return []


@one_line_refusals
def get_requires_for_build_sdist(config_settings=None):
    return []


@one_line_refusals
def get_requires_for_build_editable(config_settings=None):
    return []


@one_line_refusals
def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    choose_libc(config_settings)
    archive_time("wheel")
    return write_dist_info(metadata_directory, project_table())


def check_editable_libc(config_settings):
    if choose_libc(config_settings) != "glibc":
        raise BuildError("an editable install runs the module of this interpreter's build, not the musl one:"
                         " unset %s" % LIBC_SETTING)


@one_line_refusals
def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    check_editable_libc(config_settings)
    return prepare_metadata_for_build_wheel.__wrapped__(metadata_directory, config_settings)


@one_line_refusals
def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = choose_libc(config_settings)
    libc = LIBCS[name]
    project = project_table()
    archive_time("wheel")
    check_interpreter()
    with tempfile.TemporaryDirectory(prefix="tavro_gcp-wheel-") as work:
        stage, build = cmake_build(libc, work)
        module = os.path.join(stage, PACKAGE, "res", MODULE_FILE)
        if not os.path.isfile(module):
            raise BuildError("the install made no %s" % os.path.relpath(module, stage))
        platform = platform_tag(name, libc, needs(build, module))
        files = staged_files(stage)
    return finish_wheel(wheel_directory, project, platform, files)


@one_line_refusals
def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    check_editable_libc(config_settings)
    project = project_table()
    archive_time("wheel")
    check_interpreter()
    package_dir, build, module = editable_build(config_settings)
    platform = platform_tag("glibc", LIBCS["glibc"], needs(build, module))
    finder = EDITABLE_FINDER.format(package_dir=package_dir, build=build).encode("utf-8")
    files = [(EDITABLE_MODULE + ".py", finder, False),
             (PACKAGE + "-editable.pth", ("import %s\n" % EDITABLE_MODULE).encode("utf-8"), False)]
    return finish_wheel(wheel_directory, project, platform, files)


@one_line_refusals
def build_sdist(sdist_directory, config_settings=None):
    project = project_table()
    stamp = archive_time("sdist")
    files = sdist_files()
    if "readme" in project and "/".join(p for p in project["readme"].split("/") if p not in ("", ".")) \
            not in {name for name, _ in files}:
        raise BuildError("the readme %s is not among the files the sdist holds" % project["readme"])
    distribution = "%s-%s" % (project["name"], project["version"])
    filename = distribution + ".tar.gz"

    def member(name, data, executable):
        info = tarfile.TarInfo(distribution + "/" + name)
        info.size, info.mtime, info.mode = len(data), stamp, 0o755 if executable else 0o644
        return info, io.BytesIO(data)

    path = os.path.join(sdist_directory, filename)
    partial = path + ".partial"
    try:
        os.makedirs(sdist_directory, exist_ok=True)
        with open(partial, "wb") as raw, \
                gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=stamp) as compressed, \
                tarfile.open(fileobj=compressed, mode="w", format=tarfile.PAX_FORMAT) as archive:
            archive.addfile(*member("PKG-INFO", metadata_text(project).encode("utf-8"), False))
            for rel, source in files:
                archive.addfile(*member(rel, *read_regular(source, rel)))
        os.replace(partial, path)
    except OSError as error:
        raise BuildError("cannot write %s: %s" % (path, error.strerror)) from None
    finally:
        if os.path.exists(partial):
            os.unlink(partial)
    return filename


def main(argv):
    parser = argparse.ArgumentParser(description="Makes an sdist or a wheel of tavro_gcp without a frontend.")
    parser.add_argument("kind", choices=("sdist", "wheel", "metadata"),
                        help="an sdist, a wheel, or only the wheel's .dist-info folder")
    parser.add_argument("directory", help="folder that receives the archive")
    parser.add_argument("--libc", choices=sorted(LIBCS), help="C library of a wheel (default: %s, else glibc)"
                        % LIBC_SETTING)
    args = parser.parse_args(argv)
    settings = {"libc": args.libc} if args.libc else None
    if args.kind == "sdist":
        name = build_sdist(args.directory)
    elif args.kind == "wheel":
        name = build_wheel(args.directory, settings)
    else:
        name = prepare_metadata_for_build_wheel(args.directory, settings)
    print(os.path.join(args.directory, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
