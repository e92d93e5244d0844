"""A reader of TOML 1.0 for pyproject.toml: CPython 3.7 has none in its standard library."""

import re

from .errors import BuildError
from .tree import read_project_file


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
