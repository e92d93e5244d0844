"""A wheel's platform tag, read off the built module: the libraries it needs (its NEEDED entries)
and the symbol versions it needs of each, as binutils' readelf lists them."""

import os
import re
import shutil
import subprocess
import sysconfig

from .errors import BuildError

# manylinux_2_<N> tags that have an older name of their own.
LEGACY_MANYLINUX = {5: "manylinux1", 12: "manylinux2010", 17: "manylinux2014"}
# The oldest glibc that a manylinux tag names.
OLDEST_GLIBC_MINOR = 5


def readelf(args, tool=None):
    """Output of readelf (binutils) with `args`: `tool`, else the readelf on PATH."""
    tool = tool or shutil.which("readelf")
    if not tool:
        raise BuildError("readelf (binutils) is needed to read the module's needs")
    try:
        return subprocess.run([tool, "--wide"] + list(args), check=True, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True,
                              env=dict(os.environ, LC_ALL="C")).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        raise BuildError("%s: %s" % (" ".join([tool] + list(args)), error)) from None


def needs(path, tool=None):
    """The libraries the ELF file needs, and the symbol versions it needs of each: {library: {version}}."""
    found = {}
    for line in readelf(["--dynamic", path], tool).splitlines():
        match = re.search(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", line)
        if match:
            found[match.group(1)] = set()
    library = None
    # The version needs: a "File: <library>" line, then a "Name: <version>" line for each version.
    for line in readelf(["--version-info", path], tool).splitlines():
        fields = line.split()
        if "File:" in fields:
            library = fields[fields.index("File:") + 1]
        elif "Name:" in fields and "Flags:" in fields and library is not None:
            found.setdefault(library, set()).add(fields[fields.index("Name:") + 1])
    return found


def machine():
    """The architecture part of a platform tag, e.g. x86_64."""
    return sysconfig.get_platform().split("-", 1)[1].replace("-", "_").replace(".", "_")


def platform_tag(libc, needed, arch=None):
    """The wheel's platform tag for a module of `libc` (a libc.Libc) with the given needs (see
    `needs`); tags of several names are joined by dots."""
    arch = arch or machine()
    extra = sorted(set(needed) - {libc.library})
    if extra:
        raise BuildError("the module needs %s besides %s: no %s wheel tag allows that"
                         % (", ".join(extra), libc.library, libc.name))
    versions = needed.get(libc.library, set())
    if libc.name == "musl":
        if versions:
            raise BuildError("the musl module needs symbol versions %s" % ", ".join(sorted(versions)))
        return "musllinux_1_1_" + arch
    minor = OLDEST_GLIBC_MINOR
    for version in versions:
        match = re.fullmatch(r"GLIBC_2\.([0-9]+)(\.[0-9]+)?", version)
        if match is None:
            raise BuildError("the module needs %s of %s, which no manylinux tag describes" % (version, libc.library))
        minor = max(minor, int(match.group(1)))
    tags = ["manylinux_2_%d_%s" % (minor, arch)]
    if minor in LEGACY_MANYLINUX:
        tags.append("%s_%s" % (LEGACY_MANYLINUX[minor], arch))
    return ".".join(tags)
