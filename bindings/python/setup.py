"""Build steps that pyproject.toml cannot state: the version comes from the
project's CMakeLists.txt, and the wheel carries the shared library beside the
module, so it is a wheel of one platform (for any Python 3).

The library bundled is the one named by VYPAK_LIBRARY, else the one of the
default build folder (build/native/bin at the top of the project)."""
import os
import re
import shutil
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:  # setuptools 70.1 and later make wheels themselves
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:
        sys.exit("setup.py: making the wheel needs the 'wheel' package (or setuptools 70.1 or "
                 "later), which %s lacks. Offline, use the system's: on Debian, install "
                 "python3-wheel and python3-setuptools and make the virtual environment with "
                 "'/usr/bin/python3 -m venv --system-site-packages VENV', which sees them; or "
                 "build the wheel with /usr/bin/python3 -m build --no-isolation --wheel and "
                 "install that." % sys.executable)

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")
VERSION_FILE = os.path.join(HERE, "src", "vypak", "_version.py")


def project_version():
    """The version of project(vypak VERSION x.y.z); from a source archive,
    where CMakeLists.txt is absent, the version file made from it."""
    cmake = os.path.join(TOP, "CMakeLists.txt")
    if os.path.exists(cmake):
        with open(cmake, encoding="utf-8") as f:
            found = re.search(r"project\(\s*vypak\s+VERSION\s+([0-9][0-9.]*)", f.read())
        if not found:
            sys.exit("setup.py: no project(vypak VERSION ...) in %s" % cmake)
        return found.group(1)
    with open(VERSION_FILE, encoding="utf-8") as f:
        return re.search(r'__version__ = "([^"]+)"', f.read()).group(1)


VERSION = project_version()


def bundled_name():
    if sys.platform == "win32":
        return "vypak.dll"
    if sys.platform == "darwin":
        return "libvypak.0.dylib"
    return "libvypak.so.0"


def library_to_bundle():
    explicit = os.environ.get("VYPAK_LIBRARY")
    candidates = [explicit] if explicit else [
        os.path.join(TOP, "build", "native", "bin", bundled_name()),
        os.path.join(TOP, "build", "win32", "bin", "vypak.dll")]
    for path in candidates:
        if path and os.path.isfile(path):
            return path
    sys.exit("setup.py: the shared library to bundle was not found (%s): build it first "
             "(cmake --preset native && cmake --build build/native), or set VYPAK_LIBRARY "
             "to its path" % ", ".join(p for p in candidates if p))


class BuildWithLibrary(build_py):
    """Writes the version file and puts the shared library beside the module."""

    def run(self):
        with open(VERSION_FILE, "w", encoding="utf-8") as f:
            f.write('# Written by setup.py from the project\'s CMakeLists.txt.\n'
                    '__version__ = "%s"\n' % VERSION)
        super().run()
        if not self.dry_run:
            target = os.path.join(self.build_lib, "vypak", bundled_name())
            shutil.copyfile(library_to_bundle(), target)  # the file, not a link
            os.chmod(target, 0o755)

    def get_outputs(self, include_bytecode=True):
        return super().get_outputs(include_bytecode) + [
            os.path.join(self.build_lib, "vypak", bundled_name())]


class WithLibrary(Distribution):
    """A distribution that holds a native library (installed with the
    platform's files, not the pure-Python ones)."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """Any Python 3 (the module uses ctypes), one platform (the library)."""

    def get_tag(self):
        return "py3", "none", super().get_tag()[2]


setup(version=VERSION, distclass=WithLibrary, cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel})
