#!/usr/bin/python3
"""Counts what a screen reader hears of the bar during a run of many small files: the
description-change events of the bar on the AT-SPI bus. They come at most a few times a
second, and the bar's description after the last of them is the caption at rest.

Usage: description_events.py PID
Exits 1 with the reason when there are more, or when the last caption never arrives."""
import sys
import time

import pyatspi
from gi.repository import GLib

pid = int(sys.argv[1])
INTERVAL = 0.25  # the bar's pause between two descriptions told


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def pump(seconds):
    end = time.time() + seconds
    context = GLib.MainContext.default()
    while time.time() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def wait_for(what, test, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        value = test()
        if value:
            return value
        pump(0.05)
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
bar = [n for n in nodes if n.getRole() == pyatspi.ROLE_PROGRESS_BAR][0]
start = [n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON
         and n.name == "Start Splitting"][0]

heard = []


def on_description(event):
    if event.source.getRole() == pyatspi.ROLE_PROGRESS_BAR:
        heard.append(time.time())


pyatspi.Registry.registerEventListener(on_description,
                                       "object:property-change:accessible-description")
pump(0.5)
heard.clear()
action = start.queryAction()
began = time.time()
for i in range(action.nActions):
    if action.getName(i) == "Press":
        action.doAction(i)


def final_box():
    for child in app:
        if child is not None and child.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
            return child
    return None


box = wait_for("the final box", final_box, 120)
ended = time.time()
# The last caption, "Progress Bar", is told at the latest one pause after the run's end.
pump(4 * INTERVAL)
print(f"{len(heard)} descriptions heard in {ended - began:.2f} s; "
      f"the bar now says {bar.description!r}")
if bar.description != "Progress Bar":
    fail(f"the bar's description after the run is {bar.description!r}")
if not heard or heard[-1] < ended - 0.5:
    fail("the caption at rest was not told after the run")
# At most one at once and one per pause after it, with some slack for a late bus.
most = int((heard[-1] - began) / (INTERVAL * 0.9)) + 3
if len(heard) > most:
    fail(f"{len(heard)} descriptions in {heard[-1] - began:.2f} s: more than {most}")
ok = [n for n in descendants(box) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "OK"]
press = ok[0].queryAction()
for i in range(press.nActions):
    if press.getName(i) == "Press":
        press.doAction(i)
print("description events: ok")
