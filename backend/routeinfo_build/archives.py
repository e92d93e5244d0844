"""The archives the backend writes: a wheel (a zip with its .dist-info and RECORD) and an sdist
(a gzipped tar), with the time stamp SOURCE_DATE_EPOCH gives every member."""

import base64
import gzip
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile

from . import interpreter, metadata, tree
from .errors import BuildError

# The time stamps each archive can hold: a zip's dates run from 1980 to 2107,
# a gzip header holds an unsigned 32-bit count of seconds.
ARCHIVE_TIMES = {
    "wheel": (315532800, 4354819199, "1980-01-01 to 2107-12-31, the dates a zip archive holds"),
    "sdist": (0, 4294967295, "1970-01-01 to 2106-02-07, the times a gzip header holds"),
}
GENERATOR = "routeinfo_build"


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
            if not rel.startswith(tree.PACKAGE + "/"):
                raise BuildError("the install put %s outside the package" % rel)
            files.append((rel,) + tree.read_regular(path, rel))
    return files


def dist_info_files(project, wheel_text=None):
    """{name: text} of a wheel's .dist-info folder but its RECORD."""
    files = {"METADATA": metadata.metadata_text(project)}
    files.update(metadata.license_texts())
    entry_points = metadata.entry_points_text(project)
    if entry_points is not None:
        files["entry_points.txt"] = entry_points
    if wheel_text is not None:
        files["WHEEL"] = wheel_text
    return files


def write_dist_info(directory, project):
    """The wheel's .dist-info folder, without WHEEL and RECORD, in `directory`; returns its name."""
    dist_info = "%s-%s.dist-info" % (project["name"], project["version"])
    for name, text in dist_info_files(project).items():
        path = os.path.join(directory, dist_info, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
    return dist_info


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


def finish_wheel(wheel_directory, project, platform, files):
    """Writes the wheel of `files` (see staged_files) for this interpreter; returns its file name."""
    python_tag, abi_tag = interpreter.wheel_tags()
    distribution = "%s-%s" % (project["name"], project["version"])
    tags = ["%s-%s-%s" % (python_tag, abi_tag, plat) for plat in platform.split(".")]
    wheel_text = "Wheel-Version: 1.0\nGenerator: %s\nRoot-Is-Purelib: false\n" % GENERATOR
    wheel_text += "".join("Tag: %s\n" % tag for tag in tags)
    filename = "%s-%s-%s-%s.whl" % (distribution, python_tag, abi_tag, platform)
    path = os.path.join(wheel_directory, filename)
    try:
        os.makedirs(wheel_directory, exist_ok=True)
        write_wheel(path, files, distribution + ".dist-info", dist_info_files(project, wheel_text))
    except OSError as error:
        raise BuildError("cannot write %s: %s" % (path, error.strerror)) from None
    return filename


def write_sdist(sdist_directory, project, files, stamp):
    """Writes the sdist of `files` ((name in the project, path), see tree.sdist_files) with its
    PKG-INFO; returns its file name. A partial archive never stays behind."""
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
            archive.addfile(*member("PKG-INFO", metadata.metadata_text(project).encode("utf-8"), False))
            for rel, source in files:
                archive.addfile(*member(rel, *tree.read_regular(source, rel)))
        os.replace(partial, path)
    except OSError as error:
        raise BuildError("cannot write %s: %s" % (path, error.strerror)) from None
    finally:
        if os.path.exists(partial):
            os.unlink(partial)
    return filename
