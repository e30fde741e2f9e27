"""What the desktop reads off a program's X11 window: its title and the images of its _NET_WM_ICON, and
whether those images are Pelmir's icon. Shared by the end-to-end test of the build and the package's test."""

import subprocess

# Points of the icon's 128-unit drawing (resources/icons/org.pelmir.Pelmir.svg) with what each shows: a corner
# outside the rounded square, the square's violet left of the letter, the letter's stem, the violet inside its
# bowl. GTK's generic application icon, or another program's, does not paint this pattern at every size.
TRANSPARENT, VIOLET, WHITE = 'transparent', (0x5b, 0x5b, 0xd6), (0xff, 0xff, 0xff)
SIGNATURE = [((2, 2), TRANSPARENT), ((26, 64), VIOLET), ((52, 64), WHITE), ((65, 53), VIOLET)]


def xprop(window, *arguments):
    return subprocess.run(['xprop', '-id', str(window), *arguments], capture_output=True, text=True,
                          timeout=30).stdout


def title(window):
    """The window's name as the task bar and the window switcher show it; '' when it has none."""
    return subprocess.run(['xdotool', 'getwindowname', str(window)], capture_output=True, text=True,
                          timeout=30).stdout.rstrip('\n')


def icon_images(window):
    """{(width, height): [ARGB, ...]} of the images in the window's _NET_WM_ICON; empty when it has none."""
    answer = xprop(window, '-notype', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON')
    if '=' not in answer:
        return {}
    numbers = [int(word) for word in answer.split('=', 1)[1].replace('\n', ' ').split(',') if word.strip()]
    images, at = {}, 0
    while at + 2 <= len(numbers):
        width, height = numbers[at], numbers[at + 1]
        pixels = numbers[at + 2:at + 2 + width * height]
        if width <= 0 or height <= 0 or len(pixels) != width * height:
            raise AssertionError('a broken _NET_WM_ICON: %d x %d with %d pixels' % (width, height, len(pixels)))
        images[(width, height)] = pixels
        at += 2 + width * height
    return images


def icon_faults(images):
    """What keeps these images from being Pelmir's icon: a list of faults, empty when every image is it."""
    if not images:
        return ['the window has no _NET_WM_ICON']
    faults = []
    for (width, height), pixels in sorted(images.items()):
        if width != height:
            faults.append('a %d x %d image, not square' % (width, height))
            continue
        for (x, y), expected in SIGNATURE:
            argb = pixels[(y * height // 128) * width + x * width // 128]
            alpha, rgb = argb >> 24, ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
            if expected == TRANSPARENT:
                good = alpha < 16
            else:
                good = alpha > 240 and all(abs(a - b) <= 24 for a, b in zip(rgb, expected))
            if not good:
                faults.append('%d px image at (%d, %d) of 128: alpha %d, colour #%02x%02x%02x, not %s'
                              % (width, x, y, alpha, *rgb, expected if expected == TRANSPARENT
                                 else '#%02x%02x%02x' % expected))
    return faults
