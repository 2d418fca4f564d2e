#!/usr/bin/python3
"""Reads the window's list and layout direction through AT-SPI (pyatspi); with rows given, runs
the list and reads the final box.

Usage: window_arguments.py PID left-to-right|right-to-left [ROW...]
The list holds a row at least. ROW is a row as the list shows it; the last is a name that is
not UTF-8, which the final box names as not split. Exits 1 with the reason at the first thing that is not as expected."""
import sys
import time

import pyatspi

pid, direction, rows = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
NOT_SPLIT = "(names that are not valid UTF-8 are not split)"


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def wait_for(what, test, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def descendants(node, depth=0):
    for child in node:
        if child is None:
            continue
        yield child
        if depth < 6:
            yield from descendants(child, depth + 1)


def the_application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


app = wait_for("the program on the accessibility bus", the_application)
main = wait_for("the main window",
                lambda: [c for c in app if c is not None and c.name == "Folioshear"])[0]
nodes = list(descendants(main))
buttons = {n.name: n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON}


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


# The list's one column, narrower than the list, starts at its left edge when the window runs
# left to right and ends at its right edge when it runs right to left: its first row shows
# where.
lists = [n for n in nodes if n.getRole() in (pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE,
                                              pyatspi.ROLE_TABLE, pyatspi.ROLE_LIST)]


def cells():
    return [n for n in descendants(lists[0])
            if n.getRole() in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM,
                               pyatspi.ROLE_TREE_ITEM) and n.name != "TIFF File(s)"]


first = wait_for("a row", cells)[0]
gap = extents(first).x - extents(lists[0]).x
print(f"the first row begins {gap} pixels from the list's left edge")
if (gap < extents(lists[0]).width // 20) != (direction == "left-to-right"):
    fail(f"the window is not {direction}")

if rows:
    def listed():
        return [n.name for n in cells()]
    wait_for("the rows", lambda: len(listed()) >= len(rows))
    print("rows:", listed())
    if listed() != rows:
        fail(f"the list holds {listed()}, not {rows}")
    start = buttons["Start Splitting"].queryAction()
    for i in range(start.nActions):
        if start.getName(i) == "Press":
            start.doAction(i)

    def final_box():
        for child in app:
            if child is not None and child.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
                return child
        return None

    box = wait_for("the final box", final_box, 60)
    texts = []
    for node in descendants(box):
        try:
            text = node.queryText()
        except NotImplementedError:
            continue
        texts.append(text.getText(0, text.characterCount))
    whole = "\n".join(texts)
    print("final box:", repr(whole))
    if f"{rows[-1]} {NOT_SPLIT}" not in whole:
        fail("the final box does not name the name that is not UTF-8 with its reason")
    if f"{rows[0]} (the file is missing)" not in whole:
        fail("the final box does not name the file -reverse as missing")
    ok = [n for n in descendants(box) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "OK"]
    if not ok:
        fail("the final box has no OK button")
    action = ok[0].queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
    wait_for("the final box to close", lambda: final_box() is None)
print("window arguments: ok")
