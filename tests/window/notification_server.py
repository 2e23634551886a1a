#!/usr/bin/python3
"""A stand-in desktop notification server on the session bus that the test started.

It owns org.freedesktop.Notifications and answers as a desktop's server would, so that the app
shows its notifications through the real bus. It writes one JSON object a line on standard
output and reads one command a line on standard input:

  {"ready": NAME}                     the bus name is owned
  {"notify": {...}}                   a Notify call: id, app_name, summary, body, actions, hints
  {"call": METHOD}                    any other method called on it
  {"clicked": ID, "action": KEY}      the ActionInvoked signal sent for "click ID"
  {"unknown": ID}                     "click ID" named no notification with an action

  click ID    the user clicks notification ID: ActionInvoked with its first action
  close ID    the notification is dismissed: NotificationClosed with reason 2
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

shown = {}  # id -> the actions' keys
next_id = 1
connection = None


def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def plain(value):
    """A hint's value as JSON can hold it (byte arrays such as image data are left out)."""
    try:
        json.dumps(value)
        return value
    except TypeError:
        return None


def emit(signal, parameters):
    connection.emit_signal(None, PATH, NAME, signal, parameters)


def on_call(_conn, _sender, _path, _interface, method, parameters, invocation):
    global next_id
    if method == "Notify":
        app_name, replaces, _icon, summary, body, actions, hints, _timeout = parameters.unpack()
        notification = replaces if replaces else next_id
        if not replaces:
            next_id += 1
        shown[notification] = actions[0::2]
        say({"notify": {"id": notification, "app_name": app_name, "summary": summary,
                        "body": body, "actions": actions,
                        "hints": {key: plain(value) for key, value in hints.items()}}})
        invocation.return_value(GLib.Variant("(u)", (notification,)))
        return
    say({"call": method})
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "persistence"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "vossel-tests", "1", "1.2")))
    elif method == "CloseNotification":
        (notification,) = parameters.unpack()
        if shown.pop(notification, None) is not None:
            emit("NotificationClosed", GLib.Variant("(uu)", (notification, 3)))
        invocation.return_value(None)


def on_command(channel, _condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 2 and words[0] in ("click", "close"):
        notification = int(words[1])
        actions = shown.get(notification)
        if words[0] == "click" and actions:
            emit("ActionInvoked", GLib.Variant("(us)", (notification, actions[0])))
            say({"clicked": notification, "action": actions[0]})
        elif words[0] == "close" and actions is not None:
            shown.pop(notification)
            emit("NotificationClosed", GLib.Variant("(uu)", (notification, 2)))
        else:
            say({"unknown": notification})
    return True


def on_bus(conn, _name):
    global connection
    connection = conn
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    conn.register_object(PATH, info, on_call, None, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda _conn, name: say({"ready": name}),
                 lambda _conn, name: (say({"lost": name}), loop.quit()))
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_command)
loop.run()
