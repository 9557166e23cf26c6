"""Stands for the login manager: inhibitors, and one session that can be locked. scripts/desktop describes it."""

import os

from gi.repository import Gio, GLib

NAME = "org.freedesktop.login1"
MANAGER = f"""
<node>
  <interface name="{NAME}.Manager">
    <method name="Inhibit">
      <arg type="s"/><arg type="s"/><arg type="s"/><arg type="s"/><arg type="h" direction="out"/>
    </method>
    <method name="ListInhibitors"><arg type="a(ssssuu)" direction="out"/></method>
  </interface>
  <interface name="app.wendrel.test.Login"><method name="AttachLocker"/></interface>
</node>"""
SESSION = f"""
<node>
  <interface name="{NAME}.Session">
    <method name="Lock"/>
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>"""


class Login:
    """Each capitalised method answers the bus method of that name."""

    def __init__(self):
        self.inhibitors = {}  # holder: (what, who, why, mode)
        self.locked = False
        self.bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
        for path, description in (("", MANAGER), ("/session/auto", SESSION)):
            for interface in Gio.DBusNodeInfo.new_for_xml(description).interfaces:
                self.bus.register_object(f"/org/freedesktop/login1{path}", interface, self.dispatch,
                                         lambda *_: GLib.Variant("b", self.locked))
        Gio.bus_own_name_on_connection(self.bus, NAME, Gio.BusNameOwnerFlags.NONE)

    def dispatch(self, _bus, _caller, _path, _interface, method, arguments, invocation):
        getattr(self, method)(invocation, *arguments.unpack())

    def release(self, descriptor, _condition):
        del self.inhibitors[descriptor]
        os.close(descriptor)

    def Inhibit(self, invocation, *inhibitor):
        """An inhibitor lasts until every copy of its descriptor is closed."""
        ours, theirs = os.pipe()
        self.inhibitors[ours] = inhibitor
        GLib.io_add_watch(ours, GLib.PRIORITY_DEFAULT, GLib.IOCondition.HUP, self.release)
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), Gio.UnixFDList.new_from_array([theirs]))

    def ListInhibitors(self, invocation):
        rows = [(*inhibitor, os.getuid(), 0) for inhibitor in self.inhibitors.values()]
        invocation.return_value(GLib.Variant("(a(ssssuu))", (rows,)))

    def AttachLocker(self, invocation):
        self.inhibitors["locker"] = ("sleep", "stand-in", "Lock screen first", "delay")
        invocation.return_value(None)

    def Lock(self, invocation):
        self.locked = "locker" in self.inhibitors
        invocation.return_value(None)


if __name__ == "__main__":
    login = Login()
    GLib.MainLoop().run()
