"""A screen locker that locks nothing and that tests can steer. scripts/desktop describes its interface."""

import itertools

from gi.repository import Gio, GLib

NAME = "org.freedesktop.ScreenSaver"
PATH = "/org/freedesktop/ScreenSaver"
INTERFACES = f"""
<node>
  <interface name="{NAME}">
    <method name="Lock"/>
    <method name="GetActive"><arg type="b" direction="out"/></method>
    <method name="SetActive"><arg type="b"/><arg type="b" direction="out"/></method>
    <method name="SimulateUserActivity"/>
    <method name="Inhibit"><arg type="s"/><arg type="s"/><arg type="u" direction="out"/></method>
    <method name="UnInhibit"><arg type="u"/></method>
    <signal name="ActiveChanged"><arg type="b"/></signal>
  </interface>
  <interface name="app.wendrel.test.Locker">
    <method name="LockRequests"><arg type="u" direction="out"/></method>
    <method name="DelayConfirmation"><arg type="d"/></method>
    <method name="WithholdConfirmation"/>
    <method name="Confirm"/>
    <method name="Unlock"/>
    <method name="Inhibitors"><arg type="as" direction="out"/></method>
    <method name="Quit"/>
  </interface>
</node>"""


class Locker:
    """Each capitalised method answers the bus method of that name."""

    def __init__(self):
        self.loop = GLib.MainLoop()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.active = False
        self.requests = 0
        self.delay = 0.0  # None withholds the confirmation.
        self.pending = set()  # timeouts that will confirm a lock
        self.caller = None
        self.cookies = itertools.count(1)
        self.inhibitors = {}  # cookie: (caller, reason)
        for interface in Gio.DBusNodeInfo.new_for_xml(INTERFACES).interfaces:
            self.bus.register_object(PATH, interface, self.dispatch)
        self.bus.signal_subscribe("org.freedesktop.DBus", None, "NameOwnerChanged", None, None, 0, self.forget_caller)
        self.name = Gio.bus_own_name_on_connection(self.bus, NAME, Gio.BusNameOwnerFlags.NONE)

    def dispatch(self, _bus, caller, _path, _interface, method, arguments, invocation):
        self.caller = caller
        result = getattr(self, method)(*arguments.unpack())
        outputs = invocation.get_method_info().out_args
        invocation.return_value(GLib.Variant(f"({outputs[0].signature})", (result,)) if outputs else None)

    def forget_caller(self, _bus, _sender, _path, _interface, _signal, arguments):
        name, _, new_owner = arguments.unpack()
        if not new_owner:
            self.inhibitors = {cookie: entry for cookie, entry in self.inhibitors.items() if entry[0] != name}

    def change_to(self, active):
        if self.active != active:
            self.active = active
            self.bus.emit_signal(None, PATH, NAME, "ActiveChanged", GLib.Variant("(b)", (active,)))

    def Lock(self):
        self.requests += 1
        if self.delay == 0:
            self.Confirm()
        elif self.delay is not None:
            source = None

            def confirm_later():
                self.pending.discard(source)
                self.Confirm()
                return GLib.SOURCE_REMOVE

            source = GLib.timeout_add(round(self.delay * 1000), confirm_later)
            self.pending.add(source)

    def forget_pending(self):
        """A confirmation asked for under other rules, or before an unlock, would lock at a moment nobody chose."""
        for source in self.pending:
            GLib.source_remove(source)
        self.pending.clear()

    def GetActive(self):
        return self.active

    def SetActive(self, active):
        (self.Lock if active else self.Unlock)()
        return True

    def SimulateUserActivity(self):
        pass

    def Inhibit(self, _application, reason):
        cookie = next(self.cookies)
        self.inhibitors[cookie] = (self.caller, reason)
        return cookie

    def UnInhibit(self, cookie):
        self.inhibitors.pop(cookie, None)

    def LockRequests(self):
        return self.requests

    def DelayConfirmation(self, seconds):
        self.forget_pending()
        self.delay = seconds

    def WithholdConfirmation(self):
        self.forget_pending()
        self.delay = None

    def Confirm(self):
        self.change_to(True)

    def Unlock(self):
        self.forget_pending()
        self.change_to(False)

    def Inhibitors(self):
        return [reason for _, reason in self.inhibitors.values()]

    def Quit(self):
        Gio.bus_unown_name(self.name)
        self.loop.quit()


if __name__ == "__main__":
    locker = Locker()
    locker.loop.run()
    locker.bus.flush_sync()
