#pragma once

#include <webkit/webkit-web-process-extension.h>

// What a frame asks of the desktop's notifications besides making one, each decided by the UI for the asking
// frame: permission (Notification.requestPermission answers "denied" unless the UI lets the frame notify, and
// never reaches the engine, whose answer would hold for every frame of the origin in the process), a service
// worker (ServiceWorkerContainer.register rejects unless the UI lets the frame), and a notification through a
// registration (ServiceWorkerRegistration.showNotification makes the page's own notification of the calling
// frame, so the UI's rules for the page's notifications hold for it). Also fetches, in the page's main frame,
// the icon of a notification the UI shows.
namespace PageNotifications {
void start(WebKitWebProcessExtension*);
}
