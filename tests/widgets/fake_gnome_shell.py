#!/usr/bin/env python3
"""A stand-in for GNOME Shell on the test's session bus: it owns org.gnome.Shell and answers the Shell's extension
interface (org.gnome.Shell.Extensions at /org/gnome/Shell: GetExtensionInfo, ListExtensions, EnableExtension,
DisableExtension, ExtensionStateChanged) for one extension, and speaks to the widget host as the Shell's extension
does, from the Shell's own connection: the test asks it through org.pelmir.Test.FakeShell at /org/pelmir/Test/FakeShell

    Call(method s, arguments av) -> (reply av)  calls the host's org.pelmir.Widgets.DesktopCards method
    SetState(state d)                            the extension's state changes as the Shell would report it

Every call it gets and every signal of the host it hears go to LOG as JSON lines ({"call": ...} or {"signal": ...}).

    fake_gnome_shell.py LOG UUID STATE HOST_NAME HOST_PATH
"""

import json
import sys
import time

from gi.repository import Gio, GLib

INTERFACES = '''<node>
  <interface name="org.gnome.Shell.Extensions">
    <method name="ListExtensions"><arg type="a{sa{sv}}" direction="out" name="extensions"/></method>
    <method name="GetExtensionInfo"><arg type="s" direction="in" name="uuid"/><arg type="a{sv}" direction="out" name="info"/></method>
    <method name="EnableExtension"><arg type="s" direction="in" name="uuid"/><arg type="b" direction="out" name="success"/></method>
    <method name="DisableExtension"><arg type="s" direction="in" name="uuid"/><arg type="b" direction="out" name="success"/></method>
    <signal name="ExtensionStateChanged"><arg type="s" name="uuid"/><arg type="a{sv}" name="state"/></signal>
  </interface>
  <interface name="org.pelmir.Test.FakeShell">
    <method name="Call"><arg type="s" direction="in" name="method"/><arg type="av" direction="in" name="arguments"/>
      <arg type="av" direction="out" name="reply"/></method>
    <method name="SetState"><arg type="d" direction="in" name="state"/></method>
  </interface>
</node>'''
HOST_INTERFACE = 'org.pelmir.Widgets.DesktopCards'


class FakeShell:
    def __init__(self, log, uuid, state, host_name, host_path):
        self.log, self.uuid, self.state = log, uuid, state
        self.host_name, self.host_path = host_name, host_path
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
        self.bus.register_object('/org/gnome/Shell', info.interfaces[0], self.shell_called)
        self.bus.register_object('/org/pelmir/Test/FakeShell', info.interfaces[1], self.test_called)
        self.bus.signal_subscribe(None, HOST_INTERFACE, None, host_path, None, Gio.DBusSignalFlags.NONE, self.heard)

    def record(self, entry):
        with open(self.log, 'a') as f:
            f.write(json.dumps(dict(entry, time=time.time())) + '\n')

    def info(self):
        if self.state == 0:
            return {}  # the Shell's empty record of an extension it does not have
        return {'uuid': GLib.Variant('s', self.uuid), 'name': GLib.Variant('s', 'Pelmir Desktop Widgets'),
                'type': GLib.Variant('d', 1), 'state': GLib.Variant('d', self.state),
                'path': GLib.Variant('s', '/usr/share/gnome-shell/extensions/' + self.uuid),
                'error': GLib.Variant('s', ''), 'hasPrefs': GLib.Variant('b', False),
                'hasUpdate': GLib.Variant('b', False), 'canChange': GLib.Variant('b', True)}

    def set_state(self, state):
        self.state = state
        self.bus.emit_signal(None, '/org/gnome/Shell', 'org.gnome.Shell.Extensions', 'ExtensionStateChanged',
                             GLib.Variant('(sa{sv})', (self.uuid, self.info())))

    def shell_called(self, connection, sender, path, interface, method, parameters, invocation):
        arguments = parameters.unpack()
        self.record({'call': method, 'arguments': list(arguments), 'sender': sender})
        if method == 'ListExtensions':
            invocation.return_value(GLib.Variant('(a{sa{sv}})', ({self.uuid: self.info()} if self.state else {},)))
        elif method == 'GetExtensionInfo':
            invocation.return_value(GLib.Variant('(a{sv})', (self.info() if arguments[0] == self.uuid else {},)))
        elif method in ('EnableExtension', 'DisableExtension'):
            known = arguments[0] == self.uuid and self.state != 0
            invocation.return_value(GLib.Variant('(b)', (known,)))
            if known:
                # As the Shell does: the setting changes, then the extension, then the report.
                GLib.idle_add(lambda: self.set_state(1 if method == 'EnableExtension' else 2) and False)

    def test_called(self, connection, sender, path, interface, method, parameters, invocation):
        if method == 'SetState':
            self.set_state(parameters.unpack()[0])
            invocation.return_value(None)
            return
        name = parameters.get_child_value(0).get_string()
        listed = parameters.get_child_value(1)
        arguments = [listed.get_child_value(i).get_variant() for i in range(listed.n_children())]

        def answered(bus, result):
            try:
                reply = bus.call_finish(result)
            except GLib.Error as error:
                invocation.return_gerror(error)
                return
            values = [GLib.Variant('v', reply.get_child_value(i)) for i in range(reply.n_children())]
            invocation.return_value(GLib.Variant.new_tuple(GLib.Variant.new_array(GLib.VariantType('v'), values)))

        self.bus.call(self.host_name, self.host_path, HOST_INTERFACE, name,
                      GLib.Variant.new_tuple(*arguments) if arguments else None, None, Gio.DBusCallFlags.NONE, 30000, None,
                      answered)

    def heard(self, connection, sender, path, interface, signal, parameters):
        self.record({'signal': signal, 'arguments': list(parameters.unpack()), 'sender': sender})


def main():
    log, uuid, state, host_name, host_path = sys.argv[1:6]
    shell = FakeShell(log, uuid, float(state), host_name, host_path)
    loop = GLib.MainLoop()
    # The name last, once everything answers: the host starts asking as soon as it sees it.
    Gio.bus_own_name_on_connection(shell.bus, 'org.gnome.Shell', Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: shell.record({'owned': True}), lambda *_: loop.quit())
    loop.run()


if __name__ == '__main__':
    main()
