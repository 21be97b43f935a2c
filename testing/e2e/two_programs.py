#!/usr/bin/python3
"""Two talvex-desktop programs chat through a local relay, driven from outside as assistive
technology drives them: elements are found on the AT-SPI bus by role and name, buttons are
pressed, and where an element is not a node of its own (the filled buttons expose only their
label, touch areas do nothing on a press action) a real pointer click or key press goes to its
place on the program's own private X server.

Each program has an X server of its own, so that two windows without a window manager never
overlap. A copy of each program's store is read for what the screen cannot show (a running
program holds its store for itself alone): rows stored once, the outbox, and the raw bytes of
the database files.

The services are started as ./run.sh starts them, the release peer among them with no release
to offer, so that a check by hand is asked and answered.

Usage: two_programs.py --desktop BIN --relay BIN --zero-peer BIN --name-peer BIN --release-peer BIN
                       --source DIR [--keep]
With E2E_TALVEX_LOG set, the programs run with that log filter (TALVEX_LOG).
"""
import os
import re
import secrets
import signal
import sqlite3
import stat
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import StepFailed, wait_for  # noqa: E402

PASS_A = "alpha correct horse 42"
PASS_B = "bravo battery staple 17"
FIRST = "hi"
AWAY = ["first while you were away", "second while you were away", "third while you were away"]
OFFLINE_PLACEHOLDER = "Message (offline \u2014 will deliver when reconnected)"
DB_FILE = "talvex.sqlite"
# The texts of the three update banners of the notifications panel.
UPDATE_BANNER_TEXTS = ["Update blocked \u2014 verification failed",
                       "Talvex is safe \u2014 the install was stopped automatically. Do not bypass.", "Got it",
                       "Restart to apply the new version.", "Restart now", "Later"]


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def copy_store(path, into):
    """Copies a store and its log as they stand: taken again while a checkpoint writes the
    database file or the log starts anew (a new header) between the reads."""
    for _ in range(100):
        main = read_bytes(path)
        log = read_bytes(path + "-wal")
        if read_bytes(path) == main and read_bytes(path + "-wal")[:32] == log[:32]:
            for name, data in ((into, main), (into + "-wal", log)):
                with open(name, "wb") as f:
                    f.write(data)
            return
        time.sleep(0.01)
    raise StepFailed(f"{path}: no steady copy in 100 tries")


class Run:
    def __init__(self, args):
        self.args = args
        self.binaries = {"desktop": args.desktop, "relay": args.relay, "talvex-zero-peer": args.zero_peer,
                         "talvex-name-peer": args.name_peer, "talvex-release-peer": args.release_peer}
        self.source = os.path.abspath(args.source)
        self.root = tempfile.mkdtemp(prefix="talvex-e2e-")
        self.logs = os.path.join(self.root, "logs")
        os.makedirs(self.logs)
        self.procs = harness.Processes(self.logs)
        self.programs = {}
        self.ids = {}
        self.launches = {}
        self.started = time.monotonic()

    # ---- reporting ----

    def step(self, text):
        print(f"[{time.monotonic() - self.started:6.1f} s] {text}", flush=True)

    # ---- services ----

    def start_services(self):
        self.step("starting private X servers, the session bus and the accessibility bus")
        self.displays = {"A": harness.start_x_server(self.procs, "xvfb-a"),
                         "B": harness.start_x_server(self.procs, "xvfb-b")}
        self.access = harness.start_accessibility_bus(self.procs, self.root)

        self.step("starting the relay, the directory, the username registry and the release peer on loopback")
        self.relay_url = harness.start_relay(self.procs, self.bin("relay"), self.root)
        self.service_ids = {}
        for name, program, options in (("zero", "talvex-zero-peer", []), ("name", "talvex-name-peer", []),
                                       ("release", "talvex-release-peer", ["--no-release"])):
            key_file = os.path.join(self.root, name + ".key")
            with open(key_file, "w") as f:
                f.write(secrets.token_hex(32))
            os.chmod(key_file, 0o600)
            proc = self.procs.start(name + "-peer", [self.bin(program), "--key-file", key_file,
                                                     "--listen", "127.0.0.1:0", "--relay", self.relay_url,
                                                     *options],
                                    dict(os.environ), stdout_pipe=True)
            words = harness.first_line(proc, program, 20).split()
            peer_id = harness.hex_id(words[1]) if len(words) > 1 else None
            if not peer_id:
                raise StepFailed(f"{program} announced no endpoint id: {' '.join(words)!r}")
            self.service_ids[name] = peer_id

    def bin(self, which):
        path = os.path.abspath(self.binaries[which])
        if not os.access(path, os.X_OK):
            raise StepFailed(f"{path} is not built")
        return path

    # ---- the two programs ----

    def program_env(self, who):
        home = os.path.join(self.root, "home-" + who)
        runtime = os.path.join(self.root, "run-" + who)
        for d in (home, runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TALVEX_", "QT_"))}
        env.update({
            "DISPLAY": self.displays[who],
            "QT_QPA_PLATFORM": "xcb",
            "QT_QUICK_BACKEND": "software",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "share"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": runtime,
            "TALVEX_DATA_DIR": self.data_dir(who),
            "TALVEX_RELAY": self.relay_url,
            "TALVEX_ZERO_PEER": self.service_ids["zero"],
            "TALVEX_NAME_PEER": self.service_ids["name"],
            "TALVEX_RELEASE_PEER": self.service_ids["release"],
        })
        if os.environ.get("E2E_TALVEX_LOG"):  # the programs' own log filter, for a closer look
            env["TALVEX_LOG"] = os.environ["E2E_TALVEX_LOG"]
        return env

    def data_dir(self, who):
        return os.path.join(self.root, "data-" + who)

    def launch(self, who, first_screen_text):
        # Now and then a program that starts well is never listed by the accessibility
        # registry (it sees its window, we see nothing). That is the bus's flake, not the
        # program's: such a start is stopped and made once more.
        # The waits bound a hang, far above a start on two loaded cores (over 45 s seen there).
        for attempt, wait in ((1, 120), (2, 180)):
            program = self.start_program(who)
            if self.wait_on_bus(program, first_screen_text, wait, attempt == 2):
                self.programs[who] = program
                return program
            self.step(f"{who}: not listed on the accessibility bus after {wait} s; starting it once more")
            program.proc.stop()
            self.procs.forget(program.proc)

    def start_program(self, who):
        self.step(f"starting talvex-desktop {who}")
        self.launches[who] = self.launches.get(who, 0) + 1
        log_name = f"desktop-{who}-{self.launches[who]}"
        proc = self.procs.start(log_name, [self.bin("desktop")], self.program_env(who))
        program = self.access.Program(who, proc.pid, self.displays[who])
        program.proc = proc
        return program

    def wait_on_bus(self, program, first_screen_text, seconds, last):
        proc = program.proc
        listed = [False]

        def ready():
            if not proc.alive():
                raise StepFailed(f"talvex-desktop {program.label} ended at start; its log ends:\n{proc.tail()}")
            listed[0] = listed[0] or program.application() is not None
            return program.has(self.access.TEXT, first_screen_text)
        try:
            wait_for(f"{program.label}'s first screen (\"{first_screen_text}\") on the accessibility bus", ready,
                     seconds, 0.3)
            return True
        except StepFailed:
            if last or listed[0] or not proc.alive():
                raise
            return False

    # ---- steps through the UI ----

    def create_account(self, p, passphrase):
        a = self.access
        self.step(f"{p.label}: creates an account")
        p.click(p.find(a.TEXT, "Create new account"))
        p.find(a.TEXT, "Set a passphrase")
        fields = wait_for(f"{p.label}: the two passphrase fields", lambda: p.passphrase_fields(), 10)
        for field in fields:
            p.fill(field, passphrase)
        p.click(p.find(a.TEXT, "Create account"))
        p.find(a.TEXT, "Save your backup phrase", 60)
        phrase = wait_for(f"{p.label}: the 24 words", lambda: self.backup_words(p), 10)
        self.ids[p.label] = self.endpoint_id_of(phrase)
        self.step(f"{p.label}: endpoint id {self.ids[p.label]} (from the backup phrase on screen)")
        p.click(p.find(a.TEXT, "I wrote it down"))
        p.find(a.TEXT, "Friends", 30)

    def backup_words(self, p):
        for node in p.find_all(self.access.TEXT_INPUT):
            words = p.text_of(node).split()
            if len(words) == 24:
                return " ".join(words)
        return None

    @staticmethod
    def endpoint_id_of(phrase):
        # The phrase encodes the identity's 32-byte seed; the endpoint id is its Ed25519 public
        # key. Worked out with Debian's own BIP-39 and NaCl modules, not the program's code.
        from mnemonic import Mnemonic
        import nacl.signing
        seed = bytes(Mnemonic("english").to_entropy(phrase))
        return nacl.signing.SigningKey(seed).verify_key.encode().hex()

    def choose_username(self, p, name):
        a = self.access
        p.find(a.TEXT, "Choose your @username", 15)
        p.fill(p.find(a.TEXT_INPUT, "username", 10), name)
        p.click(p.find(a.TEXT, "Continue"))
        p.gone(a.TEXT, "Choose your @username", 30)
        self.step(f"{p.label}: registered @{name}")

    @staticmethod
    def description(node):
        try:
            return node.description or ""
        except Exception:
            return ""

    def add_friend(self, p, text):
        a = self.access
        p.click(p.find(a.BUTTON, "Add new friend"))
        field = wait_for(f"{p.label}: the add-friend field",
                         lambda: [n for n in p.find_all(a.TEXT_INPUT)
                                  if "endpoint id" in self.description(n)][:1], 10)[0]
        p.fill(field, text)
        add = [n for n in p.find_all(a.TEXT, "Add")]
        if not add:
            raise StepFailed(f"{p.label}: no \"Add\" button in the add-friend dialog")
        p.click(add[0])

        def closed():
            still_open = [n for n in p.find_all(a.TEXT_INPUT) if "endpoint id" in self.description(n)]
            if not still_open:
                return True
            status = self.add_friend_status(p)
            if status and not status.startswith("Resolving"):
                raise StepFailed(f"{p.label}: adding {text!r} failed: {status}")
            return False
        wait_for(f"{p.label}: the add-friend dialog to close after adding {text!r}", closed, 30, 0.3)

    def add_friend_status(self, p):
        # The status line sits between the field row and the buttons; it is the only text of
        # the dialog besides its fixed ones.
        fixed = {"Add friend", "Add", "Cancel", "Paste",
                 "Enter their endpoint id or @username. Their nickname appears once they connect; "
                 "override it later with Rename.",
                 "Paste their endpoint id. Their nickname will appear once they connect; you can "
                 "override it later with Rename."}
        for node in p.find_all(self.access.TEXT):
            name = node.name or ""
            if name and name not in fixed and any(w in name for w in ("failed", "No user", "valid", "own id",
                                                                      "Resolving", "not configured")):
                return name
        return None

    def check_for_updates_by_hand(self, p, who):
        """"Check now" in the updates dialog: asked and answered, nothing newer, no alarm."""
        a = self.access
        self.step(f"{p.label}: checks for updates by hand")
        p.click(p.find(a.BUTTON, "Open profile menu"))
        p.click(p.find(a.BUTTON, "Open updates settings", 10))
        p.find(a.TEXT, "Release channel", 10)
        asked = int(time.time())
        p.click(p.find(a.BUTTON, "Check for updates now", 10))
        p.find(a.TEXT, "No newer release found.", 30)
        p.find(a.TEXT, "Last checked: just now", 5)
        stored = self.query(who, "SELECT value FROM me WHERE key = 'update_last_checked'")
        if not stored or int(stored[0][0]) < asked:
            raise StepFailed(f"{p.label}: the check by hand stored no time of its own: {stored}")
        p.click(p.find(a.BUTTON, "Close", 5))
        p.gone(a.TEXT, "Release channel", 10)

        self.step(f"{p.label}: opens the notifications panel: no update banner")
        self.open_notifications(p)
        shown = [t for t in UPDATE_BANNER_TEXTS if p.has(a.TEXT, t) or p.has(a.BUTTON, t)]
        shown += [n.name for n in p.find_all(a.TEXT, contains="Downloading update")]
        if shown:
            raise StepFailed(f"{p.label}: the panel shows {shown} after a check that found nothing")
        p.find(a.TEXT, "You're all caught up", 5)
        p.key("Escape")
        p.gone(a.TEXT, "Notifications", 10)

    def open_notifications(self, p):
        # The bell is a plain touch area with no node of its own: it is the last 40 px of the
        # sidebar's header row, which is as wide as the "Friends" caption below it.
        a = self.access
        fx, _, fw, _ = p.extents(p.find(a.TEXT, "Friends", 5))
        top = min(p.extents(n)[1] for n in p.find_all(a.BUTTON, "Open profile menu"))
        p.click_at(fx + fw - 20, top + 20)
        p.find(a.TEXT, "Notifications", 10)

    def open_first_chat(self, p):
        a = self.access
        rows = wait_for(f"{p.label}: a friend in the contact list", lambda: p.contact_rows(), 30)
        p.click(rows[0])
        wait_for(f"{p.label}: the conversation to open",
                 lambda: not p.has(a.TEXT, "Select a friend to chat") and not p.has(a.TEXT, "Select a friend"), 10)

    def send(self, p, text):
        composer = wait_for(f"{p.label}: the composer", lambda: p.composer(), 10)
        p.click(composer)
        time.sleep(0.1)
        p.type_text(text)
        p.key("Return")
        wait_for(f"{p.label}: {text!r} in the conversation", lambda: text in self.shown_messages(p), 10)

    def shown_messages(self, p):
        """The texts of the open conversation's message rows, top to bottom."""
        a = self.access
        lists = [n for n in p.find_all(a.LIST) if n.name == "Messages"]
        if not lists:
            return []
        x0, y0, w0, h0 = p.extents(lists[0])
        rows = []
        for node in p.find_all(a.TEXT_INPUT):
            x, y, w, h = p.extents(node)
            if x0 <= x < x0 + w0 and y0 <= y < y0 + h0 and node.name:
                rows.append((y, node.name))
        return [name for _, name in sorted(rows)]

    def unlock(self, p, passphrase, tour=False):
        a = self.access
        self.step(f"{p.label}: unlocks")
        field = wait_for(f"{p.label}: the passphrase field", lambda: (p.find_all(a.PASSWORD) or [None])[0], 10)
        p.fill(field, passphrase)
        p.click(p.find(a.TEXT, "Unlock"))
        p.find(a.TEXT, "Friends", 60)
        if tour:
            # The first unlock with a username shows the first-use tour once; skipped.
            p.click(p.find(a.BUTTON, "Skip tutorial", 10))
            p.gone(a.BUTTON, "Skip tutorial", 10)

    # ---- the stores ----

    def query(self, who, sql, args=()):
        # A running program holds its store for itself alone: a copy is read.
        with tempfile.TemporaryDirectory(prefix="talvex-e2e-store-") as copy:
            path = os.path.join(copy, DB_FILE)
            copy_store(os.path.join(self.data_dir(who), DB_FILE), path)
            db = sqlite3.connect(path)
            try:
                return db.execute(sql, args).fetchall()
            finally:
                db.close()

    def received_count(self, who, sender):
        return self.query(who, "SELECT COUNT(*) FROM messages WHERE is_self = 0 AND sender = ?", (sender,))[0][0]

    def own_rows(self, who):
        return self.query(who, "SELECT id, delivered FROM messages WHERE is_self = 1 ORDER BY id")

    def outbox(self, who):
        return self.query(who, "SELECT COUNT(*) FROM outbox")[0][0]

    def expect_stable(self, what, probe, expected, seconds=2.0):
        """The value stays `expected` for a while: nothing arrives twice."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = probe()
            if value != expected:
                raise StepFailed(f"{what}: expected {expected}, then found {value}")
            time.sleep(0.25)

    # ---- the scenario ----

    def scenario(self):
        self.start_services()
        a = self.access
        A = self.launch("A", "Create new account")
        B = self.launch("B", "Create new account")
        self.create_account(A, PASS_A)
        self.create_account(B, PASS_B)
        id_a, id_b = self.ids["A"], self.ids["B"]

        self.choose_username(A, "alice")
        self.choose_username(B, "bob")
        self.check_for_updates_by_hand(A, "A")

        self.step("A adds B by endpoint id")
        self.add_friend(A, id_b)
        self.step("B sees the request")
        wait_for("B: the notification badge for A's request", lambda: B.has(a.TEXT, "1"), 30, 0.3)
        self.step("B accepts it in the notifications panel")
        B.click(B.find(a.TEXT, "1"))
        B.click(B.find(a.TEXT, "Accept", 10))
        # The panel stays open with what else it lists; Escape closes it, as a person would.
        B.find(a.TEXT, "Notifications", 5)
        B.key("Escape")
        B.gone(a.TEXT, "Notifications", 10)
        wait_for("B: A in B's contact list", lambda: B.contact_rows(), 20)

        self.step("A finds @bob by name")
        self.add_friend(A, "@bob")
        wait_for("A: B's contact row named bob", lambda: A.has(a.TEXT, "bob"), 20)

        self.step("A opens the chat with B and waits for B online")
        self.open_first_chat(A)
        A.find(a.TEXT, "Message", 30)
        self.open_first_chat(B)

        self.step(f"A sends {FIRST!r}")
        self.send(A, FIRST)
        wait_for("B: the message stored", lambda: self.received_count("B", id_a) >= 1, 20)
        self.expect_stable("B: rows of A's messages", lambda: self.received_count("B", id_a), 1)
        wait_for(f"B: {FIRST!r} on screen", lambda: self.shown_messages(B) == [FIRST], 10)
        wait_for("A: the message marked delivered", lambda: self.own_rows("A") and
                 all(d == 1 for _, d in self.own_rows("A")), 20)
        wait_for("A: an empty outbox", lambda: self.outbox("A") == 0, 10)

        self.step("B is killed (SIGKILL)")
        B.proc.kill(signal.SIGKILL)
        B.proc.popen.wait(10)
        self.procs.forget(B.proc)
        B.proc.stop()
        for text in AWAY:
            self.step(f"A sends {text!r} while B is down")
            self.send(A, text)
        wait_for("A: three messages in the outbox", lambda: self.outbox("A") == 3, 10)
        time.sleep(2)
        undelivered = [r for r in self.own_rows("A") if r[1] == 0]
        if len(undelivered) != 3 or self.outbox("A") != 3:
            raise StepFailed(f"A: expected 3 waiting messages, found {len(undelivered)} undelivered rows and "
                             f"{self.outbox('A')} in the outbox")
        if self.received_count("B", id_a) != 1:
            raise StepFailed("B's store changed while B was down")

        self.step("B starts again")
        B = self.launch("B", "Welcome back")
        self.unlock(B, PASS_B, tour=True)
        # B's new session replaces the one the kill left at A, so they come without A's idle timeout.
        back = time.monotonic()
        wait_for("B: the three waiting messages stored", lambda: self.received_count("B", id_a) >= 4, 30, 0.3)
        self.step(f"B: the three waiting messages stored {time.monotonic() - back:.0f} s after the unlock")
        self.expect_stable("B: rows of A's messages", lambda: self.received_count("B", id_a), 4)
        wait_for("A: an empty outbox after B came back", lambda: self.outbox("A") == 0, 20)
        wait_for("A: every message marked delivered",
                 lambda: all(d == 1 for _, d in self.own_rows("A")) and len(self.own_rows("A")) == 4, 20)
        self.open_first_chat(B)
        wait_for("B: the four messages on screen, once each and in order",
                 lambda: self.shown_messages(B) == [FIRST] + AWAY, 15)

        victim = AWAY[1]
        self.step(f"A deletes {victim!r} for everyone")
        node = [n for n in A.find_all(a.TEXT_INPUT) if n.name == victim][0]
        A.click(node, button=3)
        A.click(A.find(a.BUTTON, "Delete message", 10))
        A.click(A.find(a.BUTTON, "Delete for everyone", 10))
        rest = [FIRST] + [t for t in AWAY if t != victim]
        wait_for("A: the message gone", lambda: self.shown_messages(A) == rest, 15)
        wait_for("B: only that message gone", lambda: self.shown_messages(B) == rest, 20)
        wait_for("B: the row removed from B's store", lambda: self.received_count("B", id_a) == 3, 10)

        self.step("no message text in clear in either database file")
        self.check_files_hold_no_text()
        self.step("the relay client's lines in each program's own log file, readable by its owner only")
        self.check_log_files()

        self.step("B signs out")
        B.click(B.find(a.BUTTON, "Open profile menu"))
        B.click(B.find(a.TEXT, "Sign out", 10))
        B.click(B.find(a.BUTTON, "Sign out", 10))
        B.find(a.TEXT, "Welcome back", 20)
        self.expect_offline(A, "B's sign-out")

        self.step("B unlocks again and quits (SIGTERM, the program's orderly end)")
        self.unlock(B, PASS_B)
        A.gone(a.TEXT, OFFLINE_PLACEHOLDER, 30)
        B.proc.kill(signal.SIGTERM)
        B.proc.popen.wait(20)
        self.expect_offline(A, "B's quit")

    def expect_offline(self, p, after):
        # Both a sign-out and a quit close the connections, so the friend learns it at once,
        # not from an idle timeout.
        gone = time.monotonic()
        p.find(self.access.TEXT, OFFLINE_PLACEHOLDER, 20)
        self.step(f"{p.label} shows B offline {time.monotonic() - gone:.0f} s after {after}")

    def check_log_files(self):
        for who in ("A", "B"):
            logs = os.path.join(self.data_dir(who), "logs")
            names = sorted(n for n in os.listdir(logs) if n.startswith("talvex.log."))
            if not names:
                raise StepFailed(f"{who}: no log file in {logs}")
            text = ""
            for name in names:
                path = os.path.join(logs, name)
                mode = stat.S_IMODE(os.stat(path).st_mode)
                if mode != 0o600:
                    raise StepFailed(f"{who}: {name} has mode {mode:o}, not 600")
                with open(path, encoding="utf-8", errors="replace") as f:
                    text += f.read()
            if not re.search(r" info talvex_relay_client: relay \S+: connected as ", text):
                raise StepFailed(f"{who}: the relay client's \"connected as\" line is not in its log file")

    def check_files_hold_no_text(self):
        # "hi" is too short to tell from chance bytes of ciphertext; the longer texts stand in.
        texts = [t.encode() for t in AWAY]
        for who in ("A", "B"):
            for suffix in ("", "-wal"):
                path = os.path.join(self.data_dir(who), DB_FILE + suffix)
                if not os.path.exists(path):
                    continue
                with open(path, "rb") as f:
                    raw = f.read()
                for text in texts:
                    if text in raw:
                        raise StepFailed(f"{who}: {os.path.basename(path)} holds {text.decode()!r} in clear")
                    for half in (text[:12], text[-12:]):
                        if half in raw:
                            raise StepFailed(f"{who}: {os.path.basename(path)} holds {half.decode()!r} in clear")

    def run(self):
        return harness.run_scenario(self.scenario, self.step, self.programs, self.procs, self.root, self.args.keep)


def main():
    harness.main(Run, ("--desktop", "--relay", "--zero-peer", "--name-peer", "--release-peer", "--source"))


if __name__ == "__main__":
    main()
