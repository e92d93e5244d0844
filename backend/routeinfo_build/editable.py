"""An editable install's files: a .pth file whose import line runs a finder at every start of
the environment's interpreter. The finder finds the package in the folder where the project's
CMake build places the module, so that the environment imports the working tree, and whatever
a later `cmake --build` of that build folder places there."""

from . import tree

FINDER_MODULE = "_tavro_gcp_editable"
FINDER = '''\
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


def editable_files(package_dir, build):
    """(archive name, bytes, executable) of the editable wheel's files."""
    finder = FINDER.format(package_dir=package_dir, build=build).encode("utf-8")
    return [(FINDER_MODULE + ".py", finder, False),
            (tree.PACKAGE + "-editable.pth", ("import %s\n" % FINDER_MODULE).encode("utf-8"), False)]
