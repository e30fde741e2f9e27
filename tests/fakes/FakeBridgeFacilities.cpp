// The process-wide facilities the app's bridges use, as test doubles: linked into unit tests in place of the
// desktop's implementations.

#include "fakes/FakeCaptureDevice.h"
#include "fakes/FakeProcessActivity.h"
#include "fakes/FakeWidgetCenter.h"
#include "platform/SharedWidgetCenter.h"

FakeProcessActivity& fakeProcessInfo()
{
    static FakeProcessActivity shared;
    return shared;
}

FakeCaptureDevice& fakeCaptureDevice()
{
    static FakeCaptureDevice shared;
    return shared;
}

FakeWidgetCenter& fakeWidgetCenter()
{
    static FakeWidgetCenter shared;
    return shared;
}

ProcessActivity& ProcessActivity::processInfo() { return fakeProcessInfo(); }

CaptureDevice& CaptureDevice::shared() { return fakeCaptureDevice(); }

WidgetCenter& sharedWidgetCenter() { return fakeWidgetCenter(); }
