"""The backend from a shell, without a frontend:

    python3 backend/routeinfo_build sdist DIR
    python3 backend/routeinfo_build wheel DIR [--libc musl]
    python3 backend/routeinfo_build metadata DIR
"""

import argparse
import os
import sys

if __package__ in (None, ""):
    # Run as a folder: its parent is where the package is imported from, and the folder itself,
    # which Python put first on sys.path, is not a place to import from.
    HERE = os.path.dirname(os.path.abspath(__file__))
    sys.path[:] = [os.path.dirname(HERE)] + [p for p in sys.path if os.path.abspath(p or ".") != HERE]
    from routeinfo_build import hooks, libc
else:
    from . import hooks, libc


def main(argv):
    parser = argparse.ArgumentParser(prog="routeinfo_build",
                                     description="Makes an sdist or a wheel of tavro_gcp without a frontend.")
    parser.add_argument("kind", choices=("sdist", "wheel", "metadata"),
                        help="an sdist, a wheel, or only the wheel's .dist-info folder")
    parser.add_argument("directory", help="folder that receives the archive")
    parser.add_argument("--libc", choices=sorted(libc.LIBCS), help="C library of a wheel (default: %s, else glibc)"
                        % libc.LIBC_SETTING)
    args = parser.parse_args(argv)
    settings = {"libc": args.libc} if args.libc else None
    if args.kind == "sdist":
        name = hooks.build_sdist(args.directory)
    elif args.kind == "wheel":
        name = hooks.build_wheel(args.directory, settings)
    else:
        name = hooks.prepare_metadata_for_build_wheel(args.directory, settings)
    print(os.path.join(args.directory, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
