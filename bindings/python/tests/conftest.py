import os
import subprocess
import sys
import tempfile

import pytest

# The module under test is the one in this source tree.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture
def shared_dir():
    """A folder that an unprivileged user may enter and read."""
    path = tempfile.mkdtemp(prefix="vypak-test-")
    os.chmod(path, 0o755)
    yield path
    subprocess.run(["rm", "-rf", path], check=True)
