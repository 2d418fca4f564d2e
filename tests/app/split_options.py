#!/usr/bin/python3
"""The split options through AT-SPI, as a screen reader user meets them: the choice in force
read on the bar, a run that names it in its final box, the "Split Options" dialog opened by
its shortcut and read (its fields, the example, its buttons), and the defaults restored there.

Usage: split_options.py PID MAIN_WINDOW_ID (the choice in force: pages 2-3 of a 3-page file)
Exits 1 with the reason at the first thing that is not as a screen reader user needs it."""
import subprocess
import sys

import pyatspi
from screen_reader import (descendants, fail, final_box, main_window, ok_button, press,
                           text_of, wait_for)

pid, main_id = int(sys.argv[1]), sys.argv[2]
LINE = "Split options: pages 2-3"


def keys(*names):
    subprocess.run(["xdotool", "windowactivate", "--sync", main_id], check=False)
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True)


def node(parent, role, name):
    found = [n for n in descendants(parent) if n.getRole() == role and n.name == name]
    if not found:
        fail(f"nothing named {name!r}")
    return found[0]


def text(node_):
    t = node_.queryText()
    return t.getText(0, t.characterCount)


app, main = main_window(pid)
bars = [n for n in descendants(main) if n.getRole() == pyatspi.ROLE_PROGRESS_BAR]
if len(bars) != 1:
    fail(f"expected one progress bar, found {len(bars)}")
bar = bars[0]
print(f"bar before the run: {bar.description!r}")
if bar.description != LINE:
    fail(f"the bar names the choice in force as {bar.description!r}, not {LINE!r}")

start = node(main, pyatspi.ROLE_PUSH_BUTTON, "Start Splitting")
press(start)
box = wait_for("the final box", lambda: final_box(app), 30)
whole = text_of(box)
print(f"final box: {whole!r}")
if not whole.startswith("Done.\n\n" + LINE):
    fail("the final box does not name the choice right below \"Done.\"")
press(ok_button(box))
wait_for("the bar to show the choice again", lambda: bar.description == LINE)

keys("ctrl+shift+o")


def options_dialog():
    for child in app:
        if child is not None and child.getRole() == pyatspi.ROLE_DIALOG \
                and child.name == "Split Options":
            return child
    return None


dialog = wait_for("the Split Options dialog", options_dialog)
print(f"dialog {dialog.name!r}: {dialog.description!r}")
if not dialog.description:
    fail("the dialog tells nothing of what it is for")
nodes = list(descendants(dialog))
named = {n.name: n for n in nodes if n.name}
NEW_FIELDS = ("Separator text", "Or text matching", "Sheets scanned on both sides",
              "Blank margin", "White from", "Ink share")
# A list to choose from is read by its label and the entry it shows (AT-SPI names a combo box
# by its text and gives its label as a relation).
CHOICE_LISTS = {"Split into:": "single pages", "Separator pages:": "left out of every document",
                "Blank pages:": "kept in their documents"}
for name in ("Pages", "Pages per file", "All in one file", "File names", "Example",
             "Restore Defaults", "OK", "Cancel") + NEW_FIELDS:
    if name not in named:
        fail(f"nothing in the dialog is named {name!r}; the names are {sorted(named)}")
    print(f"{name!r}: role {named[name].getRoleName()!r}, description {named[name].description!r}")
for name in ("Pages", "Pages per file", "All in one file", "File names",
             "Restore Defaults") + NEW_FIELDS:
    if not named[name].description:
        fail(f"{name!r} tells a screen reader nothing of what it does")
for label, entry in CHOICE_LISTS.items():
    if label not in named:
        fail(f"no label reads {label!r}; the names are {sorted(named)}")
    lists = [n for n in nodes if n.getRoleName() == "combo box" and n.name == entry]
    if not lists:
        fail(f"no list shows {entry!r} beside {label!r}")
    print(f"{label!r} {entry!r}: description {lists[0].description!r}")
    if not lists[0].description:
        fail(f"the list of {label!r} tells a screen reader nothing of what it does")
if text(named["Pages"]) != "2-3":
    fail(f"the pages field reads {text(named['Pages'])!r}")
example = wait_for("the example of the counted file",
                   lambda: "(3 pages)" in named["Example"].description and named["Example"])
print(f"example: {example.description!r}")
if example.description != "The first file from scan.tif (3 pages): scan_2.tiff":
    fail(f"the example reads {example.description!r}")

press(named["Restore Defaults"])
wait_for("the pages field to be empty", lambda: text(named["Pages"]) == "")
wait_for("the example of the defaults",
         lambda: named["Example"].description.endswith(": scan_1.tiff"))
press(named["OK"])
wait_for("the dialog to close", lambda: options_dialog() is None)
wait_for("the bar back to \"Progress Bar\"", lambda: bar.description == "Progress Bar")
print("split options: ok")
