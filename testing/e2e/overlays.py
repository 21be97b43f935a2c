#!/usr/bin/python3
"""One talvex-desktop through its overlays as assistive technology meets them: the first-use
tour to its end, the notifications panel opened and closed from the keyboard, the message
menu and the delete dialog on a message of its own, the chat's menu and the remove-friend
dialog, the profile menu with the invite and the sign-out dialogs, and the updates dialog
with the restart confirmation over it, after a check that stages an update from the test
release peer.

What each screen and overlay shows is checked against the table of the QML tests
(core/ui/tests/accessible_elements.json): each element of a fixed name is on the bus with its
role; one that the table gives a press action offers "Press" once; any other offers no
action. On each screen and overlay the walk passes, every push button on the bus offers one
press action, whether or not the table names it, and in each overlay one button is pressed
over AT-SPI and must do what a click does (the tour moves on, the dialog closes, the
message goes); others get a real pointer click, at the place the bus gives for them.

Usage: overlays.py --desktop BIN --relay BIN --release-peer BIN --source DIR [--keep]
The program must trust the public test release keys (talvex-desktop-testkeys).
"""
import json
import os
import secrets
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import StepFailed, wait_for  # noqa: E402

PASSPHRASE = "overlay walk 42"
NEWER_VERSION = "99.0.0"
# More than the 80 bytes of draft that make the restart ask first.
# A message of its own to open the message menu on, deleted again.
MESSAGE = "a message to delete"
DRAFT = "a draft long enough that restarting for the update asks before it goes: " + "x" * 20

# The first-run and main screens, by a text each shows, in the order the walk passes them.
SCREENS = (("WelcomeScreen", "WELCOME TO TALVEX"), ("SetPassphraseScreen", "Set a passphrase"),
           ("SaveBackupPhraseScreen", "Save your backup phrase"), ("MainScreen", "Friends"))

ROLES = {"button": ("push button",), "text": ("label",), "text input": ("text", "password text"),
         "image": ("image",), "list": ("list",)}


class Run:
    def __init__(self, args):
        self.args = args
        self.source = os.path.abspath(args.source)
        self.root = tempfile.mkdtemp(prefix="talvex-e2e-overlays-")
        self.logs = os.path.join(self.root, "logs")
        os.makedirs(self.logs)
        self.procs = harness.Processes(self.logs)
        self.program = None
        self.started = time.monotonic()
        with open(os.path.join(self.source, "core/ui/tests/accessible_elements.json"), encoding="utf-8") as f:
            self.table = json.load(f)

    def step(self, text):
        print(f"[{time.monotonic() - self.started:6.1f} s] {text}", flush=True)

    # ---- services ----

    def start_services(self):
        self.step("starting a private X server, the session bus and the accessibility bus")
        self.display = harness.start_x_server(self.procs, "xvfb")
        self.access = harness.start_accessibility_bus(self.procs, self.root)

        self.step(f"starting the relay and a release peer that offers version {NEWER_VERSION}")
        self.relay_url = harness.start_relay(self.procs, self.binary(self.args.relay), self.root)

        served = os.path.join(self.root, "served-build")
        with open(served, "wb") as f:
            f.write(secrets.token_bytes(200_000))
        key_file = os.path.join(self.root, "release.key")
        with open(key_file, "w") as f:
            f.write(secrets.token_hex(32))
        os.chmod(key_file, 0o600)
        peer = self.procs.start("release-peer", [self.binary(self.args.release_peer), "--key-file", key_file,
                                                 "--binary", served, "--version", NEWER_VERSION,
                                                 "--listen", "127.0.0.1:0", "--relay", self.relay_url],
                                dict(os.environ), stdout_pipe=True)
        words = harness.first_line(peer, "the release peer", 20).split()
        self.release_peer = harness.hex_id(words[1]) if len(words) > 1 else None
        if not self.release_peer:
            raise StepFailed(f"the release peer announced no endpoint id: {' '.join(words)!r}")

    @staticmethod
    def binary(path):
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            raise StepFailed(f"{path} is not built")
        return path

    # ---- the program ----

    def launch(self):
        # A staged update lands beside the executable: a copy of it, so not in the build tree.
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        exe = os.path.join(bin_dir, "talvex-desktop")
        shutil.copy2(self.binary(self.args.desktop), exe)
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "run")
        for d in (home, runtime):
            os.makedirs(d)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TALVEX_", "QT_"))}
        env.update({
            "DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb", "QT_QUICK_BACKEND": "software",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1",
            "HOME": home, "XDG_DATA_HOME": os.path.join(home, "share"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": runtime, "TALVEX_DATA_DIR": os.path.join(self.root, "data"),
            "TALVEX_RELAY": self.relay_url, "TALVEX_RELEASE_PEER": self.release_peer,
        })
        self.step("starting talvex-desktop")
        proc = self.procs.start("desktop", [exe], env)
        p = self.access.Program("desktop", proc.pid, self.display)
        p.proc = proc
        self.program = p

        def ready():
            if not proc.alive():
                raise StepFailed(f"talvex-desktop ended at start; its log ends:\n{proc.tail()}")
            return p.has(self.access.BUTTON, "Create new account")
        wait_for("the welcome screen on the accessibility bus", ready, 45, 0.3)
        return p

    # ---- the table ----

    def entry(self, component, variant=None):
        for e in self.table:
            if (e.get("screen") or e.get("overlay")) == component and e.get("variant") == variant:
                return e
        raise StepFailed(f"no entry {component} {variant or ''} in the table")

    def check(self, p, component, variant=None):
        """Every element of the entry with a name of its own is there, with its actions."""
        entry = self.entry(component, variant)
        checked = 0
        for element in entry["elements"]:
            if not element["name"] or element.get("varies"):
                continue
            roles = ROLES[element["role"]]
            what = f"{component}: {element['role']} \"{element['name']}\""
            nodes = wait_for(what, lambda: [n for n in p.find_all(name=element["name"])
                                            if n.getRoleName() in roles], 10)
            for node in nodes:
                actions = p.actions(node)
                presses = [a for a in actions if a.lower() == "press"]
                if "press" in element:
                    if len(presses) != 1:
                        raise StepFailed(f"{what} offers {actions}, not one press action")
                elif element["role"] == "text input":
                    if presses:
                        raise StepFailed(f"{what} offers {actions}")
                elif actions:
                    raise StepFailed(f"{what} offers {actions}, and should offer none")
            checked += 1
        self.step(f"{component}{' (' + variant + ')' if variant else ''}: {checked} elements as the table lists them")

    def buttons_pressable(self, p, what, shows=None):
        """Every push button on the bus while the screen or overlay shows its text offers one
        press action."""
        p.find(self.access.TEXT, shows or dict(SCREENS)[what], 60)
        buttons = p.find_all(self.access.BUTTON)
        if not buttons:
            raise StepFailed(f"{what}: no push button on the bus")
        for node in buttons:
            actions = p.actions(node)
            if [a for a in actions if a.lower() == "press"] != ["Press"]:
                raise StepFailed(f"{what}: push button \"{node.name}\" offers {actions}, not one press action")
        self.step(f"{what}: all {len(buttons)} push buttons offer a press action")

    def node(self, p, component, role, name, variant=None):
        """The element as the table lists it, found on the bus."""
        entry = self.entry(component, variant)
        if not any(e["role"] == role and e["name"] == name for e in entry["elements"]):
            raise StepFailed(f"the table lists no {role} \"{name}\" in {component}")
        return wait_for(f"{component}: {role} \"{name}\"",
                        lambda: [n for n in p.find_all(name=name) if n.getRoleName() in ROLES[role]], 10)[0]

    def type_into_composer(self, p, text):
        composer = wait_for("the composer", lambda: p.composer(), 10)
        p.click(composer)
        wait_for("the composer to take the keyboard focus",
                 lambda: composer.getState().contains(self.access.pyatspi.STATE_FOCUSED), 10, 0.05)
        p.type_text(text)

    # ---- the scenario ----

    def scenario(self):
        self.start_services()
        a = self.access
        p = self.launch()

        self.check(p, "WelcomeScreen")
        self.buttons_pressable(p, "WelcomeScreen")
        p.click(self.node(p, "WelcomeScreen", "button", "Create new account"))
        self.buttons_pressable(p, "SetPassphraseScreen")
        fields = wait_for("the two passphrase fields", lambda: p.passphrase_fields(), 10)
        for field in fields:
            p.fill(field, PASSPHRASE)
        p.click(p.find(a.BUTTON, "Create account"))
        p.find(a.TEXT, "Save your backup phrase", 60)
        self.check(p, "SaveBackupPhraseScreen", "wide")
        self.buttons_pressable(p, "SaveBackupPhraseScreen")
        p.press(self.node(p, "SaveBackupPhraseScreen", "button", "Copy phrase", "wide"))
        wait_for("the copy's toast", lambda: p.has(a.TEXT, "Copied") or p.has(a.TEXT, "Clipboard busy — try again"), 10)
        p.click(self.node(p, "SaveBackupPhraseScreen", "button", "I wrote it down", "wide"))

        self.step("the tour, to its end: Next pressed, Next clicked, Finish pressed")
        for step, primary, act in ((0, "Next", p.press), (1, "Next", p.click), (2, "Finish", p.press)):
            variant = f"step {step}"
            p.find(a.BUTTON, primary, 20)
            self.check(p, "OnboardingTour", variant)
            self.buttons_pressable(p, "OnboardingTour", self.entry("OnboardingTour", variant)["elements"][1]["name"])
            act(self.node(p, "OnboardingTour", "button", primary, variant))
            if step < 2:
                p.find(a.TEXT, self.entry("OnboardingTour", f"step {step + 1}")["elements"][1]["name"], 10)
        p.gone(a.BUTTON, "Skip tutorial", 10)
        self.buttons_pressable(p, "MainScreen")

        self.step("the notifications panel from the keyboard: Tab to the bell, Space, Escape")
        p.key("Tab")
        p.key("space")
        p.find(a.TEXT, "Notifications", 10)
        # The update check that runs from the start stages the release soon: the panel shows it.
        p.find(a.TEXT, "Restart to apply the new version.", 60)
        self.check(p, "NotificationsPanel", "update ready")
        p.key("Escape")
        p.gone(a.TEXT, "Notifications", 10)
        # The focus is back on the bell: Return opens the panel again, Escape closes it.
        p.key("Return")
        p.find(a.TEXT, "Notifications", 10)
        p.key("Escape")
        p.gone(a.TEXT, "Notifications", 10)

        self.step("a friend to keep a draft for")
        p.press(p.find(a.BUTTON, "Add new friend"))
        self.check(p, "AddFriendDialog")
        field = wait_for("the add-friend field", lambda: [n for n in p.find_all(a.TEXT_INPUT)
                                                          if "endpoint id" in (n.description or "")], 10)[0]
        # An endpoint id is an Ed25519 public key: made with Debian's NaCl module.
        import nacl.signing
        p.fill(field, nacl.signing.SigningKey.generate().verify_key.encode().hex())
        p.click(self.node(p, "AddFriendDialog", "button", "Add"))
        p.gone(a.BUTTON, "Paste", 20)
        rows = wait_for("the friend in the contact list", lambda: p.contact_rows(), 20)
        p.click(rows[0])

        self.step("a message of its own, its menu and the delete dialog: Delete pressed, Delete for me pressed")
        self.type_into_composer(p, MESSAGE)
        p.key("Return")
        sent = p.find(a.TEXT_INPUT, MESSAGE, 10)
        p.click(sent, button=3)
        p.find(a.BUTTON, "Delete message", 10)
        self.check(p, "MessageContextMenu")
        self.buttons_pressable(p, "MessageContextMenu", "Copy")
        p.press(self.node(p, "MessageContextMenu", "button", "Delete message"))
        p.find(a.TEXT, "Delete message?", 10)
        self.buttons_pressable(p, "DeleteMessageDialog", "Delete message?")
        for name in ("Delete for me", "Cancel"):
            if not any(p.actions(n) == ["Press"] for n in p.find_all(a.BUTTON, name)):
                raise StepFailed(f"DeleteMessageDialog: no push button \"{name}\" that offers one press")
        p.press(self.node(p, "DeleteMessageDialog", "button", "Delete for me"))
        p.gone(a.TEXT, "Delete message?", 10)
        p.gone(a.TEXT_INPUT, MESSAGE, 10)

        self.step("the chat's menu and the remove-friend dialog: Cancel pressed")
        p.press(p.find(a.BUTTON, "Chat actions"))
        self.check(p, "ContactContextMenu")
        self.buttons_pressable(p, "ContactContextMenu", "View profile")
        p.click(p.find(a.TEXT, "Remove friend", 10))
        explanation = self.entry("RemoveFriendDialog")["elements"][1]["name"]
        self.buttons_pressable(p, "RemoveFriendDialog", explanation)
        p.find(a.BUTTON, "Remove friend", 10)
        p.press(self.node(p, "RemoveFriendDialog", "button", "Cancel"))
        p.gone(a.TEXT, explanation, 10)
        if not p.contact_rows():
            raise StepFailed("\"Cancel\" removed the friend")

        self.type_into_composer(p, DRAFT)

        self.step("the profile menu and the invite: the invite entry pressed, Close pressed")
        p.press(p.find(a.BUTTON, "Open profile menu"))
        self.buttons_pressable(p, "ProfileMenu", "Your ID")
        p.press(p.find(a.BUTTON, "Share invite — show QR code", 10))
        p.find(a.TEXT, "Your invite", 10)
        self.buttons_pressable(p, "InviteDialog", "Your invite")
        p.press(self.node(p, "InviteDialog", "button", "Close"))
        p.gone(a.TEXT, "Your invite", 10)

        self.step("the sign-out dialog: Cancel pressed")
        p.press(p.find(a.BUTTON, "Open profile menu"))
        p.click(p.find(a.TEXT, "Sign out", 10))
        p.find(a.TEXT, "Sign out?", 10)
        self.check(p, "SignOutDialog")
        self.buttons_pressable(p, "SignOutDialog", "Sign out?")
        p.press(self.node(p, "SignOutDialog", "button", "Cancel"))
        p.gone(a.TEXT, "Sign out?", 10)
        if p.has(a.TEXT, "Welcome back"):
            raise StepFailed("\"Cancel\" signed out")

        self.step("Updates: a check by hand, and the staged release")
        p.press(p.find(a.BUTTON, "Open profile menu"))
        p.click(p.find(a.BUTTON, "Open updates settings", 10))
        p.click(self.node(p, "UpdatesDialog", "button", "Check for updates now"))
        p.find(a.BUTTON, "Restart to apply staged update", 90)
        self.check(p, "UpdatesDialog")
        self.buttons_pressable(p, "UpdatesDialog", "Release channel")

        self.step("the restart confirmation over it (pressed), \"Not now\", then Escape closes Updates")
        p.press(self.node(p, "UpdatesDialog", "button", "Restart to apply staged update"))
        p.find(a.TEXT, "Restart now?", 10)
        self.check(p, "RestartConfirmDialog")
        p.press(self.node(p, "RestartConfirmDialog", "button", "Not now"))
        p.gone(a.TEXT, "Restart now?", 10)
        if not p.has(a.BUTTON, "Check for updates now"):
            raise StepFailed("\"Not now\" closed the updates dialog beneath")
        p.key("Escape")
        p.gone(a.BUTTON, "Check for updates now", 10)
        if not p.proc.alive():
            raise StepFailed("the program ended")

    def run(self):
        programs = {"the program": self.program} if self.program else {}
        return harness.run_scenario(self.scenario, self.step, programs, self.procs, self.root, self.args.keep)


def main():
    harness.main(Run, ("--desktop", "--relay", "--release-peer", "--source"))


if __name__ == "__main__":
    main()
