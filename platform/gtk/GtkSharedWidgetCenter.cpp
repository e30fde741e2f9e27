/*
 * Hands out one process-wide widget center, built on first use.
 */
#include "platform/SharedWidgetCenter.h"
#include "platform/gtk/LinuxWidgetCenter.h"

WidgetCenter& sharedWidgetCenter()
{
    static LinuxWidgetCenter shared;
    return shared;
}
