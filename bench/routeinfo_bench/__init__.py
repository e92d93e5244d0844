"""The benchmark of tavro_gcp.res.RouteInfo, one idea per module; bench/run.py is its entry.

- contenders: the compiled module, the pure-Python class and the pybind11 peer, loaded
- cases: the measured calls and the loops that make them
- timing: the time of every loop, contenders interleaved
- callgrind: the instructions of every loop, one run under valgrind's callgrind
- importing: the cost of importing the module, against the .pyc and a minimal extension
- targets: what each figure should reach, and the verdicts
- tables: the printed tables
- versions: one callgrind table over every CPython version the build has a launcher for
- cli: the options and the order of the tables
"""
