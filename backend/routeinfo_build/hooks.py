"""The PEP 517 and PEP 660 hooks, which pyproject.toml's build-backend names. A refusal ends the
hook's process with its one-line message (SystemExit), so that a frontend shows that line rather
than a traceback."""

import functools
import os
import tempfile

from . import archives, cmake_driver, editable, elf_tags, interpreter, libc, metadata, tree
from .errors import BuildError

__all__ = ["get_requires_for_build_wheel", "get_requires_for_build_sdist", "get_requires_for_build_editable",
           "prepare_metadata_for_build_wheel", "prepare_metadata_for_build_editable", "build_wheel",
           "build_editable", "build_sdist"]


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
    libc.choose_libc(config_settings)
    archives.archive_time("wheel")
    return archives.write_dist_info(metadata_directory, metadata.project_table())


def check_editable_libc(config_settings):
    if interpreter.running_libc() == "musl":
        raise BuildError("an editable install runs the module of a build folder of the project, which is "
                         "glibc's: under a musl interpreter install the wheel instead")
    if libc.requested_libc(config_settings) == "musl":
        raise BuildError("an editable install runs the module of this interpreter's build, not the musl one:"
                         " unset %s" % libc.LIBC_SETTING)
    libc.choose_libc(config_settings)


@one_line_refusals
def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    check_editable_libc(config_settings)
    return prepare_metadata_for_build_wheel.__wrapped__(metadata_directory, config_settings)


def check_staged(files, module):
    """The install staged exactly the package's file list, its marker and the module."""
    expected = set(tree.package_files()) | {tree.PACKAGE + "/py.typed", module}
    staged = {name for name, _, _ in files}
    if staged != expected:
        raise BuildError("the install staged %s where the package's file list (%s) asks for %s"
                         % (", ".join(sorted(staged - expected)) or "nothing more", tree.PACKAGE_FILE_LIST,
                            ", ".join(sorted(expected - staged)) or "nothing more"))


@one_line_refusals
def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    chosen = libc.choose_libc(config_settings)
    project = metadata.project_table()
    archives.archive_time("wheel")
    interpreter.check_interpreter()
    name = interpreter.musl_module_file() if chosen.name == "musl" else interpreter.module_file()
    module = "%s/res/%s" % (tree.PACKAGE, name)
    with tempfile.TemporaryDirectory(prefix="tavro_gcp-wheel-") as work:
        stage, build = cmake_driver.cmake_build(chosen, work)
        path = os.path.join(stage, *module.split("/"))
        if not os.path.isfile(path):
            raise BuildError("the install made no %s" % module)
        platform = elf_tags.platform_tag(chosen, elf_tags.needs(path, cmake_driver.readelf_of(build)))
        files = archives.staged_files(stage)
        check_staged(files, module)
    return archives.finish_wheel(wheel_directory, project, platform, files)


@one_line_refusals
def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    check_editable_libc(config_settings)
    project = metadata.project_table()
    archives.archive_time("wheel")
    interpreter.check_interpreter()
    package_dir, build, module = cmake_driver.editable_build(config_settings)
    platform = elf_tags.platform_tag(libc.LIBCS["glibc"], elf_tags.needs(module, cmake_driver.readelf_of(build)))
    return archives.finish_wheel(wheel_directory, project, platform, editable.editable_files(package_dir, build))


@one_line_refusals
def build_sdist(sdist_directory, config_settings=None):
    project = metadata.project_table()
    stamp = archives.archive_time("sdist")
    files = tree.sdist_files()
    held = {name for name, _ in files}
    for key in ("readme", "license"):
        rel = project.get(key, {}).get("file")
        if rel is not None and "/".join(p for p in rel.split("/") if p not in ("", ".")) not in held:
            raise BuildError("the %s %s is not among the files the sdist holds" % (key, rel))
    return archives.write_sdist(sdist_directory, project, files, stamp)
