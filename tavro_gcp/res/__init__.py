# The switch TAVRO_GCP_NO_EXTENSIONS: set to anything but "" or "0" before the first import of
# tavro_gcp.res.RouteInfo, it makes that import give the Python class of RouteInfo.py instead of
# the compiled module, for the tools that see only Python functions (profilers, tracers and
# coverage, debuggers, mock's autospec: docs/tools.md).
#
# posix is built into the interpreter and loaded before any module, so reading it costs the
# compiled module's import nothing (os may not be loaded yet, under -S). os.environ keeps its values
# in this same dictionary, so a value set through os.environ before the import counts as well.
from posix import environ as _environ

if _environ.get(b"TAVRO_GCP_NO_EXTENSIONS", b"") not in (b"", b"0"):
    import sys as _sys
    from importlib.machinery import SOURCE_SUFFIXES as _SOURCE_SUFFIXES
    from importlib.machinery import FileFinder as _FileFinder
    from importlib.machinery import ModuleSpec as _ModuleSpec
    from importlib.machinery import SourceFileLoader as _SourceFileLoader
    from types import ModuleType as _ModuleType
    from typing import Optional as _Optional
    from typing import Sequence as _Sequence

    class _PythonClassFinder:
        """Finds tavro_gcp.res.RouteInfo in the package's folders as its Python source alone, as
        the import system would if no extension file were there; every other name it leaves."""

        name = __name__ + ".RouteInfo"

        @classmethod
        def find_spec(cls, fullname: str, path: "_Optional[_Sequence[str]]" = None,
                      target: "_Optional[_ModuleType]" = None) -> "_Optional[_ModuleSpec]":
            if fullname != cls.name:
                return None
            for folder in path or ():
                spec = _FileFinder(folder, (_SourceFileLoader, _SOURCE_SUFFIXES)).find_spec(fullname, target)
                if spec is not None:
                    return spec
            return None

    # Ahead of the path finder, which would find the extension file first; a finder of an earlier
    # execution of this package (after its removal from sys.modules) gives way to this one.
    _sys.meta_path[:] = [_PythonClassFinder] + [
        finder for finder in _sys.meta_path if getattr(finder, "__module__", None) != __name__]
