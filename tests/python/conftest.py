import contextlib
import gc
import os
import select
import signal
import subprocess
import sys
import textwrap
import time

import pytest


# Fuzz tests draw from a fixed seed; VEXLOR_FUZZ_SCALE runs them longer (CI
# runs them once more with a larger scale and a time limit).
FUZZ_SCALE = int(os.environ.get("VEXLOR_FUZZ_SCALE", "1"))


def fuzz_rounds(n):
    """The number of random cases a fuzz test tries: `n` times the scale."""
    return n * FUZZ_SCALE


def damage(items, rng, insert, replace=None):
    """Changes the list `items` by one to three random edits: an item dropped,
    one inserted (made by `insert()`), or one replaced by `replace()` (without
    `replace`, swapped with the next one)."""
    for _ in range(rng.randrange(1, 4)):
        i = rng.randrange(len(items) + 1)
        op = rng.randrange(3)
        if op == 0 and i < len(items):
            del items[i]
        elif op == 1:
            items.insert(i, insert())
        elif replace and i < len(items):
            items[i] = replace()
        elif not replace and i + 1 < len(items):
            items[i], items[i + 1] = items[i + 1], items[i]


def pytest_sessionstart(session):
    # The test command stages the freshly built package; make sure that is
    # the one under test, not an older copy installed elsewhere.
    stage = os.environ.get("VEXLOR_STAGE_DIR")
    if stage:
        from vexlor import _core_rs

        assert os.path.realpath(_core_rs.__file__).startswith(os.path.realpath(stage) + os.sep), _core_rs.__file__


@pytest.fixture
def core():
    from vexlor import _core_rs

    return _core_rs


def allocated_growth(fn, warmup=50, rounds=2000):
    """Blocks still allocated after `rounds` more calls of `fn`, after warm-up.

    Interned names and cached imports are made on first use and kept, so the
    first calls are not counted. The rounds are measured twice and the smaller
    growth returned: a leak grows in both, while a one-time growth inside the
    interpreter (a cache or a table that fills up) shows in one only.
    """
    for _ in range(warmup):
        fn()

    def batch():
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(rounds):
            fn()
        gc.collect()
        return sys.getallocatedblocks() - before

    return min(batch(), batch())


# A process can start with a signal ignored (a background job of a
# non-interactive shell starts with SIGINT ignored) or blocked (a blocked
# signal stays blocked across fork and exec). Every test that sends a signal
# first gives its receiver Python's own handler, the one Ctrl-C runs, and
# unblocks the signal: `receiving` in the suite's own process, which puts both
# back afterwards, and `PREPARE_SIGINT` at the start of a child's code.
@contextlib.contextmanager
def receiving(signum):
    previous = signal.signal(signum, signal.default_int_handler)
    blocked = signum in signal.pthread_sigmask(signal.SIG_UNBLOCK, {signum})
    try:
        yield
    finally:
        if blocked:
            signal.pthread_sigmask(signal.SIG_BLOCK, {signum})
        signal.signal(signum, previous)


PREPARE_SIGINT = """
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)
signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
"""

# A launcher for `assert_ctrl_c_stops`: execs its arguments with SIGINT
# ignored and blocked.
SIGINT_IGNORED_AND_BLOCKED = (
    sys.executable, "-c",
    "import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_IGN); "
    "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT}); os.execv(sys.argv[1], sys.argv[1:])")


def assert_ctrl_c_stops(setup, loop, within=1.0, after=0.2, limit=20.0, launcher=()):
    """Runs `setup`, then `loop` (code that would not end by itself) in a fresh
    interpreter, sends it SIGINT `after` seconds into the loop, and fails
    unless the loop ends with KeyboardInterrupt within `within` seconds of the
    signal. The failure says whether the child exited early (with its output),
    was still running `limit` seconds after the signal, or was interrupted too
    slowly. `launcher` is a command that starts the interpreter's command line,
    given as its arguments; whatever it leaves of SIGINT, the child prepares
    the signal before it says it is ready."""
    code = PREPARE_SIGINT + textwrap.dedent(setup) + textwrap.dedent(f"""
        print("ready", flush=True)
        try:
            {loop}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        """)
    child = subprocess.Popen([*launcher, sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    said = []

    def next_line():
        # The child's next line, "" once it has closed its output, None while
        # it says nothing for `limit` seconds.
        if not select.select([child.stdout], [], [], limit)[0]:
            return None
        said.append(child.stdout.readline())
        return said[-1].strip()

    seconds = None
    try:
        line = next_line()
        if line == "ready":
            time.sleep(after)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            line = next_line()
            seconds = time.monotonic() - sent
        exited = child.wait(limit) if line == "" else None
    finally:
        child.kill()
        out, err = child.communicate()
    output = f"its output:\n{''.join(said) + out}its errors:\n{err}"
    if line is None:
        pytest.fail(f"the child was not ready within {limit} s; {output}" if seconds is None
                    else f"the loop was still running {limit} s after SIGINT; {output}")
    if line == "":
        pytest.fail(f"the child exited early (status {exited}) without being interrupted; {output}")
    if line != "interrupted" or seconds is None:
        pytest.fail(f"the child printed {line!r}; {output}")
    if seconds >= within:
        pytest.fail(f"the loop was interrupted {seconds:.2f} s after SIGINT, more than the {within} s allowed")


# The start of a child process's code: a Python unraisable hook that records
# each report in `reports`, starts a collection (by its allocations and by
# hand) and walks every tracked object. A dealloc that reports while its
# object is still tracked hands the dying object to the collector or to the
# hook, and the process crashes.
COLLECTING_HOOK = r"""
import gc, sys
reports = []

def hook(u):
    reports.append((type(u.exc_value).__name__, str(u.exc_value), u.object))
    junk = [dict(i=i) for i in range(3000)]
    gc.collect()
    gc.get_objects()

sys.unraisablehook = hook
"""
