#!/usr/bin/env python3
"""A widget host that lies, for the Shell extension's tests: it takes the host's bus name and serves
org.pelmir.Widgets.DesktopCards with cards whose pictures are broken, larger than the screen, or good, and
changes them when told:

    broken_widget_host.py BUS_NAME OBJECT_PATH GOOD.png

Its cards (id: what GetPicture answers): 1 bytes that are no image; 2 a PNG header claiming 20000×20000 pixels;
3 GOOD.png; 4 a card of 99999×170 points, larger than any screen; 3 again under the same id (listed twice).
org.pelmir.Test.BrokenHost.Break() makes card 3's picture broken and its next GetCards answer the wrong types;
CardChanged(3) and CardsChanged follow. Every call it gets is printed as a line on the standard output.
"""

import struct
import sys
import zlib

from gi.repository import Gio, GLib

INTERFACES = '''<node>
  <interface name="org.pelmir.Widgets.DesktopCards">
    <method name="GetCards"><arg direction="out" type="v"/></method>
    <method name="SetWorkAreas"><arg direction="in" type="a(iiii)"/></method>
    <method name="GetPicture"><arg direction="in" type="t"/><arg direction="in" type="d"/><arg direction="out" type="ay"/></method>
    <method name="Activate"><arg direction="in" type="t"/><arg direction="out" type="b"/></method>
    <method name="ActivateAt"><arg direction="in" type="t"/><arg direction="in" type="d"/><arg direction="in" type="d"/>
      <arg direction="out" type="b"/></method>
    <method name="Move"><arg direction="in" type="t"/><arg direction="in" type="i"/><arg direction="in" type="i"/>
      <arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="Remove"><arg direction="in" type="t"/></method>
    <signal name="CardsChanged"/>
    <signal name="CardChanged"><arg type="t"/></signal>
  </interface>
  <interface name="org.pelmir.Test.BrokenHost">
    <method name="Break"/>
  </interface>
</node>'''
INTERFACE = 'org.pelmir.Widgets.DesktopCards'


def huge_png_header():
    """A PNG that declares an image of 20000×20000 pixels, with a few bytes of data: a decompression trap."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 20000, 20000, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(b'\0' * 1000)) + chunk(b'IEND', b''))


class BrokenHost:
    def __init__(self, bus, path, good):
        self.bus, self.path, self.broken = bus, path, False
        with open(good, 'rb') as f:
            self.pictures = {1: b'this is not an image', 2: huge_png_header(), 3: f.read()}
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
        bus.register_object(path, info.interfaces[0], self.called)
        bus.register_object(path, info.interfaces[1], self.test_called)

    def called(self, connection, sender, path, interface, method, parameters, invocation):
        print(method, parameters.unpack(), flush=True)
        if method == 'GetCards':
            # Sent by hand: GDBus itself would hold back an answer of other types than declared.
            if self.broken:
                self.reply(invocation, GLib.Variant('(as)', (['not', 'cards'],)))
                return
            card = lambda id, x, width: (id, 'today', 'small', x, 100, width, 170, f'Card {id}', '')
            cards = GLib.Variant('(a(tssiiiiss)a{ss})', (
                [card(1, 40, 170), card(2, 240, 170), card(3, 440, 170), card(4, 0, 99999), card(3, 640, 170)],
                {'remove': 'Remove Widget', 'group': 'Pelmir Widgets'}))
            self.reply(invocation, cards)
        elif method == 'GetPicture':
            invocation.return_value(GLib.Variant('(ay)', (self.pictures.get(parameters.unpack()[0], b''),)))
        elif method in ('Activate', 'ActivateAt'):
            invocation.return_value(GLib.Variant('(b)', (False,)))
        elif method == 'Move':
            invocation.return_value(GLib.Variant('(ii)', parameters.unpack()[1:]))
        else:
            invocation.return_value(None)

    def reply(self, invocation, body):
        message = invocation.get_message().new_method_reply()
        message.set_body(body)
        invocation.get_connection().send_message(message, Gio.DBusSendMessageFlags.NONE)

    def test_called(self, connection, sender, path, interface, method, parameters, invocation):
        self.broken = True
        self.pictures[3] = self.pictures[3][:40] + b'\0' * 200
        invocation.return_value(None)
        self.bus.emit_signal(None, self.path, INTERFACE, 'CardChanged', GLib.Variant('(t)', (3,)))
        self.bus.emit_signal(None, self.path, INTERFACE, 'CardsChanged', None)


def main():
    name, path, good = sys.argv[1:4]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    BrokenHost(bus, path, good)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, lambda *_: print('owned', flush=True),
                                   lambda *_: loop.quit())
    loop.run()


if __name__ == '__main__':
    main()
