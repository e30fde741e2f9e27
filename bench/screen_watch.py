"""When the page's first frame reaches the screen: the display's pixels, read through Xlib, as any program sees
them. The shared anchors page paints its header bar in one colour (#2b3a55) from its first frame; the watch reads
a few columns of the root window every couple of milliseconds until one of them shows a band of that colour. Seen
from outside, it needs nothing of the program it watches."""

import ctypes
import threading
import time

HEADER = bytes((0x55, 0x3a, 0x2b))  # #2b3a55 as the X server's 32-bit pixels hold it (blue, green, red, pad)
COLUMNS = (120, 640)                 # inside the header of the app's window and of chromium's narrower one
BAND = 8                             # rows of that colour in one column: the header, not a stray pixel
ZPIXMAP = 2


class _Image(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.POINTER(ctypes.c_uint8)), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int),
                ('red_mask', ctypes.c_ulong), ('green_mask', ctypes.c_ulong), ('blue_mask', ctypes.c_ulong),
                ('obdata', ctypes.c_void_p), ('create_image', ctypes.c_void_p),
                ('destroy_image', ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class _Display:
    def __init__(self):
        self.x = ctypes.CDLL('libX11.so.6')
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XGetImage.restype = ctypes.POINTER(_Image)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit('screen_watch: no X display')
        self.root = self.x.XDefaultRootWindow(self.display)
        self.height = self.x.XDisplayHeight(self.display, 0)

    def column(self, x):
        """The column's pixels, 4 bytes each, top to bottom."""
        image = self.x.XGetImage(self.display, self.root, x, 0, 1, self.height, 0xffffffff, ZPIXMAP)
        if not image:
            return b''
        try:
            contents = image.contents
            return ctypes.string_at(contents.data, contents.bytes_per_line * contents.height)
        finally:
            image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))

    def close(self):
        self.x.XCloseDisplay(self.display)


def _shows_header(pixels):
    run = 0
    for row in range(0, len(pixels), 4):
        run = run + 1 if pixels[row:row + 3] == HEADER else 0
        if run >= BAND:
            return True
    return False


class FirstFrame:
    """Started just before the launch; `seen` is the monotonic time the page's header was first on the screen."""

    def __init__(self, interval=0.002):
        self.seen = None
        self._interval = interval
        self._stop = threading.Event()
        self._display = _Display()
        if any(_shows_header(self._display.column(x)) for x in COLUMNS):
            raise SystemExit('screen_watch: the page is on the screen before the launch')
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            now = time.monotonic()
            if any(_shows_header(self._display.column(x)) for x in COLUMNS):
                self.seen = now
                return
            time.sleep(self._interval)

    def wait(self, timeout):
        self._thread.join(timeout)
        return self.seen

    def stop(self):
        self._stop.set()
        self._thread.join()
        self._display.close()
