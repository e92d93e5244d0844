"""Build backend (PEP 517 and PEP 660) of tavro_gcp: wheels for glibc and musl, an sdist, and
editable installs, for each CPython 3.7 to 3.13 that runs it.

A wheel comes from the project's own CMake build, run in a temporary folder: configure for the
interpreter running the backend, build the module's target, then `cmake --install --component
... --strip --prefix` into a staging folder, whose tavro_gcp tree goes into the wheel as it is
(the module stripped of its symbol table and debug sections, nothing else changed). The source
tree is only read. The wheel is tagged for that interpreter (cp37-cp37m, cp38-cp38, ...).

Which C library a wheel is for: the config setting `libc` when the frontend passes one, else the
environment variable ROUTEINFO_WHEEL_LIBC; `glibc` (the default) or `musl`, for CPython 3.7
only. The platform tag is read off the built module: manylinux_2_<N> for the newest GLIBC_2.<N>
symbol version it needs (at least 2.5), musllinux_1_1 for the musl build.

An editable install builds the module in a build folder of the project (the config setting
`build-dir`, else ROUTEINFO_EDITABLE_BUILD_DIR, else build/), which places it into the package
tree as every build of the project does, and installs a finder that imports the package from
that tree.

pyproject.toml is read as TOML 1.0 (dates and times refused); [project] takes the keys of PEP 621,
each checked for what the metadata's format allows. Every refusal is one line.

The modules, one part each:
    hooks         the hooks that pyproject.toml's build-backend names
    toml_reader   pyproject.toml as TOML
    metadata      the [project] table and the core metadata written from it
    tree          the project's files: reading them, the package's file list, the sdist's files
    archives      writing wheels and sdists
    cmake_driver  the CMake build of a wheel or an editable install; CMakeCache.txt
    interpreter   the interpreter a wheel is for: versions, tags, module file name
    libc          the C library of a wheel
    elf_tags      the platform tag, from the libraries and symbol versions the module needs
    editable      the finder of an editable install
    __main__      the same from a shell: python3 backend/routeinfo_build sdist|wheel|metadata DIR
"""
