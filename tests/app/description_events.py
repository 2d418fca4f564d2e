#!/usr/bin/python3
"""Counts what a screen reader hears of the bar during a run of many small files: the
description-change events of the bar on the AT-SPI bus. They come at most a few times a
second, and the bar's description after the last of them is the caption at rest.

Usage: description_events.py PID
Exits 1 with the reason when there are more, or when the last caption never arrives."""
import sys
import time

import pyatspi
import screen_reader
from screen_reader import descendants, fail, final_box, main_window, ok_button, press
from gi.repository import GLib

pid = int(sys.argv[1])
INTERVAL = 0.25  # the bar's pause between two descriptions told


def pump(seconds):
    end = time.time() + seconds
    context = GLib.MainContext.default()
    while time.time() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def wait_for(what, test, seconds=30):
    return screen_reader.wait_for(what, test, seconds, pause=lambda: pump(0.05))


app, main = main_window(pid, seconds=30, pause=lambda: pump(0.05))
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
began = time.time()
press(start)

box = wait_for("the final box", lambda: final_box(app), 120)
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
press(ok_button(box))
print("description events: ok")
