# Sourced by the scripts that build or run against an environment.
#
# venv is the environment of VEXLOR_VENV (default .venv), and venv_suffix
# the part that names the folders made for it: empty for .venv, "-NAME" for
# another environment, NAME being its folder name less a leading ".venv-"
# (.venv-3.13 gives -3.13, so its tests build into build/test-3.13).
venv=${VEXLOR_VENV:-.venv}
venv_suffix=""
if [ "$(realpath -m "$venv")" != "$(realpath -m .venv)" ]; then
  venv_suffix=$(basename "$venv")
  venv_suffix=${venv_suffix#.venv-}
  venv_suffix=-${venv_suffix#.}
fi

# Drops the CMake cache of build folder $1 when it was configured for another
# interpreter than $2 (an environment remade for another Python version):
# CMake would keep the old interpreter's headers.
forget_other_interpreter() {
  grep -qsx "_Python_EXECUTABLE:INTERNAL=$(realpath "$2")" "$1/CMakeCache.txt" || rm -f "$1/CMakeCache.txt"
}

# Prints the version X.Y of a CPython interpreter that runs (a pyenv shim of
# a version that pyenv does not have selected fails here).
version_of() {
  "$1" -c 'import sys
if sys.implementation.name != "cpython":
    sys.exit(1)
print("%d.%d" % sys.version_info[:2])' 2>/dev/null
}
at_least() { [ "$(printf '%s\n' "$2" "$1" | sort -V | head -n 1)" = "$2" ]; }
# The first working interpreter of version $1 (or, with "+", $1 or newer).
find_python() {
  local want=${1%+} c v
  for c in "python$want" "$HOME"/.pyenv/versions/"$want"*/bin/python3 "/usr/local/bin/python$want" "/usr/bin/python$want" python3; do
    command -v "$c" >/dev/null 2>&1 || continue
    v=$(version_of "$c") || continue
    if [ "$v" = "$want" ] || { [ "$1" != "$want" ] && at_least "$v" "$want"; }; then
      command -v "$c"
      return 0
    fi
  done
  return 1
}
# The interpreter that VEXLOR_PYTHON names, the same way in every script: an
# interpreter (a path or a command), or a version such as 3.13 or python3.13
# to look for on the machine. Prints its path; fails with a message that
# starts with the caller's name $1 unless it is a CPython 3.13 or newer.
python_from_env() {
  local py=$VEXLOR_PYTHON v
  if ! version_of "$py" >/dev/null && [[ $py =~ ^(python)?(3\.[0-9]+)$ ]]; then
    py=$(find_python "${BASH_REMATCH[2]}") || { echo "$1: no working CPython ${BASH_REMATCH[2]} found" >&2; return 1; }
  fi
  v=$(version_of "$py") && at_least "$v" 3.13 ||
    { echo "$1: VEXLOR_PYTHON=$VEXLOR_PYTHON is not a working CPython 3.13 or newer" >&2; return 1; }
  [[ $py == */* ]] || py=$(command -v "$py")
  echo "$py"
}
