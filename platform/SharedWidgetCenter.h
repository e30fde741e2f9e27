#pragma once

#include "platform/WidgetCenter.h"

// The desktop's widget centre, one for the whole process: the desktop's facility in the app, a double in unit
// tests.
WidgetCenter& sharedWidgetCenter();
