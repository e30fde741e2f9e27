/*
 * Hands its callers one shared LinuxWidgetCenter.
 */
#include "platform/SharedWidgetCenter.h"
#include "platform/gtk/desktop/LinuxWidgetCenter.h"

WidgetCenter& sharedWidgetCenter()
{
    // Built on the first call, not at startup.
    static LinuxWidgetCenter shared;
    return shared;
}
