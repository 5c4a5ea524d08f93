"""Which library the wheel bundles: the one VYPAK_LIBRARY names, else the
first of the project's build folders that loads, else the installed one; and
the wheel, unpacked, imports and loads its copy.

Each test builds a wheel from a copy of bindings/python under a scratch top
folder of its own, with the build folders it lays out there."""
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

import vypak
from support import REPO

BUNDLED = "libvypak.so.1"

def real_library():
    return vypak._library()._name


def place_library(path, mark):
    """A copy of the library at `path`, with `mark` after its last byte (the
    loader reads only what the headers point at), so that the wheel's copy
    shows which one it was."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(real_library(), path)
    with open(path, "ab") as f:
        f.write(mark)
    return str(path)


def place_foreign_library(path):
    """The library with its ELF machine changed to 64-bit ARM: a cross
    build's library, which this Python cannot load."""
    place_library(path, b"")
    with open(path, "r+b") as f:
        f.seek(18)  # e_machine
        f.write((183).to_bytes(2, "little"))  # EM_AARCH64
    return str(path)


@pytest.fixture
def top(tmp_path):
    """A project top folder: CMakeLists.txt (for the version) and
    bindings/python, with no build folder."""
    top = tmp_path / "top"
    (top / "bindings").mkdir(parents=True)
    shutil.copyfile(os.path.join(REPO, "CMakeLists.txt"), top / "CMakeLists.txt")
    shutil.copytree(os.path.join(REPO, "bindings", "python"), top / "bindings" / "python",
                    ignore=shutil.ignore_patterns("build", "dist", "*.egg-info", "__pycache__",
                                                  "tests", "libvypak.so*"))
    return top


def library_in(top, folder):
    return str(top / "build" / folder / "bin" / BUNDLED)


def build_wheel(top, tmp_path, **env_changes):
    """Builds the wheel offline; (exit status, stderr, the wheel or None)."""
    env = {k: v for k, v in os.environ.items() if k != "VYPAK_LIBRARY"}
    env.update(env_changes)
    out = tmp_path / "dist"
    done = subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel",
                           "--outdir", str(out), str(top / "bindings" / "python")],
                          env=env, capture_output=True, text=True)
    wheels = sorted(out.glob("vypak-*.whl")) if out.is_dir() else []
    assert len(wheels) <= 1
    return done.returncode, done.stderr, (wheels[0] if wheels else None)


def bundled_from(top, tmp_path, **env_changes):
    """Builds the wheel, which must succeed, unpacks it and imports it in a
    fresh Python; the bytes of the library that Python loaded, and the
    build's stderr."""
    status, stderr, wheel = build_wheel(top, tmp_path, **env_changes)
    assert status == 0 and wheel, stderr
    target = tmp_path / "unpacked"
    with zipfile.ZipFile(wheel) as z:
        z.extractall(target)
    env = {k: v for k, v in os.environ.items() if k != "VYPAK_LIBRARY"}
    env["PYTHONPATH"] = str(target)
    # The loaded library does real work: a package made and read back.
    code = ("import vypak\n"
            "with vypak.create_from_bytes(b'set aside', 'p.vypak', origin=False) as item:\n"
            "    item['k'] = 'v'\n"
            "    item.save()\n"
            "with vypak.open('p.vypak') as item:\n"
            "    assert dict(item) == {'k': 'v'}, dict(item)\n"
            "print(vypak.__file__)\n"
            "print(vypak._library()._name)\n")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    module, loaded = done.stdout.splitlines()[-2:]
    assert module == str(target / "vypak" / "__init__.py")
    assert loaded == str(target / "vypak" / BUNDLED)
    with open(loaded, "rb") as f:
        return f.read(), stderr


def content(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("folder", ["release", "clang", "deb", "sanitize"])
def test_library_of_a_build_folder_other_than_native(top, tmp_path, folder):
    path = place_library(library_in(top, folder), b"in build/" + folder.encode())
    bundled, stderr = bundled_from(top, tmp_path)
    assert bundled == content(path)
    assert "setup.py: bundling %s, the library of the build folder build/%s" % (path, folder) \
        in stderr


def test_native_before_the_other_build_folders(top, tmp_path):
    native = place_library(library_in(top, "native"), b"native")
    place_library(library_in(top, "release"), b"release")
    bundled, _ = bundled_from(top, tmp_path)
    assert bundled == content(native)


def test_a_build_folder_whose_library_does_not_load_is_passed_over(top, tmp_path):
    foreign = place_foreign_library(library_in(top, "native"))
    release = place_library(library_in(top, "release"), b"release")
    bundled, stderr = bundled_from(top, tmp_path)
    assert bundled == content(release)
    assert "setup.py: passing over %s: it does not load" % foreign in stderr


def test_vypak_library_comes_first(top, tmp_path):
    place_library(library_in(top, "native"), b"native")
    place_library(library_in(top, "release"), b"release")
    explicit = place_library(str(tmp_path / "elsewhere" / "libvypak.so.1.0.0"), b"explicit")
    bundled, stderr = bundled_from(top, tmp_path, VYPAK_LIBRARY=explicit)
    assert bundled == content(explicit)
    assert "setup.py: bundling %s (named by VYPAK_LIBRARY)" % explicit in stderr


def test_vypak_library_naming_no_file_fails_the_build(top, tmp_path):
    place_library(library_in(top, "native"), b"native")
    missing = str(tmp_path / "no-such" / BUNDLED)
    status, stderr, wheel = build_wheel(top, tmp_path, VYPAK_LIBRARY=missing)
    assert status != 0 and wheel is None
    assert "VYPAK_LIBRARY names %s, which is not a file" % missing in stderr


def test_installed_library_found_through_pkg_config(top, tmp_path):
    prefix = tmp_path / "prefix"
    installed = place_library(str(prefix / "lib" / BUNDLED), b"installed")
    (prefix / "lib" / "pkgconfig").mkdir()
    (prefix / "lib" / "pkgconfig" / "vypak.pc").write_text(
        "prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\n"
        "Name: vypak\nDescription: test\nVersion: 1.0.0\nLibs: -L${libdir} -lvypak\n"
        "Cflags: -I${includedir}\n" % prefix)
    search = os.pathsep.join(p for p in [str(prefix / "lib" / "pkgconfig"),
                                         os.environ.get("PKG_CONFIG_PATH")] if p)
    bundled, stderr = bundled_from(top, tmp_path, PKG_CONFIG_PATH=search)
    assert bundled == content(installed)
    assert "setup.py: bundling %s, the installed library (pkg-config's libdir)" % installed \
        in stderr
