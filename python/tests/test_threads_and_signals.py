"""The GIL is released while the library works, Ctrl-C ends a long call with KeyboardInterrupt,
and an interrupted or failed save leaves no file behind."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import quor
from conftest import data_path


def ball(side):
    z, y, x = np.ogrid[:side, :side, :side]
    c = (side - 1) / 2
    return (z - c) ** 2 + (y - c) ** 2 + (x - c) ** 2 <= (side / 3) ** 2


def test_another_thread_runs_during_edt():
    mask = ball(192)
    counter = [0]
    done = threading.Event()

    def count():
        while not done.is_set():
            counter[0] += 1

    thread = threading.Thread(target=count)
    thread.start()
    try:
        time.sleep(0.05)
        before = counter[0]
        quor.edt(mask, threads=1)
        during = counter[0] - before
    finally:
        done.set()
        thread.join()
    # With the GIL held through the call, the counter would stand still while it runs.
    assert during > 1000


def interrupt_after(seconds):
    """Sends SIGINT to the main thread after `seconds`; returns a list that receives the time."""
    sent = []

    def send():
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    timer = threading.Timer(seconds, send)
    timer.start()
    return timer, sent


LONG_CALLS = {
    # Each takes a few seconds on one thread.
    "mesh_distance exact, depth 9": lambda mesh: quor.mesh_distance(*mesh, depth=9, signed=True, threads=1),
    "mesh_distance banded, depth 9": lambda mesh: quor.mesh_distance(*mesh, depth=9, radius=3, threads=1),
    "edt of 448^3": lambda mesh: quor.edt(ball(448), threads=1),
}


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals go to the main thread")
@pytest.mark.parametrize("name", LONG_CALLS)
def test_ctrl_c_interrupts_a_long_call(tmp_path, name):
    mesh = quor.read_mesh(data_path("bunny.ply"))
    target = tmp_path / "out.grid"
    timer, sent = interrupt_after(0.4)
    try:
        with pytest.raises(KeyboardInterrupt):
            result = LONG_CALLS[name](mesh)
            quor.save(str(target), result[0] if isinstance(result, tuple) else result)
        raised = time.monotonic()
    finally:
        timer.cancel()
    assert sent, "the call ended before the signal was sent"
    assert raised - sent[0] < 1.5
    assert os.listdir(tmp_path) == []
    # The module works as before afterwards.
    assert quor.edt(np.array([0, 1, 1])).tolist() == [0, 1, 2]


def test_failed_save_leaves_the_old_file(tmp_path):
    # The file size limit makes the write fail half way: the old file must stay as it was and
    # no temporary may remain. Run in a child, since the limit holds for the whole process.
    target = tmp_path / "grid.grid"
    quor.save(str(target), np.zeros((2, 2, 2), np.float32))
    old = target.read_bytes()
    child = textwrap.dedent(f"""
        import resource, signal, sys
        sys.path[:0] = {sys.path[:2]!r}
        import numpy as np, quor
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
        try:
            quor.save({str(target)!r}, np.ones((64, 64, 64), np.float32))
        except OSError as e:
            print("OSError", e)
    """)
    output = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, check=True).stdout
    assert output.startswith("OSError")
    assert target.read_bytes() == old
    assert os.listdir(tmp_path) == ["grid.grid"]
