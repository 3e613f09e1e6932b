"""A recording desktop notification service for the end-to-end bed.

Run as: notification_service.py <bus address> <record file> [capability,...].
It owns org.freedesktop.Notifications on that bus, names those capabilities
(by default "actions" and "body"), appends each Notify and CloseNotification
call to the record file as one JSON line, and offers org.koriv.E2E.Click(id,
token) and Dismiss(id), which send the ActionInvoked(id, "default") that a
click on the notification would (after ActivationToken(id, token), unless the
token is empty) and the NotificationClosed(id, 2) of the user's dismissing it.
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACES = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.koriv.E2E">
    <method name="Click"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Dismiss"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""

PATH = "/org/freedesktop/Notifications"


def main():
    address, record_path = sys.argv[1], sys.argv[2]
    capabilities = sys.argv[3].split(",") if len(sys.argv) > 3 else ["actions", "body"]
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    state = {"next": 1}

    def record(entry):
        with open(record_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def on_call(conn, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = args
            number = replaces or state["next"]
            state["next"] += 1
            record({"id": number, "app_name": app_name, "summary": summary, "body": body,
                    "actions": list(actions), "hints": {name: str(value) for name, value in hints.items()}})
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "CloseNotification":
            record({"closed": args[0]})
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("koriv-e2e", "koriv", "1", "1.2")))
        elif method == "Click":
            if args[1]:
                conn.emit_signal(None, PATH, "org.freedesktop.Notifications", "ActivationToken",
                                 GLib.Variant("(us)", (args[0], args[1])))
            conn.emit_signal(None, PATH, "org.freedesktop.Notifications", "ActionInvoked",
                             GLib.Variant("(us)", (args[0], "default")))
            invocation.return_value(None)
        elif method == "Dismiss":
            conn.emit_signal(None, PATH, "org.freedesktop.Notifications", "NotificationClosed",
                             GLib.Variant("(uu)", (args[0], 2)))
            invocation.return_value(None)

    for interface in node.interfaces:
        connection.register_object(PATH, interface, on_call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: record({"owned": True}), lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
