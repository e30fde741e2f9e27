#pragma once

#include "platform/Once.h"

enum class CaptureMediaType { Audio, Video };

// The system's answer to whether this program may use the microphone (audio) or the camera (video).
enum class CaptureAuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// The system's privacy permission for the program's use of the capture devices.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    virtual CaptureAuthorizationStatus authorizationStatus(CaptureMediaType) = 0;
    // Asks the system, which may ask the user; the completion may run on any thread, and may come much later.
    virtual void requestAccess(CaptureMediaType, Once<bool> completion) = 0;

    // The process's own: the desktop's facility in the app, a double in unit tests.
    static CaptureDevice& shared();
};
