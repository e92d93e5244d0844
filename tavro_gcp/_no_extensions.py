# The finder that the switch TAVRO_GCP_NO_EXTENSIONS installs (tavro_gcp/res/__init__.py): imported
# only when the switch is set. It sits in this folder rather than beside the module, whose folder the
# import system lists when it looks for the module: one more name there would cost every import.
import sys
from importlib.machinery import SOURCE_SUFFIXES, FileFinder, ModuleSpec, SourceFileLoader
from types import ModuleType
from typing import Optional, Sequence


class PythonClassFinder:
    """Finds tavro_gcp.res.RouteInfo in its package's folders as its Python source alone, as the
    import system would if no extension file were there; every other name it leaves."""

    name = __name__.rpartition(".")[0] + ".res.RouteInfo"

    @classmethod
    def find_spec(cls, fullname: str, path: Optional[Sequence[str]] = None,
                  target: Optional[ModuleType] = None) -> Optional[ModuleSpec]:
        if fullname != cls.name:
            return None
        for folder in path or ():
            spec = FileFinder(folder, (SourceFileLoader, SOURCE_SUFFIXES)).find_spec(fullname, target)
            if spec is not None:
                return spec
        return None


def install() -> None:
    """Puts the finder ahead of the path finder, which would find the extension file first; a
    finder of an earlier execution of this module (after its removal from sys.modules) gives way."""
    sys.meta_path[:] = [PythonClassFinder] + [
        finder for finder in sys.meta_path if getattr(finder, "__module__", None) != __name__]
