#include "widgets/Palette.h"

// GNOME's own label and accent colours, so the widgets sit well on the desktop they run on.
Palette Palette::light()
{
    return Palette {{0, 0, 0, 0.8}, {0, 0, 0, 0.55}, {0x1c / 255.0, 0x71 / 255.0, 0xd8 / 255.0, 1}, {1, 1, 1, 1}};
}

Palette Palette::dark()
{
    return Palette {{1, 1, 1, 1}, {1, 1, 1, 0.55}, {0x78 / 255.0, 0xae / 255.0, 0xed / 255.0, 1},
        {0x24 / 255.0, 0x24 / 255.0, 0x24 / 255.0, 1}};
}

Rgba Palette::resolve(const ViewColor& color) const
{
    Rgba base;
    switch (color.source) {
    case ViewColor::Source::rgb:
        base = {color.rgb.red, color.rgb.green, color.rgb.blue, 1};
        break;
    case ViewColor::Source::primary:
        base = primary;
        break;
    case ViewColor::Source::secondary:
        base = secondary;
        break;
    case ViewColor::Source::accent:
        base = accent;
        break;
    }
    base.alpha *= color.opacity;
    return base;
}
