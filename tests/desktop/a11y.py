#!/usr/bin/python3
"""Finds what a user sees in the program's windows through the accessibility
bus (AT-SPI), the way a screen reader does, and prints where it is on the
screen, so the desktop test can point and click there with the real mouse.

  a11y.py find ROLE NAME [WINDOW]  -> "x y" (the centre, screen pixels), exit 1 when absent
  a11y.py value ROLE NAME [WINDOW] -> the element's text (a field's content)
  a11y.py focused ROLE NAME [WINDOW] -> exit 0 when the element has the keyboard
  a11y.py text TEXT [WINDOW]       -> exit 0 when some element's name or text contains TEXT
  a11y.py windows                  -> the names of the program's top-level windows
  a11y.py dump [WINDOW]            -> the tree, for looking into a failure
  a11y.py serve                    -> the commands above, one JSON list a line on
                                      standard input, answered {"ok", "out"} a line

ROLE is an AT-SPI role name ("push button", "entry", "link", ...), or "*".
NAME matches the accessible name exactly. WINDOW (a window title) limits the
search to that window.
"""
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)

APP = "brevane"
MAX_NODES = 20000


def windows():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or (app.get_name() or "").lower() != APP:
            continue
        for j in range(app.get_child_count()):
            w = app.get_child_at_index(j)
            if w is not None:
                yield w


def walk(node, seen):
    stack = [node]
    while stack and seen[0] < MAX_NODES:
        n = stack.pop()
        seen[0] += 1
        yield n
        try:
            count = n.get_child_count()
        except Exception:
            continue
        for k in reversed(range(count)):
            try:
                c = n.get_child_at_index(k)
            except Exception:
                c = None
            if c is not None:
                stack.append(c)


def roots(window_name):
    for w in windows():
        if window_name is None or (w.get_name() or "") == window_name:
            yield w


def showing(n):
    try:
        s = n.get_state_set()
        return s.contains(Atspi.StateType.SHOWING) and s.contains(Atspi.StateType.VISIBLE)
    except Exception:
        return False


def centre(n):
    e = n.get_extents(Atspi.CoordType.SCREEN)
    if e.width <= 0 or e.height <= 0:
        return None
    return e.x + e.width // 2, e.y + e.height // 2


def text_of(n):
    try:
        t = n.get_text_iface()
        if t is not None:
            return t.get_text(0, min(t.get_character_count(), 4000)) or ""
    except Exception:
        pass
    return ""


def name_of(n):
    # Icons and empty values can leave zero-width spaces in a name.
    return " ".join((n.get_name() or "").replace("\u200b", " ").split())


ROLES = {}


def role_enum(name):
    if not ROLES:
        for v in range(int(Atspi.Role.LAST_DEFINED)):
            try:
                ROLES[Atspi.role_get_name(Atspi.Role(v))] = Atspi.Role(v)
            except Exception:
                pass
    return ROLES.get(name)


def documents(root):
    """The web documents of a window: the page, found a few levels down."""
    stack = [(root, 0)]
    while stack:
        n, d = stack.pop()
        try:
            if n.get_role_name() == "document web":
                yield n
                continue
            if d < 6:
                for k in range(n.get_child_count()):
                    c = n.get_child_at_index(k)
                    if c is not None:
                        stack.append((c, d + 1))
        except Exception:
            continue


def candidates(root, role):
    """Showing elements of a role, asked of the page in one call where it can
    answer that (the collection interface); every element otherwise."""
    r = role_enum(role) if role != "*" else None
    if r is not None:
        try:
            found = []
            for doc in documents(root):
                coll = doc.get_collection_iface()
                rule = Atspi.MatchRule.new(
                    Atspi.StateSet.new([Atspi.StateType.SHOWING]), Atspi.CollectionMatchType.ALL,
                    {}, Atspi.CollectionMatchType.ALL,
                    [r], Atspi.CollectionMatchType.ANY,
                    [], Atspi.CollectionMatchType.ALL, False)
                found.extend(coll.get_matches(rule, Atspi.CollectionSortOrder.CANONICAL, 0, True))
            if found:
                return found
        except Exception:
            pass
    return list(walk(root, [0]))


def find(role, name, window_name, node=False):
    for r in roots(window_name):
        for n in candidates(r, role):
            try:
                if name_of(n) != name:
                    continue
                if role != "*" and n.get_role_name() != role:
                    continue
                if not showing(n):
                    continue
                c = centre(n)
                if c:
                    return n if node else c
            except Exception:
                continue
    return None


def has_text(text, window_name):
    seen = [0]
    for r in roots(window_name):
        for n in walk(r, seen):
            try:
                if text in (n.get_name() or "") or text in text_of(n):
                    if showing(n):
                        return True
            except Exception:
                continue
    return False


def dump(window_name):
    seen = [0]
    for r in roots(window_name):
        depth = {}
        for n in walk(r, seen):
            try:
                p = n.get_parent()
                d = depth.get(hash(p), -1) + 1 if p is not None else 0
                depth[hash(n)] = d
                print("  " * min(d, 40) + f"[{n.get_role_name()}] {n.get_name()!r} {text_of(n)[:60]!r}")
            except Exception as err:
                print(f"<{err}>")


def serve():
    """One command a line as a JSON list; one JSON answer a line."""
    import io
    import json
    from contextlib import redirect_stdout

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        out = io.StringIO()
        try:
            with redirect_stdout(out):
                rc = main(["a11y.py", *json.loads(line)])
        except Exception as err:  # a broken tree answers, it does not end the server
            rc, out = 2, io.StringIO(str(err))
        sys.stdout.write(json.dumps({"ok": rc == 0, "out": out.getvalue().strip()}) + "\n")
        sys.stdout.flush()
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "serve":
        return serve()
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cmd = argv[1]
    if cmd == "find" and len(argv) in (4, 5):
        c = find(argv[2], argv[3], argv[4] if len(argv) == 5 else None)
        if not c:
            return 1
        print(f"{c[0]} {c[1]}")
        return 0
    if cmd == "value" and len(argv) in (4, 5):
        n = find(argv[2], argv[3], argv[4] if len(argv) == 5 else None, node=True)
        if not n:
            return 1
        print(text_of(n))
        return 0
    if cmd == "focused" and len(argv) in (4, 5):
        n = find(argv[2], argv[3], argv[4] if len(argv) == 5 else None, node=True)
        return 0 if n is not None and n.get_state_set().contains(Atspi.StateType.FOCUSED) else 1
    if cmd == "text" and len(argv) in (3, 4):
        return 0 if has_text(argv[2], argv[3] if len(argv) == 4 else None) else 1
    if cmd == "windows":
        for w in windows():
            print(w.get_name())
        return 0
    if cmd == "dump":
        dump(argv[2] if len(argv) == 3 else None)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
