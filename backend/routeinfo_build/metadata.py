"""The [project] table of pyproject.toml, checked key by key, and what it gives: the core
metadata (version 2.1) of a wheel's METADATA and an sdist's PKG-INFO, and a wheel's
entry_points.txt.

Every value that goes into a header is one line, or the header would end early and what follows
would read as headers of its own; a license's text, the one value of several lines, is folded."""

import os
import re
import unicodedata

from . import tree
from .errors import BuildError
from .toml_reader import read_toml

NAME = r"[A-Za-z0-9_]+"
VERSION = r"[0-9]+(\.[0-9]+)*([ab]|rc)?[0-9]*"
SPECIFIER = r"\s*(~=|===?|!=|<=?|>=?)\s*[A-Za-z0-9.*+!_-]+\s*"
# A requirement as the metadata holds it: a distribution's name, then extras, a version or an
# address, and a marker after ";". What follows the name is for the installer to read.
REQUIREMENT = r"[A-Za-z0-9]([A-Za-z0-9._-]*[A-Za-z0-9])?([ \t]*[\[(<>=!~;@ \t].*)?"
EXTRA = r"[A-Za-z0-9]([A-Za-z0-9._-]*[A-Za-z0-9])?"
# The object an entry point names, module:attribute.
ENTRY_OBJECT = r"[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*(:[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*)?"
ENTRY_NAME = r"[^\s=\[\]]+( [^\s=\[\]]+)*"
README_TYPES = {".md": "text/markdown", ".rst": "text/x-rst"}
# The longest label of a Project-URL header.
URL_LABEL_MAX = 32
# How a value's further lines are folded into its header.
FOLD = "\n" + " " * 8
# The license texts at the project's root that a wheel carries, those of them the project has, in
# its .dist-info/licenses/ (the folder that later metadata versions name; 2.1 names none).
LICENSE_FILES = ("LICENSE",)
LICENSES_FOLDER = "licenses"


def one_line(value):
    """Whether a header's value stays one header: no line breaks, no control characters but tab."""
    return not any(c != "\t" and unicodedata.category(c) in ("Cc", "Zl", "Zp") for c in value)


def one_line_text(value):
    """A string value of one line."""
    if not isinstance(value, str):
        raise BuildError("must be a string")
    if not one_line(value):
        raise BuildError("must be one line without control characters")
    return value


def matching(pattern, form):
    def read(value):
        if not re.fullmatch(pattern, one_line_text(value)):
            raise BuildError("%r is not %s" % (value, form))
        return value
    return read


def list_of(read_item, what):
    def read(value):
        if not isinstance(value, list):
            raise BuildError("must be an array of %s" % what)
        items = []
        for item in value:
            try:
                items.append(read_item(item))
            except BuildError as error:
                raise BuildError("%r: %s" % (item, error)) from None
        return items
    return read


def table_of(read_key, read_value, what):
    def read(value):
        if not isinstance(value, dict):
            raise BuildError("must be a table of %s" % what)
        table = {}
        for key, item in value.items():
            try:
                table[read_key(key)] = read_value(item)
            except BuildError as error:
                raise BuildError("%r: %s" % (key, error)) from None
        return table
    return read


def checked_table(value, allowed, what):
    if not isinstance(value, dict):
        raise BuildError("must be %s" % what)
    extra = sorted(set(value) - set(allowed))
    if extra:
        raise BuildError("takes only %s, not %s" % (", ".join(allowed), ", ".join(extra)))
    return value


def readme_type(rel):
    if os.path.splitext(rel)[1].lower() not in README_TYPES:
        raise BuildError("%r is neither Markdown (.md) nor reStructuredText (.rst)" % rel)


def read_readme(value):
    """{"content-type", "text", "file"?} of a readme: a file's name, or a table with its
    content-type and a file or the text itself."""
    if isinstance(value, str):
        text = tree.project_text(one_line_text(value), readme_type)
        return {"file": value, "text": text, "content-type": README_TYPES[os.path.splitext(value)[1].lower()]}
    table = checked_table(value, ("file", "text", "content-type"), "a file's name or a table")
    if ("file" in table) == ("text" in table) or "content-type" not in table:
        raise BuildError("as a table takes content-type and one of file and text")
    content_type = one_line_text(table["content-type"])
    if "file" in table:
        text = tree.project_text(one_line_text(table["file"]))
        return {"file": table["file"], "text": text, "content-type": content_type}
    if not isinstance(table["text"], str):
        raise BuildError("text must be a string")
    return {"text": table["text"], "content-type": content_type}


def read_license(value):
    """{"text", "file"?} of the license: license = {text = "..."} or {file = "..."}."""
    if isinstance(value, str):
        raise BuildError("%r is a license expression, which needs core metadata 2.4; this backend writes 2.1:"
                         " give license = {text = ...} or {file = ...}" % value)
    table = checked_table(value, ("file", "text"), "a table")
    if len(table) != 1:
        raise BuildError("takes one of file and text")
    text = tree.project_text(one_line_text(table["file"])) if "file" in table else table["text"]
    if not isinstance(text, str):
        raise BuildError("text must be a string")
    text = text.replace("\r\n", "\n")
    if not one_line(text.replace("\n", " ")):
        raise BuildError("holds a control character other than a line break or a tab")
    return dict(table, text=text.strip("\n"))


def read_person(value):
    table = checked_table(value, ("name", "email"), "a table of name and email")
    if not table:
        raise BuildError("has neither name nor email")
    if "name" in table and ("," in one_line_text(table["name"]) or not table["name"].strip()):
        raise BuildError("name %r is empty or holds a comma" % table["name"])
    if "email" in table and not re.fullmatch(r"[^\s@,<>]+@[^\s@,<>]+", one_line_text(table["email"])):
        raise BuildError("email %r is not an address" % table["email"])
    return dict(table)


def read_label(label):
    if "," in one_line_text(label) or not label.strip() or len(label) > URL_LABEL_MAX:
        raise BuildError("a label is 1 to %d characters, without a comma" % URL_LABEL_MAX)
    return label


def read_dynamic(value):
    fields = list_of(one_line_text, "key names")(value)
    if fields:
        raise BuildError("%s: this backend computes no field; give each in [project]" % ", ".join(fields))
    return fields


def read_entry_groups(value):
    groups = table_of(matching(r"[A-Za-z0-9_.-]+", "a group name"),
                      table_of(matching(ENTRY_NAME, "an entry point name"), matching(ENTRY_OBJECT, "module:object"),
                               "names and objects"), "groups")(value)
    for group in ("console_scripts", "gui_scripts"):
        if group in groups:
            raise BuildError("%s belongs in [project.%s]" % (group, group.replace("_", "-")))
    return groups


def keyword(value):
    if "," in one_line_text(value):
        raise BuildError("holds a comma, which separates the keywords")
    return value


ENTRY_POINTS = table_of(matching(ENTRY_NAME, "an entry point name"), matching(ENTRY_OBJECT, "module:object"),
                        "names and objects")
REQUIREMENTS = list_of(matching(REQUIREMENT, "a requirement"), "requirements")
# Each [project] key of pyproject.toml, and how its value is read.
READERS = {
    "name": matching(NAME, "of the form %s" % NAME),
    "version": matching(VERSION, "of the form %s" % VERSION),
    "description": one_line_text,
    "readme": read_readme,
    "requires-python": matching("%s(,%s)*" % (SPECIFIER, SPECIFIER),
                                "a list of version specifiers such as >=3.7,<3.14"),
    "license": read_license,
    "authors": list_of(read_person, "tables of name and email"),
    "maintainers": list_of(read_person, "tables of name and email"),
    "keywords": list_of(keyword, "strings"),
    "classifiers": list_of(one_line_text, "strings"),
    "urls": table_of(read_label, one_line_text, "labels and addresses"),
    "dependencies": REQUIREMENTS,
    "optional-dependencies": table_of(matching(EXTRA, "an extra's name"), REQUIREMENTS, "extras"),
    "scripts": ENTRY_POINTS,
    "gui-scripts": ENTRY_POINTS,
    "entry-points": read_entry_groups,
    "dynamic": read_dynamic,
}


def project_table():
    """The checked [project] table of pyproject.toml: each value as its reader gives it."""
    document, lines = read_toml(os.path.join(tree.ROOT, "pyproject.toml"), "pyproject.toml")
    fields = document.get("project")
    if not isinstance(fields, dict):
        raise BuildError("pyproject.toml: no [project] table")

    def refuse(key, message):
        line = lines.get(("project", key), lines.get(("project",), 1))
        raise BuildError("pyproject.toml:%d: [project] %s %s" % (line, key, message))

    project = {}
    for key, value in fields.items():
        if key not in READERS:
            refuse(key, "is not a key of [project] (see PEP 621)")
        try:
            project[key] = READERS[key](value)
        except BuildError as error:
            refuse(key, str(error))
    for key in ("name", "version"):
        if key not in project:
            raise BuildError("pyproject.toml: [project] has no %s" % key)
    return project


def people(persons):
    """(the Author or Maintainer value, the -email one) of a list of people, either None."""
    names = [p["name"] for p in persons if "email" not in p]
    emails = ["%s <%s>" % (p["name"], p["email"]) if "name" in p else p["email"] for p in persons if "email" in p]
    return ", ".join(names) or None, ", ".join(emails) or None


def with_extra(requirement, extra):
    name, semicolon, marker = requirement.partition(";")
    condition = 'extra == "%s"' % extra
    return "%s; %s" % (name.rstrip(), "(%s) and %s" % (marker.strip(), condition) if semicolon else condition)


def metadata_text(project):
    headers = [("Metadata-Version", "2.1"), ("Name", project["name"]), ("Version", project["version"]),
               ("Summary", project.get("description"))]
    if project.get("keywords"):
        headers.append(("Keywords", ",".join(project["keywords"])))
    for role, title in (("authors", "Author"), ("maintainers", "Maintainer")):
        names, emails = people(project.get(role, []))
        headers += [(title, names), (title + "-email", emails)]
    if "license" in project:
        headers.append(("License", FOLD.join(project["license"]["text"].split("\n"))))
    headers += [("Classifier", value) for value in project.get("classifiers", [])]
    headers += [("Project-URL", "%s, %s" % item) for item in project.get("urls", {}).items()]
    headers.append(("Requires-Python", project.get("requires-python")))
    headers += [("Requires-Dist", value) for value in project.get("dependencies", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        headers.append(("Provides-Extra", extra))
        headers += [("Requires-Dist", with_extra(value, extra)) for value in requirements]
    body = ""
    if "readme" in project:
        headers.append(("Description-Content-Type", project["readme"]["content-type"]))
        body = "\n" + project["readme"]["text"]
    return "".join("%s: %s\n" % (name, value) for name, value in headers if value is not None) + body


def license_texts():
    """{name in the .dist-info folder: text} of the project's files of LICENSE_FILES."""
    return {LICENSES_FOLDER + "/" + rel: tree.project_text(rel) for rel in LICENSE_FILES
            if os.path.lexists(os.path.join(tree.ROOT, rel))}


def entry_points_text(project):
    """The wheel's entry_points.txt, or None when the project declares no entry point."""
    groups = dict(project.get("entry-points", {}))
    for key, group in (("scripts", "console_scripts"), ("gui-scripts", "gui_scripts")):
        if project.get(key):
            groups[group] = project[key]
    sections = ["[%s]\n%s" % (group, "".join("%s = %s\n" % item for item in entries.items()))
                for group, entries in sorted(groups.items()) if entries]
    return "\n".join(sections) or None
