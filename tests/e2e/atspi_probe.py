"""Reads and drives the program through AT-SPI, as a screen reader sees it.

Run with Debian's /usr/bin/python3 (python3-pyatspi) in the environment of one
test's desktop (DISPLAY, DBUS_SESSION_BUS_ADDRESS); a separate process per call,
since the AT-SPI library binds to the first session bus it meets.

    atspi_probe.py tree PID              the application's tree as JSON
    atspi_probe.py focus PID PATH        grab the keyboard focus for a node
    atspi_probe.py select PID PATH N     select child N (a page tab list)
    atspi_probe.py press PID PATH        the node's first action (a button)
    atspi_probe.py names PID SECONDS     prints "ready" once the application
                                         sends its events here, then one JSON
                                         line per accessible-name change it
                                         announces, for SECONDS at most

PATH is the list of child indexes from the application, joined by dots.
"""

import json
import sys

import pyatspi
from gi.repository import GLib


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    raise SystemExit("no accessible application with pid %d" % pid)


def node(obj, path, depth=0):
    """The node and its subtree; objects that vanish meanwhile (a dialog being
    destroyed) are left out."""
    try:
        return _node(obj, path, depth)
    except GLib.GError:
        return None


def _node(obj, path, depth):
    states = obj.getState()
    out = {
        "path": path,
        "role": obj.getRoleName(),
        "name": obj.name or "",
        "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
        "showing": states.contains(pyatspi.STATE_SHOWING),
        "labelled_by": [],
        "children": [],
    }
    try:
        value = obj.queryValue()
        out["value"] = value.currentValue
        out["max"] = value.maximumValue
    except NotImplementedError:
        pass
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for k in range(relation.getNTargets()):
                out["labelled_by"].append(relation.getTarget(k).name or "")
    if depth < 40:
        for i in range(obj.childCount):
            try:
                child = obj.getChildAtIndex(i)
            except GLib.GError:
                continue
            sub = node(child, path + [i], depth + 1) if child is not None else None
            if sub is not None:
                out["children"].append(sub)
    return out


def resolve(app, path):
    obj = app
    for part in path.split("."):
        if part:
            obj = obj.getChildAtIndex(int(part))
    return obj


def listen_names(pid, seconds):
    def on_event(event):
        try:
            source = event.source
            if source.get_process_id() != pid:
                return
            print(json.dumps({"role": source.getRoleName(), "name": source.name or ""}),
                  flush=True)
        except GLib.GError:
            pass
    pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name")
    # An application sends only the events someone listens to, and learns of
    # a new listener from the registry's signal, sent before the registry
    # answered the registration: a call to the application after that finds
    # the signal handled.
    app = application(pid)
    app.getChildAtIndex(0).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
    GLib.idle_add(lambda: print("ready", flush=True) or False)
    pyatspi.Registry.start()


def main(argv):
    command, pid = argv[1], int(argv[2])
    if command == "names":
        listen_names(pid, float(argv[3]))
        return
    app = application(pid)
    if command == "tree":
        print(json.dumps(node(app, [])))
    elif command == "focus":
        print(json.dumps(resolve(app, argv[3]).queryComponent().grabFocus()))
    elif command == "select":
        print(json.dumps(resolve(app, argv[3]).querySelection().selectChild(int(argv[4]))))
    elif command == "press":
        print(json.dumps(resolve(app, argv[3]).queryAction().doAction(0)))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
