"""Processes, private X servers and the accessibility bus for the end-to-end test.

Every process is started in a session of its own and dies with the driver (parent-death
signal), so nothing outlives the test, whichever way it ends.
"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback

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


def start_accessibility_bus(procs, root):
    """A private session bus with the accessibility bus on it; returns the module `access`,
    which reads the bus address when it loads and so is imported only now."""
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(procs)
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    # The launcher's socket goes in its runtime folder, or else in ~/.cache/at-spi: one path for
    # every run on the machine, where a program started later joins another run's bus.
    runtime = os.path.join(root, "run-at-spi")
    os.makedirs(runtime, mode=0o700)
    procs.start("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                dict(os.environ, XDG_RUNTIME_DIR=runtime))
    import access
    wait_for("the accessibility registry", lambda: access.pyatspi.Registry.getDesktop(0) is not None, 20)
    return access


def start_relay(procs, binary, root):
    """talvex-relay on loopback; returns its URL."""
    port_file = os.path.join(root, "relay.port")
    relay = procs.start("relay", [binary, "--listen", "127.0.0.1:0", "--port-file", port_file,
                                  "--log-level", "warn"], dict(os.environ))

    def port():
        if not relay.alive():
            raise StepFailed("the relay ended at start:\n" + relay.tail())
        return os.path.exists(port_file) and open(port_file).read().strip()
    return "http://127.0.0.1:" + wait_for("the relay's port", port, 10)


def run_scenario(scenario, step, programs, procs, root, keep):
    """Runs `scenario` and reports its end through `step`. On a failure prints what each
    program of `programs` (label to access.Program) shows on the bus and the end of its log.
    Stops every process and removes `root` unless the run failed or `keep`. Returns the exit
    status."""
    status = 0
    try:
        scenario()
        step("scenario done")
    except StepFailed as e:
        print(f"\nFAILED: {e}", file=sys.stderr)
        status = 1
    except Exception:
        print("\nFAILED with an error in the driver:", file=sys.stderr)
        traceback.print_exc()
        status = 1
    if status:
        for label, program in programs.items():
            try:
                print(f"\n--- what {label} shows on the accessibility bus ---\n{program.dump()}", file=sys.stderr)
            except Exception as e:
                print(f"(no tree of {label}: {e})", file=sys.stderr)
            print(f"\n--- end of {program.proc.name} log ---\n{program.proc.tail(25)}", file=sys.stderr)
    procs.stop_all()
    if status or keep:
        print(f"\nlogs and data kept in {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)
    return status


def main(make_run, flags):
    """Parses the required `flags` and --keep, and exits with the status of the run."""
    import argparse
    parser = argparse.ArgumentParser()
    for flag in flags:
        parser.add_argument(flag, required=True)
    parser.add_argument("--keep", action="store_true", help="keep the logs and data directories")
    run = make_run(parser.parse_args())
    # ctest ends a test that runs too long with SIGTERM first: stop everything in order then.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(StepFailed("terminated")))
    sys.exit(run.run())
