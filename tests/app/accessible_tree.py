#!/usr/bin/python3
"""Reads the program's window as a screen reader does, through AT-SPI (pyatspi), and drives a
run through it: the window, its buttons and their actions, the list's hint, the bar with its
caption and its value while a run goes on, and the text of the final box.

Usage: accessible_tree.py PID LONG_NAME NOT_TIFF_PATH
Exits 1 with the reason at the first thing that is not as a screen reader user needs it."""
import sys
import time

import pyatspi
from screen_reader import (actions, descendants, fail, final_box, main_window, ok_button,
                           press, text_of, wait_for)

pid, long_name, not_tiff = int(sys.argv[1]), sys.argv[2], sys.argv[3]
LIST_HINT = ("Drag and drop files here. Double-click item to remove it. Move | line to right "
             "and out of window to reveal full names.")


app, main = main_window(pid)
print(f"main window: role {main.getRoleName()!r}, name {main.name!r}")
if main.getRole() != pyatspi.ROLE_FRAME:
    fail(f"the main window is exposed as {main.getRoleName()!r}, not as an application window")

nodes = list(descendants(main))
buttons = {n.name: n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON}
expected = ["Help", "Add TIFF File(s)", "Add All TIFF File(s) In Folder", "Clear List",
            "Load Sample/Example Files", "Choose Output Folder", "Start Splitting"]
for name in expected:
    if name not in buttons:
        fail(f"no button named {name!r}; the buttons are {sorted(buttons)}")
    if "Press" not in actions(buttons[name]):
        fail(f"the button {name!r} cannot be pressed: {actions(buttons[name])}")
    print(f"button {name!r}: {actions(buttons[name])}")
if buttons["Choose Output Folder"].description != "Choose the folder for the results":
    fail(f"the '...' button describes itself as {buttons['Choose Output Folder'].description!r}")

lists = [n for n in nodes if n.getRole() in (pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE,
                                              pyatspi.ROLE_TABLE, pyatspi.ROLE_LIST)]
if not lists:
    fail("no list")
print(f"list {lists[0].name!r}: description {lists[0].description!r}")
if lists[0].description != LIST_HINT:
    fail(f"the list's description is {lists[0].description!r}, not its usage hint")

bars = [n for n in nodes if n.getRole() == pyatspi.ROLE_PROGRESS_BAR]
if len(bars) != 1:
    fail(f"expected one progress bar, found {len(bars)}")
bar = bars[0]
print(f"bar {bar.name!r}: description {bar.description!r}, actions {actions(bar)}")
if bar.description != "Progress Bar":
    fail(f"the bar at rest describes itself as {bar.description!r}")
# The bar's value: the share it shows, which a screen reader reads and cannot change. The
# toolkit offers "Increase" and "Decrease" for any value; the bar offers nothing of its own.
try:
    value = bar.queryValue()
except NotImplementedError:
    fail("the bar offers no value to a screen reader")
print(f"bar value: {value.currentValue} of {value.minimumValue} to {value.maximumValue}")
if (value.minimumValue, value.maximumValue, value.currentValue) != (0, 100, 0):
    fail(f"the bar at rest has the value {value.currentValue} from {value.minimumValue} "
         f"to {value.maximumValue}, not 0 from 0 to 100")
extra = [name for name in actions(bar) if name not in ("Increase", "Decrease")]
if extra:
    fail(f"the bar offers actions of its own: {extra}")
for index in range(bar.queryAction().nActions):
    bar.queryAction().doAction(index)
time.sleep(0.3)
if bar.queryValue().currentValue != 0:
    fail(f"the bar's value changed to {bar.queryValue().currentValue} by a screen reader")

# A run, started as a screen reader user starts it; the caption follows it.
press(buttons["Start Splitting"])
caption = "Processing: " + long_name
wait_for(f"the bar's description to become {caption!r}", lambda: bar.description == caption)
print(f"bar during the run: description {bar.description!r}, "
      f"value {bar.queryValue().currentValue}")
# The first of two files: the bar shows half.
if bar.queryValue().currentValue != 50:
    fail(f"the bar's value during the first of two files is {bar.queryValue().currentValue}")

box = wait_for("the final box", lambda: final_box(app), 30)
whole = text_of(box)
print(f"final box {box.getRoleName()!r} {box.name!r}: {whole!r}")
if not whole.startswith("Done."):
    fail("the final box's text does not read \"Done.\" first")
if not_tiff not in whole:
    fail("the final box does not name the file that gave no pages")
press(ok_button(box))
wait_for("the bar to come back to rest", lambda: bar.description == "Progress Bar")
print("bar after the run:", repr(bar.description), bar.queryValue().currentValue)
if bar.queryValue().currentValue != 0:
    fail(f"the bar's value after the run is {bar.queryValue().currentValue}")
print("accessible tree: ok")
