"""Build steps that pyproject.toml cannot state: the version comes from the
project's CMakeLists.txt, and the wheel carries the shared library beside the
module, so it is a wheel of one platform (for any Python 3).

The library bundled is the one named by VYPAK_LIBRARY, else the first that
loads in this Python of: the build folders the project's README names
(build/native, build/release, build/clang, build/deb, build/sanitize; on
Windows build/win64 or build/win32, by the Python's bitness), then the
installed one (pkg-config's libdir, LD_LIBRARY_PATH, the ldconfig cache, the
system's library folders).  The build says on stderr which it took."""
import os
import re
import shutil
import struct
import subprocess
import sys
import sysconfig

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
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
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
        return "libvypak.1.dylib"
    return "libvypak.so.1"


def say(message):
    print("setup.py: " + message, file=sys.stderr, flush=True)


def build_folder_libraries():
    """(description, path) of the library in each build folder, in the order
    tried: build/native first, as the README's Python section says."""
    if sys.platform == "win32":
        folders = ["win64" if struct.calcsize("P") == 8 else "win32"]
    else:
        folders = ["native", "release", "clang", "deb", "sanitize"]
    return [("the library of the build folder build/%s" % folder,
             os.path.join(TOP, "build", folder, "bin", bundled_name())) for folder in folders]


def pkg_config_libdir():
    """The libdir pkg-config gives for vypak, or None."""
    try:
        done = subprocess.run([os.environ.get("PKG_CONFIG", "pkg-config"), "--variable=libdir",
                               "vypak"], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return None
    libdir = done.stdout.strip()
    return libdir if done.returncode == 0 and libdir else None


def ldconfig_cache():
    """The paths the dynamic loader's cache gives for the library's name."""
    program = shutil.which("ldconfig") or next(
        (p for p in ("/sbin/ldconfig", "/usr/sbin/ldconfig") if os.path.isfile(p)), None)
    if not program:
        return []
    try:
        done = subprocess.run([program, "-p"], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return []
    # Lines such as "\tlibvypak.so.1 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libvypak.so.1".
    found = []
    for line in done.stdout.splitlines():
        name, arrow, path = line.strip().partition(" => ")
        if arrow and name.split(" ", 1)[0] == bundled_name():
            found.append(path.strip())
    return found


def installed_libraries():
    """(description, path) of each place an installed library may be, in the
    order tried."""
    if sys.platform == "win32":
        return []
    found = []
    libdir = pkg_config_libdir()
    if libdir:
        found.append(("the installed library (pkg-config's libdir)",
                      os.path.join(libdir, bundled_name())))
    for folder in os.environ.get("LD_LIBRARY_PATH", "").split(os.pathsep):
        if folder:
            found.append(("the installed library (LD_LIBRARY_PATH)",
                          os.path.join(folder, bundled_name())))
    found += [("the installed library (ldconfig's cache)", path) for path in ldconfig_cache()]
    # The system's folders, each after its folder for this machine's triple.
    multiarch = sysconfig.get_config_var("MULTIARCH")
    for base in ("/usr/local/lib", "/usr/lib", "/usr/lib64", "/lib"):
        for folder in ([os.path.join(base, multiarch)] if multiarch else []) + [base]:
            found.append(("the installed library (%s)" % folder,
                          os.path.join(folder, bundled_name())))
    return found


def why_not_loadable(path):
    """None when this Python loads the library at `path` and finds
    VyPakOpenItem in it, else why not.  Tried in a child process: a sanitizer
    build's runtime ends the process that loads it."""
    check = ("import ctypes, sys\n"
             "ctypes.CDLL(sys.argv[1]).VyPakOpenItem\n")
    try:
        done = subprocess.run([sys.executable, "-c", check, path], capture_output=True,
                              text=True, timeout=60)
    except (OSError, subprocess.SubprocessError) as e:
        return str(e)
    if done.returncode == 0:
        return None
    lines = [line for line in (done.stderr + done.stdout).splitlines() if line.strip()]
    return lines[-1].strip() if lines else "exit status %d" % done.returncode


def library_to_bundle():
    """The path of the library to bundle; says on stderr which it is."""
    explicit = os.environ.get("VYPAK_LIBRARY")
    # pip builds in the package's own folder: a relative path is the
    # caller's, whose folder the shell leaves in PWD.
    caller = os.environ.get("PWD")
    if explicit and not os.path.isabs(explicit) and caller:
        explicit = os.path.join(caller, explicit)
    if explicit:
        if not os.path.isfile(explicit):
            sys.exit("setup.py: VYPAK_LIBRARY names %s, which is not a file" % explicit)
        say("bundling %s (named by VYPAK_LIBRARY)" % os.path.abspath(explicit))
        return explicit
    looked = []
    seen = set()
    for description, path in build_folder_libraries() + installed_libraries():
        real = os.path.realpath(path)
        if real in seen:
            continue
        seen.add(real)
        looked.append(path)
        if not os.path.isfile(path):
            continue
        problem = why_not_loadable(path)
        if problem:
            say("passing over %s: it does not load in %s (%s)" % (path, sys.executable, problem))
            continue
        say("bundling %s, %s" % (path, description))
        return path
    sys.exit("setup.py: the shared library to bundle was not found (looked at %s): build it "
             "first (cmake --preset native && cmake --build build/native), install it, or set "
             "VYPAK_LIBRARY to its path" % ", ".join(looked))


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
