#!/usr/bin/python3
"""Reads the window's list and layout direction through AT-SPI (pyatspi); with rows given, runs
the list and reads the final box.

Usage: window_arguments.py PID left-to-right|right-to-left [ROW...]
The list holds a row at least. ROW is a row as the list shows it; the last is a name that is
not UTF-8, which the final box names as not split. Exits 1 with the reason at the first thing that is not as expected."""
import sys

import pyatspi
from screen_reader import (descendants, fail, final_box, main_window, ok_button, press,
                           text_of, wait_for)

pid, direction, rows = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
NOT_SPLIT = "(names that are not valid UTF-8 are not split)"


app, main = main_window(pid)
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
    press(buttons["Start Splitting"])
    box = wait_for("the final box", lambda: final_box(app), 60)
    whole = text_of(box)
    print("final box:", repr(whole))
    if f"{rows[-1]} {NOT_SPLIT}" not in whole:
        fail("the final box does not name the name that is not UTF-8 with its reason")
    if f"{rows[0]} (the file is missing)" not in whole:
        fail("the final box does not name the file -reverse as missing")
    press(ok_button(box))
    wait_for("the final box to close", lambda: final_box(app) is None)
print("window arguments: ok")
