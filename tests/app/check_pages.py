#!/usr/bin/python3
"""Check Pages through AT-SPI, as a screen reader user meets it: the view opened by its
shortcut, each thumbnail read as its page number and role, a page chosen and marked as a
separator, OK, the bar that names the checked file, and a run.

Usage: check_pages.py PID MAIN_WINDOW_ID (documents at blank pages; a 4-page file whose page
2 is blank)
Exits 1 with the reason at the first thing that is not as a screen reader user needs it."""
import subprocess
import sys

import pyatspi
from screen_reader import actions, descendants, fail, final_box, main_window, ok_button, press, wait_for

pid, main_id = int(sys.argv[1]), sys.argv[2]


def keys(*names):
    subprocess.run(["xdotool", "windowactivate", "--sync", main_id], check=False)
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True)


def named(parent, role, name):
    found = [n for n in descendants(parent) if n.getRole() == role and n.name == name]
    if not found:
        fail(f"nothing named {name!r}")
    return found[0]


app, main = main_window(pid)
keys("ctrl+shift+p")


def view():
    for child in app:
        if child is not None and child.getRole() == pyatspi.ROLE_DIALOG \
                and child.name == "Check Pages":
            return child
    return None


dialog = wait_for("the Check Pages view", view)
print(f"view {dialog.name!r}: {dialog.description!r}")
if not dialog.description:
    fail("the view tells nothing of what it is for")


def thumbnails():
    return [n for n in descendants(dialog) if n.getRole() == pyatspi.ROLE_LIST_ITEM]


FOUND = ["Page 1: page", "Page 2: separator", "Page 3: page", "Page 4: page"]
wait_for("the thumbnails with their roles", lambda: [n.name for n in thumbnails()] == FOUND)
for item in thumbnails():
    print(f"{item.name!r}: {item.description!r}")
if "blank" not in thumbnails()[1].description:
    fail(f"the separator does not say why: {thumbnails()[1].description!r}")

pages = [n for n in descendants(dialog) if n.getRole() == pyatspi.ROLE_LIST and n.name == "Pages"]
if not pages:
    fail("no list named Pages")


def toggle(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Toggle":
            action.doAction(i)
            return
    fail(f"{node.name!r} cannot be chosen; its actions are {actions(node)}")


def selected(node):
    return node.getState().contains(pyatspi.STATE_SELECTED)


# Page 3 alone chosen, as a screen reader user does it: the pages chosen so far let go.
for item in thumbnails():
    if selected(item):
        toggle(item)
wait_for("no page chosen", lambda: not any(selected(n) for n in thumbnails()))
toggle(thumbnails()[2])
wait_for("page 3 chosen", lambda: [selected(n) for n in thumbnails()] == [False, False, True, False])
press(named(dialog, pyatspi.ROLE_PUSH_BUTTON, "Mark as Separator"))
wait_for("page 3 read as a separator", lambda: thumbnails()[2].name == "Page 3: separator")
print(f"after the mark: {thumbnails()[2].name!r}: {thumbnails()[2].description!r}")
press(named(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK"))
wait_for("the view to close", lambda: view() is None)

bar = [n for n in descendants(main) if n.getRole() == pyatspi.ROLE_PROGRESS_BAR][0]
wait_for("the bar to name the checked file",
         lambda: "pages checked in scan.tif" in bar.description)
print(f"bar: {bar.description!r}")
press(named(main, pyatspi.ROLE_PUSH_BUTTON, "Start Splitting"))
box = wait_for("the final box", lambda: final_box(app), 30)
press(ok_button(box))
print("check pages: ok")
