"""What the AT-SPI tests share: the program's window found on the accessibility bus as a screen
reader finds it, its nodes walked, a button pressed, the final box read, and a failure told.
Imported by accessible_tree.py, description_events.py and window_arguments.py, which run beside
it."""
import sys
import time

import pyatspi


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def wait_for(what, test, seconds=20, pause=lambda: time.sleep(0.05)):
    """test()'s first true answer within the seconds, asked again after each pause."""
    end = time.time() + seconds
    while time.time() < end:
        value = test()
        if value:
            return value
        pause()
    fail("timed out waiting for " + what)


def descendants(node, depth=0):
    for child in node:
        if child is None:
            continue
        yield child
        if depth < 6:
            yield from descendants(child, depth + 1)


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
            return
    fail(f"{node.name!r} cannot be pressed")


def application(pid):
    """The program of this process id on the accessibility bus; None while it is not there."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def main_window(pid, **waiting):
    """The program and its main window, waited for (wait_for's seconds and pause)."""
    app = wait_for("the program on the accessibility bus", lambda: application(pid), **waiting)
    frames = wait_for("the main window",
                      lambda: [c for c in app if c is not None and c.name == "Folioshear"],
                      **waiting)
    return app, frames[0]


def final_box(app):
    """The box the program shows at a run's end; None while there is none."""
    for child in app:
        if child is not None and child.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
            return child
    return None


def text_of(box):
    """Every text in the box, one a line."""
    texts = []
    for node in descendants(box):
        try:
            text = node.queryText()
        except NotImplementedError:
            continue
        texts.append(text.getText(0, text.characterCount))
    return "\n".join(texts)


def ok_button(box):
    ok = [n for n in descendants(box) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "OK"]
    if not ok:
        fail("the final box has no OK button")
    return ok[0]
