#!/usr/bin/python3
"""logind's seat, session and user objects on a private bus, as far as the
installer reads them: the active session of seat0, its user and display.

fake_logind.py BUS_ADDRESS UID DISPLAY [SESSION]   (UID -1: no active session; SESSION: c1)
Prints "ready" once it owns org.freedesktop.login1.
"""
import sys

import dbus
import dbus.bus
import dbus.exceptions
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PROPERTIES = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/login1"


class Object(dbus.service.Object):
    def __init__(self, bus, path, interface, values):
        super().__init__(bus, path)
        self.interface = interface
        self.values = values

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != self.interface or name not in self.values:
            raise dbus.exceptions.DBusException(name, name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.values[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.values if interface == self.interface else {}


def main():
    address, uid, display = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    session_id = sys.argv[4] if len(sys.argv) > 4 else "c1"
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    objects = []
    if uid < 0:
        active = dbus.Struct(("", dbus.ObjectPath("/")), signature="so")
    else:
        session = ROOT + "/session/" + session_id
        user = ROOT + "/user/_%d" % uid
        active = dbus.Struct((session_id, dbus.ObjectPath(session)), signature="so")
        objects.append(Object(bus, session, "org.freedesktop.login1.Session", {
            "User": dbus.Struct((dbus.UInt32(uid), dbus.ObjectPath(user)), signature="uo"),
            "Display": dbus.String(display),
            "Active": dbus.Boolean(True),
        }))
        objects.append(Object(bus, user, "org.freedesktop.login1.User", {
            "RuntimePath": dbus.String("/run/user/%d" % uid),
        }))
    objects.append(Object(bus, ROOT + "/seat/seat0", "org.freedesktop.login1.Seat", {"ActiveSession": active}))
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
