"""Processes, private X servers and the accessibility bus for the end-to-end test.

Every process is started in a session of its own and dies with the driver (parent-death
signal), so nothing outlives the test, whichever way it ends.
"""
import ctypes
import os
import re
import signal
import subprocess
import time

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class StepFailed(Exception):
    pass


def wait_for(what, probe, timeout, interval=0.1):
    """Polls `probe` until it returns something true; fails with `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except StepFailed:
            raise
        except Exception as e:  # an element that went away between two calls
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise StepFailed(f"timed out after {timeout:g} s waiting for {what}{detail}")
        time.sleep(interval)


class Process:
    def __init__(self, name, argv, env, log_path, stdout_pipe=False, pass_fds=()):
        self.name = name
        self.log_path = log_path
        self.log = open(log_path, "ab")
        self.popen = subprocess.Popen(
            argv, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if stdout_pipe else self.log, stderr=self.log,
            start_new_session=True, preexec_fn=_die_with_parent, close_fds=True, pass_fds=pass_fds)
        self.pid = self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def kill(self, sig):
        # The process leads its own group: this reaches whatever it started, and nothing else.
        try:
            os.killpg(self.pid, sig)
        except ProcessLookupError:
            pass

    def stop(self, grace=5.0):
        if self.alive():
            self.kill(signal.SIGTERM)
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        self.kill(signal.SIGKILL)
        try:
            self.popen.wait(5)
        except subprocess.TimeoutExpired:
            pass
        if self.popen.stdout:
            self.popen.stdout.close()
        self.log.close()

    def tail(self, lines=15):
        try:
            with open(self.log_path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return ""
        return "\n".join(text.splitlines()[-lines:])


class Processes:
    """All processes of one run, stopped in reverse order of their start."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.running = []

    def start(self, name, argv, env, stdout_pipe=False):
        proc = Process(name, argv, env, os.path.join(self.log_dir, name + ".log"), stdout_pipe)
        self.running.append(proc)
        return proc

    def forget(self, proc):
        if proc in self.running:
            self.running.remove(proc)

    def stop_all(self):
        for proc in reversed(self.running):
            proc.stop()
        self.running.clear()


def first_line(proc, what, timeout):
    """The first line the process writes to its standard output."""
    import selectors
    sel = selectors.DefaultSelector()
    sel.register(proc.popen.stdout, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    buf = b""
    while b"\n" not in buf:
        left = deadline - time.monotonic()
        if left <= 0 or not proc.alive():
            raise StepFailed(f"{what} did not report itself; its log ends:\n{proc.tail()}")
        if sel.select(left):
            chunk = os.read(proc.popen.stdout.fileno(), 4096)
            if not chunk:
                raise StepFailed(f"{what} closed its output; its log ends:\n{proc.tail()}")
            buf += chunk
    sel.close()
    return buf.split(b"\n", 1)[0].decode()


def start_x_server(procs, name):
    """A private Xvfb; returns its display name."""
    read_end, write_end = os.pipe()
    proc = Process(name, ["/usr/bin/Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                          "-nolisten", "tcp", "-noreset"], dict(os.environ),
                   os.path.join(procs.log_dir, name + ".log"), pass_fds=(write_end,))
    os.close(write_end)  # ours; so that an Xvfb that dies at start reads as end of file
    procs.running.append(proc)
    display = b""
    deadline = time.monotonic() + 20
    import select
    while not display.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            raise StepFailed(f"{name} did not start; its log ends:\n{proc.tail()}")
        chunk = os.read(read_end, 64)
        if not chunk:
            raise StepFailed(f"{name} ended at start; its log ends:\n{proc.tail()}")
        display += chunk
    os.close(read_end)
    return ":" + display.decode().strip()


def start_session_bus(procs):
    """A private D-Bus session; returns its address."""
    proc = procs.start("dbus-session", ["/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        "--print-address=1"], dict(os.environ), stdout_pipe=True)
    address = first_line(proc, "the session bus", 10).strip()
    if not address.startswith("unix:"):
        raise StepFailed(f"unexpected session bus address {address!r}")
    return address


def hex_id(text):
    match = re.fullmatch(r"[0-9a-f]{64}", text)
    return match.group(0) if match else None
