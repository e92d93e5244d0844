# The switch TAVRO_GCP_NO_EXTENSIONS: set to anything but "" or "0" before the first import of
# tavro_gcp.res.RouteInfo, it makes that import give the Python class of RouteInfo.py instead of
# the compiled module, for the tools that see only Python functions (profilers, tracers and
# coverage, debuggers, mock's autospec: docs/tools.md). tavro_gcp/_no_extensions.py does it.
#
# posix is built into the interpreter and loaded before any module, so reading it costs the
# compiled module's import nothing (os may not be loaded yet, under -S); it is read through
# __import__ so that the package's namespace gains no name. os.environ keeps its values in this
# same dictionary, so a value set through os.environ before the import counts as well.
if __import__("posix").environ.get(b"TAVRO_GCP_NO_EXTENSIONS", b"") not in (b"", b"0"):
    from .. import _no_extensions

    _no_extensions.install()
