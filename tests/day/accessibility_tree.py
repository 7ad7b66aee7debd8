#!/usr/bin/python3
# The accessibility tree of a running program as a screen reader reads it over AT-SPI: one JSON
# object per node, depth first from each of the program's windows. Usage: accessibility_tree.py PID
import json
import sys
import time

import pyatspi


def states(node):
    s = node.getState()
    return {
        "focusable": s.contains(pyatspi.STATE_FOCUSABLE),
        "showing": s.contains(pyatspi.STATE_SHOWING),
        "checked": s.contains(pyatspi.STATE_CHECKED),
        "focused": s.contains(pyatspi.STATE_FOCUSED),
    }


def value(node):
    # What a bar or a slider says it stands at; None for what has no value.
    try:
        return node.queryValue().currentValue
    except Exception:
        return None


def walk(node, depth, out):
    entry = {
        "depth": depth,
        "role": node.getRoleName(),
        "name": node.name or "",
        "description": node.description or "",
    }
    entry.update(states(node))
    entry["value"] = value(node)
    # What names it besides its own name: a list's name is its entry, its label comes this way.
    entry["labels"] = [
        t.name or ""
        for r in node.getRelationSet()
        if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
        for t in (r.getTarget(k) for k in range(r.getNTargets()))
        if t is not None
    ]
    out.append(entry)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


def find(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def main():
    pid = int(sys.argv[1])
    # A program just started joins the bus a moment later.
    app = None
    for _ in range(100):
        app = find(pid)
        if app is not None:
            break
        time.sleep(0.1)
    if app is None:
        print("no program with process id %d on the accessibility bus" % pid, file=sys.stderr)
        return 2
    out = []
    for w in range(app.childCount):
        window = app.getChildAtIndex(w)
        if window is not None:
            walk(window, 0, out)
    json.dump(out, sys.stdout, ensure_ascii=False)
    return 0


sys.exit(main())
