import os
import shutil
import sys
import tempfile

import pytest

# The package under test is the installed one when VYPAK_TEST_INSTALLED is
# set (as in CI, in a virtual environment), else the one in this source tree.
if not os.environ.get("VYPAK_TEST_INSTALLED"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                    "src"))


@pytest.fixture
def shared_dir():
    """A folder that an unprivileged user may enter and read."""
    path = tempfile.mkdtemp(prefix="vypak-test-")
    os.chmod(path, 0o755)
    yield path
    shutil.rmtree(path)
