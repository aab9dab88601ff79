"""The survey tests' wrapper: on PYTHONPATH only in those tests, it makes velsa.analyse_options (what the survey calls) crash
its process (SIGSEGV) on a file whose name holds "crash-the-worker" and hang on one whose name
holds "hang-past-the-timeout", and notes each such call in the file VELSA_TEST_CALLS."""

import os
import signal
import time

try:
    import velsa
except ImportError:
    velsa = None

if velsa is not None:
    _analyse = velsa.analyse_options

    def _wrapped(path, *settings):
        name = os.path.basename(os.fspath(path))
        if "crash-the-worker" in name or "hang-past-the-timeout" in name:
            with open(os.environ["VELSA_TEST_CALLS"], "a") as calls:
                calls.write(name + "\n")
        if "crash-the-worker" in name:
            os.kill(os.getpid(), signal.SIGSEGV)
        if "hang-past-the-timeout" in name:
            time.sleep(3600)
        return _analyse(path, *settings)

    velsa.analyse_options = _wrapped
