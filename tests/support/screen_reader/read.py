"""Prints, as one JSON array, what the accessibility bus says is showing."""

import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib


def showing(element):
    for child in filter(None, map(element.get_child_at_index, range(element.get_child_count()))):
        states = child.get_state_set()
        if not states.contains(Atspi.StateType.SHOWING):
            continue
        if name := child.get_name():
            frame = child.get_extents(Atspi.CoordType.SCREEN)
            yield {"name": name, "role": child.get_role_name(),
                   "x": frame.x + frame.width // 2, "y": frame.y + frame.height // 2,
                   "enabled": states.contains(Atspi.StateType.ENABLED),
                   "checked": states.contains(Atspi.StateType.CHECKED),
                   "focused": states.contains(Atspi.StateType.FOCUSED)}
        yield from showing(child)


try:
    desktop = Atspi.get_desktop(0)
    programs = filter(None, map(desktop.get_child_at_index, range(desktop.get_child_count())))
    print(json.dumps([element for program in programs for element in showing(program)]))
except GLib.Error:
    # Something went away while it was being read.
    raise SystemExit(1)
