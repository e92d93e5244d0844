#!/usr/bin/env python3
"""Per-call cost of tavro_gcp.res.RouteInfo, side by side with its rivals: the entry of the
benchmark package bench/routeinfo_bench (bench/README.md). `--help` lists the modes and options."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from routeinfo_bench.cli import main  # noqa: E402 (after the path that finds it)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
