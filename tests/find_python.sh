# shellcheck shell=bash
# Sourced by tests/sanitizers/run.sh and tests/valgrind/run.sh.

# Leaves $python as it is when set (--python, $ROUTEINFO_PYTHON), else sets it to
# `pyenv prefix 3.7.16`/bin/python3.7, else to python3.7 on PATH. Stops the
# script (status 2) when that is no executable.
find_python37() {
  local prefix
  if [[ -z $python ]]; then
    if command -v pyenv >/dev/null 2>&1 && prefix=$(pyenv prefix 3.7.16 2>/dev/null); then
      python=$prefix/bin/python3.7
    else
      python=$(command -v python3.7 || true)
    fi
  fi
  if [[ -z $python || ! -x $python ]]; then
    echo "error: no CPython 3.7 interpreter (give --python)" >&2
    exit 2
  fi
}
