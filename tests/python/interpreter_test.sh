#!/usr/bin/env bash
# The Python module under interpreters it is not built for. `import ledsim`
# and `pip install --no-build-isolation ./python` must each end with one line
# that names the interpreter to use (the one the build records in
# ledsim/_where.py), never with the module's or NumPy's own import error or
# setuptools' "invalid command 'bdist_wheel'". Checked on
# - every other python3 this machine has: on PATH (pyenv's shims, conda's)
#   and among pyenv's versions, each tried once per installation;
# - always, a virtual environment of the build's own interpreter made without
#   the system's packages, so without Debian's NumPy and wheel;
# and, so that the check refuses only what it must, the build's interpreter
# itself and a venv of it with the system's packages import the module.
#   usage: tests/python/interpreter_test.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
src=$(cd "$(dirname "$0")/../.." && pwd)
where="$build/python/ledsim/_where.py"
python=$(sed -n 's/^PYTHON = "\(.*\)"$/\1/p' "$where")
untouched=$(git -C "$src" status --porcelain -- python 2>/dev/null)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
bad() { echo "FAIL: $*"; failed=$((failed + 1)); }
if [ -z "$python" ] || [ ! -x "$python" ]; then
  echo "FAIL: $where names no interpreter that runs ('$python')"
  echo "0 passed, 1 failed"
  exit 1
fi
ident() {  # an interpreter's installation and version, as it says itself
  "$1" -c 'import sys, platform; print(getattr(sys, "base_prefix", sys.prefix), platform.python_version())' 2>/dev/null
}
read -r built_prefix built_full <<<"$(ident "$python")"
built_version=${built_full%.*}

import_ledsim() {  # PYTHON: imports the build tree's package; stderr in $work/err
  env -u PYTHONHOME PYTHONPATH="$build/python" PYTHONDONTWRITEBYTECODE=1 "$1" -c 'import ledsim' \
    >"$work/out" 2>"$work/err" </dev/null
}

# One error, whose line says what to do: no other exception in the output.
one_error() {  # WHAT EXPECTED-FRAGMENT...
  local what=$1 last n
  shift
  last=$(tail -n 1 "$work/err")
  n=$(grep -cE '^[A-Za-z_.]*(Error|Exception)\b' "$work/err")
  if [ "$n" != 1 ]; then
    bad "$what: $n exceptions in the output, not one:"; sed 's/^/    /' "$work/err"; return
  fi
  for fragment in "$@"; do
    case "$last" in
      *"$fragment"*) ;;
      *) bad "$what: the error does not say '$fragment': $last"; return ;;
    esac
  done
  ok "$what: $last"
}

# The build's interpreter and a venv of it with the system's packages: no error.
if import_ledsim "$python"; then ok "$python imports ledsim"; else bad "$python: $(tail -n 1 "$work/err")"; fi
"$python" -m venv --without-pip --system-site-packages "$work/system-venv"
if import_ledsim "$work/system-venv/bin/python"; then
  ok "a venv of $python with the system's packages imports ledsim"
else
  bad "a venv of $python with the system's packages: $(tail -n 1 "$work/err")"
fi

# pip under PYTHON in a fresh venv of it: refused with one line, nothing installed.
pip_refuses() {  # VENV_PYTHON WHAT EXPECTED-FRAGMENT...
  local vpy=$1 what=$2
  shift 2
  if ! "$vpy" -c 'import setuptools' 2>/dev/null; then
    echo "note: $what: its venv has no setuptools, so pip stops before the package's setup.py; pip not tried"
    return
  fi
  if "$vpy" -m pip install --no-build-isolation --no-index "$src/python" >"$work/pip" 2>&1; then
    bad "$what: pip install succeeded"; return
  fi
  if grep -q bdist_wheel "$work/pip"; then
    bad "$what: pip still fails on bdist_wheel:"; sed 's/^/    /' "$work/pip"; return
  fi
  local line
  line=$(grep -m1 -E '^ *ledsim (is built for|needs) ' "$work/pip" | sed 's/^ *//')
  if [ -z "$line" ]; then
    bad "$what: no line from ledsim in pip's output:"; sed 's/^/    /' "$work/pip"; return
  fi
  for fragment in "$@"; do
    case "$line" in
      *"$fragment"*) ;;
      *) bad "$what: pip's error does not say '$fragment': $line"; return ;;
    esac
  done
  local site
  site=$("$vpy" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
  if ls -d "$site"/ledsim* >/dev/null 2>&1; then
    bad "$what: pip failed, yet it installed into $site: $(ls -d "$site"/ledsim*)"; return
  fi
  ok "$what: pip refused: $line"
}

# A venv of the build's interpreter without the system's packages.
"$python" -m venv "$work/bare-venv"
import_ledsim "$work/bare-venv/bin/python"
status=$?
if [ $status -ne 1 ]; then
  bad "a venv of $python without the system's packages: import exits $status, not 1"
else
  one_error "import in a venv of $python without the system's packages" \
    "ImportError: ledsim needs NumPy" "$work/bare-venv" "$python -m venv --system-site-packages"
fi
pip_refuses "$work/bare-venv/bin/python" "pip in a venv of $python without the system's packages" \
  "ledsim needs wheel" "$python -m venv --system-site-packages"

# Every other python3 here: on PATH first (the order a user meets them), then pyenv's.
candidates() {
  which -a python3 python3.{6..14} 2>/dev/null
  local pyenv_root=${PYENV_ROOT:-$HOME/.pyenv}
  command -v pyenv >/dev/null 2>&1 && pyenv_root=$(pyenv root)
  ls "$pyenv_root"/versions/*/bin/python3 2>/dev/null
  ls /opt/conda/bin/python3 "$HOME"/miniconda3/bin/python3 "$HOME"/anaconda3/bin/python3 2>/dev/null
}
declare -A seen=(["$(realpath -m "$built_prefix") $built_full"]=1)
others=0 pip_tried=0
while read -r cand; do
  [ -x "$cand" ] || continue
  read -r prefix full <<<"$(ident "$cand")" || continue
  [ -n "${full:-}" ] || continue
  key="$(realpath -m "$prefix") $full"
  [ -z "${seen[$key]:-}" ] || continue
  seen[$key]=1
  case "$full" in 2.* | 3.[0-5].*) continue ;; esac  # too old to read the package at all
  others=$((others + 1))
  import_ledsim "$cand"
  status=$?
  what="import under $cand ($full, from $prefix)"
  if [ $status -ne 1 ]; then
    bad "$what: exits $status, not 1"; sed 's/^/    /' "$work/err"
  else
    one_error "$what" "ImportError: ledsim was built for $python ($built_version)" "($full" \
      "run it with $python" "$python -m venv --system-site-packages"
  fi
  # pip once, under the first one whose venv can run setup.py.
  if [ $pip_tried -eq 0 ] && "$cand" -m venv "$work/other-venv" >/dev/null 2>&1 \
       && "$work/other-venv/bin/python" -c 'import setuptools' 2>/dev/null; then
    pip_tried=1
    pip_refuses "$work/other-venv/bin/python" "pip in a venv of $cand ($full)" \
      "ledsim is built for $python ($built_version)" "$python -m venv --system-site-packages"
  fi
  rm -rf "$work/other-venv"
done < <(candidates)
if [ $others -eq 0 ]; then
  echo "note: no other python3 on this machine; the venv without the system's packages stood in for one"
fi
if [ "$(git -C "$src" status --porcelain -- python 2>/dev/null)" != "$untouched" ]; then
  bad "pip left files in $src/python: $(git -C "$src" status --porcelain -- python | tr '\n' ' ')"
fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
