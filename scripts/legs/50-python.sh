#!/usr/bin/env bash
# Python leg: checks the package of bindings/python with mypy --strict, builds
# its wheel offline around the native build's libvypak.so (built here when
# absent), installs the wheel into a fresh virtual environment and runs the
# tests there against the installed package and its bundled library.  Fails
# when a check fails, a test fails or is skipped, or when no test ran at all.
set -euo pipefail
: "${BUILD_ROOT:?BUILD_ROOT must name the build folder root}"
root=$(pwd)
lib=$BUILD_ROOT/native/bin/libvypak.so.1
if [ ! -e "$lib" ]; then
  echo "python: building $lib"
  cmake -S . -B "$BUILD_ROOT/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_ROOT/native" -j "$(nproc)" --target vypak >/dev/null
fi
work=$BUILD_ROOT/python
rm -rf "$work"
mkdir -p "$work"
fail() { echo "python: FAILED: $*" >&2; exit 1; }

# Debian's Python, build tools, mypy and pytest, whatever python3 comes
# first on PATH.
python=/usr/bin/python3

echo "python: mypy --strict"
mypy --strict --cache-dir "$work/mypy-cache" bindings/python/src/vypak ||
  fail "mypy --strict reports errors"

echo "python: building the wheel"
rm -rf bindings/python/build bindings/python/src/vypak.egg-info
VYPAK_LIBRARY=$lib "$python" -m build --no-isolation --wheel --outdir "$work/dist" \
  bindings/python > "$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "the wheel did not build"; }
rm -rf bindings/python/build bindings/python/src/vypak.egg-info
wheels=("$work"/dist/vypak-*.whl)
[ "${#wheels[@]}" -eq 1 ] && [ -f "${wheels[0]}" ] || fail "expected one wheel in $work/dist"
wheel=${wheels[0]}
version=$(sed -n 's/^project(vypak VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
case $(basename "$wheel") in
  "vypak-$version-py3-none-linux_"*.whl) ;;
  *) fail "$(basename "$wheel") is not vypak $version for any Python 3 on Linux" ;;
esac
# The listing is read whole first: grep -q stops early, and under pipefail
# the writer's broken pipe would fail the check.
listing=$("$python" -m zipfile -l "$wheel")
grep -qE '^vypak/libvypak\.so\.1 ' <<<"$listing" || fail "the wheel lacks vypak/libvypak.so.1"
grep -qE '^vypak/py\.typed ' <<<"$listing" || fail "the wheel lacks vypak/py.typed"

echo "python: installing $(basename "$wheel") into a fresh virtual environment"
"$python" -m venv --system-site-packages "$work/venv"
venv_python=$work/venv/bin/python
"$venv_python" -m pip install --quiet --no-index --no-deps "$wheel" || fail "pip install of the wheel failed"
# The installed package, with its bundled library, not the source tree.
where=$(cd "$work" && env -u VYPAK_LIBRARY "$venv_python" -c \
  'import vypak; print(vypak.__file__, vypak._library()._name, vypak.__version__)')
read -r module loaded installed_version <<<"$where"
case $module in "$work/venv/"*) ;; *) fail "vypak was imported from $module" ;; esac
case $loaded in "$work/venv/"*/vypak/libvypak.so.1) ;; *) fail "the library loaded is $loaded" ;; esac
[ "$installed_version" = "$version" ] || fail "vypak.__version__ is $installed_version, not $version"
# The installed package is typed for its users too (py.typed).
# Fields of a known type, and paths of the type of the folder given, need no
# casts.
cat > "$work/typed_use.py" <<'TYPED'
import pathlib

import vypak


def names(path: str) -> list[str]:
    with vypak.open(path, readonly=True) as item:
        return [info.name for info in item.field_info()]


def where_from(path: pathlib.Path) -> tuple[str, bytes, int]:
    with vypak.open(path, readonly=True) as item:
        return item.text("origin.path"), item.bytes_value("digest"), item.raw_size


count: int = len(list(vypak.scan(".", recursive=True)))
stems: list[str] = [path.stem for path in vypak.scan(pathlib.Path("."))]
texts: list[str] = [path.upper() for path in vypak.scan(".")]
TYPED
(cd "$work" && "$venv_python" -m mypy --strict --cache-dir "$work/mypy-cache-use" typed_use.py) ||
  fail "mypy --strict does not type a user's script through the installed package"

# The README's install from the source tree, into a virtual environment
# that sees the system's setuptools and wheel.
echo "python: pip install --no-build-isolation bindings/python, as the README says"
"$python" -m venv --system-site-packages "$work/venv-source"
VYPAK_LIBRARY=$lib "$work/venv-source/bin/pip" install --quiet --no-index --no-deps \
  --no-build-isolation bindings/python > "$work/pip-source.log" 2>&1 ||
  { cat "$work/pip-source.log" >&2; fail "pip install of the source tree failed"; }
rm -rf bindings/python/build bindings/python/src/vypak.egg-info
(cd "$work" && env -u VYPAK_LIBRARY "$work/venv-source/bin/python" -c \
  'import vypak; assert vypak._library()._name.startswith("'"$work/venv-source/"'")') ||
  fail "the package installed from the source tree does not load its bundled library"

log=$work/pytest.log
status=0
(cd "$root" && env -u VYPAK_LIBRARY VYPAK_TEST_INSTALLED=1 PYTHONDONTWRITEBYTECODE=1 \
  "$venv_python" -m pytest -p no:cacheprovider -rA -q bindings/python/tests) > "$log" 2>&1 ||
  status=$?
grep -vE '^PASSED ' "$log" || true
# pytest answers 5 when it collected no test; that fails the leg as well.
[ "$status" -eq 0 ] || fail "pytest exited with $status"
summary=$(tail -n 1 "$log")
if ! grep -q ' passed' <<<"$summary" || grep -qE 'skipped|xfail|xpass|warning' <<<"$summary"; then
  fail "expected only passing tests: $summary"
fi
echo "python: vypak $version installed from $(basename "$wheel"), library $loaded: $summary"
