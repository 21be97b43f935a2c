"""One running talvex-desktop as assistive technology sees it: its accessible tree on the
AT-SPI bus, and real pointer and key input on its own X server.

Import only after DBUS_SESSION_BUS_ADDRESS names the private session bus: pyatspi finds the
accessibility bus through it when it loads.
"""
import os
import subprocess
import time

import pyatspi

from harness import StepFailed, wait_for

BUTTON = "push button"
TEXT = "label"          # Qt's StaticText
TEXT_INPUT = "text"     # Qt's EditableText
PASSWORD = "password text"
LIST = "list"


class Program:
    def __init__(self, label, pid, display):
        self.label = label
        self.pid = pid
        self.display = display
        self._app = None

    # ---- the tree ----

    def application(self):
        if self._app is not None:
            try:
                if self._app.get_process_id() == self.pid:
                    return self._app
            except Exception:
                pass
            self._app = None
        desktop = pyatspi.Registry.getDesktop(0)
        # This driver runs no main loop, so the desktop's cached list of applications misses
        # one that registered after it was read (a restarted program): read it afresh.
        desktop.clearCache()
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    self._app = app
                    return app
            except Exception:
                continue
        return None

    def nodes(self):
        """Every showing node of the program's windows, depth first."""
        app = self.application()
        if app is None:
            return []
        out = []
        stack = [app]
        while stack:
            node = stack.pop()
            try:
                count = node.childCount
            except Exception:
                continue
            children = []
            for i in range(count):
                try:
                    child = node.getChildAtIndex(i)
                except Exception:
                    child = None
                if child is None:
                    continue
                try:
                    if not child.getState().contains(pyatspi.STATE_SHOWING):
                        continue
                except Exception:
                    continue
                children.append(child)
            out.extend(children)
            stack.extend(reversed(children))
        # depth-first order is kept only per level; callers that care sort by position
        return out

    def dump(self):
        lines = []
        for node in self.nodes():
            try:
                x, y, w, h = self.extents(node)
                desc = node.description or ""
                lines.append(f"{node.getRoleName():14} {node.name!r} {desc!r} at {x},{y} {w}x{h}")
            except Exception as e:
                lines.append(f"? {e}")
        return "\n".join(lines)

    def find_all(self, role=None, name=None, contains=None):
        found = []
        for node in self.nodes():
            try:
                if role is not None and node.getRoleName() != role:
                    continue
                node_name = node.name or ""
            except Exception:
                continue
            if name is not None and node_name != name:
                continue
            if contains is not None and contains not in node_name:
                continue
            found.append(node)
        return found

    def find(self, role, name, timeout=20.0):
        what = f"{self.label}: {role} \"{name}\""
        return wait_for(what, lambda: (self.find_all(role, name) or [None])[0], timeout)

    def has(self, role, name):
        return bool(self.find_all(role, name))

    def gone(self, role, name, timeout=20.0):
        wait_for(f"{self.label}: {role} \"{name}\" to go away", lambda: not self.has(role, name), timeout)

    def names(self, role):
        return [n.name for n in self.find_all(role)]

    # ---- places of the screens ----

    def passphrase_fields(self):
        """The two passphrase fields of the set-passphrase screen, top first."""
        fields = sorted(self.find_all(PASSWORD), key=lambda n: self.extents(n)[1])
        return fields if len(fields) == 2 else None

    def contact_list(self):
        lists = [n for n in self.find_all(LIST) if (n.name or "") != "Messages"]
        return lists[0] if lists else None

    def contact_rows(self):
        """The text nodes of the contact list, top to bottom."""
        lst = self.contact_list()
        if lst is None:
            return []
        nodes = []
        stack = [lst]
        while stack:
            node = stack.pop()
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is not None:
                    nodes.append(child)
                    stack.append(child)
        return sorted((n for n in nodes if n.getRoleName() == TEXT),
                      key=lambda n: (self.extents(n)[1], self.extents(n)[0]))

    def composer(self):
        """The composer's field: the editable text input without a name or a description."""
        for node in self.find_all(TEXT_INPUT):
            try:
                if (node.name or "") == "" and not (node.description or "") and \
                        node.getState().contains(pyatspi.STATE_EDITABLE):
                    return node
            except Exception:
                continue
        return None

    # ---- geometry and input ----

    @staticmethod
    def extents(node):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def _xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(["/usr/bin/xdotool", *args], env=env, check=True, timeout=30,
                              stdout=subprocess.PIPE).stdout.decode()

    def click(self, node, button=1):
        """A real pointer click at the middle of the element."""
        x, y, w, h = self.extents(node)
        if w <= 0 or h <= 0:
            raise StepFailed(f"{self.label}: \"{node.name}\" has no area to click ({x},{y} {w}x{h})")
        self.click_at(x + w // 2, y + h // 2, button)

    def click_at(self, x, y, button=1):
        # Not `mousemove --sync`: it waits for a motion that never comes when the pointer is
        # already there.
        self._xdotool("mousemove", str(x), str(y))
        wait_for(f"{self.label}: the pointer at {x},{y}",
                 lambda: self._xdotool("getmouselocation").startswith(f"x:{x} y:{y} "), 5, 0.02)
        self._xdotool("click", str(button))

    @staticmethod
    def actions(node):
        """The names of the element's actions; none where it has no action interface."""
        try:
            action = node.queryAction()
        except NotImplementedError:
            return []
        return [action.getName(i) for i in range(action.nActions)]

    def press(self, node):
        """The element's own press action, as a screen reader triggers it."""
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i).lower() in ("press", "click", "activate"):
                action.doAction(i)
                return
        raise StepFailed(f"{self.label}: \"{node.name}\" offers no press action")

    def type_text(self, text):
        self._xdotool("type", "--delay", "12", "--", text)

    def key(self, *keys):
        self._xdotool("key", "--delay", "30", *keys)

    @staticmethod
    def text_of(node):
        text = node.queryText()
        return text.getText(0, text.characterCount)

    def fill(self, field, text):
        """Puts text into a field as a person does: click into it, select what is there, type."""
        self.click(field)
        time.sleep(0.1)
        self.key("ctrl+a")
        self.type_text(text)
