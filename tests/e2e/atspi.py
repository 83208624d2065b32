#!/usr/bin/python3
"""The window's controls found by role and accessible name through AT-SPI, for the window tests.

  atspi.py click ROLE NAME    press the control once it is enabled (its own action, else a pointer click)
  atspi.py focus ROLE NAME    give it the keyboard focus
  atspi.py wait ROLE NAME     until it is shown
  atspi.py gone ROLE NAME     until it is no longer shown
  atspi.py typed ROLE NAME TEXT   until its text is TEXT (for a password field: as many characters)
  atspi.py dump               every shown control with its role and name, to write a test against

ROLE is AT-SPI's role name ("push button", "entry", "password text", "link", ...) or "*" for any; NAME matches
whole, or as a prefix when it ends with "*"; the first shown match in the tree's order is taken (--last: the
last); with --anywhere also one scrolled out of view. Each waits up to --timeout seconds (default 60), polling the
tree.
"""
import argparse
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The interface getters are marked deprecated in favour of ones Python's bindings do not offer.
warnings.simplefilter("ignore", DeprecationWarning)


# Controls scrolled out of the window's view count too with --anywhere (they are visible, not showing).
ANYWHERE = False


def shown(acc):
    try:
        states = acc.get_state_set()
        return states.contains(Atspi.StateType.VISIBLE) and (ANYWHERE or states.contains(Atspi.StateType.SHOWING))
    except Exception:  # a node gone while walking
        return False


def walk(acc, depth=0):
    if depth > 80:
        return
    try:
        n = acc.get_child_count()
    except Exception:
        return
    for i in range(n):
        try:
            child = acc.get_child_at_index(i)
        except Exception:
            continue
        if child is None:
            continue
        yield child
        yield from walk(child, depth + 1)


def controls():
    desktop = Atspi.get_desktop(0)
    for acc in walk(desktop):
        if shown(acc):
            yield acc


def matches(acc, role, name):
    try:
        if role != "*" and acc.get_role_name() != role:
            return False
        have = (acc.get_name() or "").strip()
    except Exception:
        return False
    return have.startswith(name[:-1]) if name.endswith("*") else have == name


def find(role, name, timeout, last=False):
    until = time.monotonic() + timeout
    while True:
        found = None
        for acc in controls():
            if matches(acc, role, name):
                found = acc
                if not last:
                    break
        if found is not None or time.monotonic() >= until:
            return found
        time.sleep(0.2)


def gone(role, name, timeout):
    until = time.monotonic() + timeout
    while any(matches(acc, role, name) for acc in controls()):
        if time.monotonic() >= until:
            return False
        time.sleep(0.2)
    return True


def middle(acc):
    box = acc.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def pointer_click(acc):
    x, y = middle(acc)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)


def enabled(acc, timeout):
    until = time.monotonic() + timeout
    while True:
        try:
            if acc.get_state_set().contains(Atspi.StateType.ENABLED):
                return True
        except Exception:
            return False
        if time.monotonic() >= until:
            return False
        time.sleep(0.2)


def click(acc):
    action = acc.get_action_iface()
    if action is not None and action.get_n_actions() > 0 and action.do_action(0):
        return
    pointer_click(acc)


def focus(acc):
    component = acc.get_component_iface()
    if component is None or not component.grab_focus():
        pointer_click(acc)


def text_of(acc):
    t = acc.get_text_iface()
    return t.get_text(0, -1) if t is not None else ""


def typed(role, name, want, timeout):
    until = time.monotonic() + timeout
    have = None
    while True:
        acc = find(role, name, max(until - time.monotonic(), 0))
        if acc is not None:
            try:
                have = text_of(acc)
            except Exception:
                have = None
            if have is not None and (len(have) == len(want) if role == "password text" else have == want):
                return True, have
        if time.monotonic() >= until:
            return False, have
        time.sleep(0.2)


def dump():
    for acc in controls():
        try:
            name = (acc.get_name() or "").strip()
            if name:
                print(f"{acc.get_role_name()}\t{name}")
        except Exception:
            continue


def main():
    p = argparse.ArgumentParser()
    p.add_argument("verb", choices=["click", "focus", "wait", "gone", "typed", "dump"])
    p.add_argument("role", nargs="?")
    p.add_argument("name", nargs="?")
    p.add_argument("text", nargs="?")
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("--last", action="store_true")
    p.add_argument("--anywhere", action="store_true")
    a = p.parse_args()
    global ANYWHERE
    ANYWHERE = a.anywhere
    if a.verb == "dump":
        dump()
        return 0
    if not a.role or a.name is None:
        p.error("ROLE and NAME are needed")
    if a.verb == "typed":
        ok, have = typed(a.role, a.name, a.text or "", a.timeout)
        if not ok:
            print(f"atspi: the {a.role} '{a.name}' holds {have!r}, not {a.text!r}", file=sys.stderr)
        return 0 if ok else 1
    if a.verb == "gone":
        if gone(a.role, a.name, a.timeout):
            return 0
        print(f"atspi: a {a.role} named '{a.name}' still shown after {a.timeout:g} s", file=sys.stderr)
        return 1
    acc = find(a.role, a.name, a.timeout, a.last)
    if acc is None:
        print(f"atspi: no shown {a.role} named '{a.name}' within {a.timeout:g} s", file=sys.stderr)
        return 1
    if a.verb == "click":
        # A form's button stays disabled until the form is ready.
        if not enabled(acc, a.timeout):
            print(f"atspi: the {a.role} '{a.name}' stays disabled", file=sys.stderr)
            return 1
        click(acc)
    elif a.verb == "focus":
        focus(acc)
    return 0


if __name__ == "__main__":
    sys.exit(main())
