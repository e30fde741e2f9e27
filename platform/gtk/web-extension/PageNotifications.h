#pragma once

#include <webkit/webkit-web-process-extension.h>

// What a frame asks of the desktop's notifications besides making one, each decided by the UI for the asking
// frame: permission (Notification.requestPermission answers "denied" unless the UI lets the frame notify, and
// never reaches the engine, whose answer would hold for every frame of the origin in the process), a service
// worker (ServiceWorkerContainer.register rejects unless the UI lets the frame), and a notification through a
// registration (ServiceWorkerRegistration.showNotification makes the page's own notification of the calling
// frame, so the UI's rules for the page's notifications hold for it). Also fetches, in the page's main frame,
// the icon of a notification the UI shows.
#include "platform/gtk/glib/GObjectPtr.h"

#include <string>

namespace PageNotifications {
void start(WebKitWebProcessExtension*);

// Sets the part up in a frame whose window object the page's world has just cleared, before any page script runs.
void setUpFrame(WebKitWebPage*, WebKitFrame*);

// The arguments of a page's `new Notification(title, options)` without the icon, which the engine would load
// before it shows the notification however long that takes; and the icon's address, resolved against the
// document as the engine would (empty for none). Run in the page's context while it makes one.
struct IconlessArguments {
    GObjectPtr<JSCValue> arguments;
    std::string icon;
};
IconlessArguments withoutIcon(JSCContext* pageContext, JSCValue* arguments);
}
