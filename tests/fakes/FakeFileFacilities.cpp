// The desktop's file panels and applications as test doubles: linked into unit tests in place of the GTK ones.

#include "fakes/FakeFileFacilities.h"

FakeSavePanel& fakeSavePanel()
{
    static FakeSavePanel shared;
    return shared;
}

FakeOpenPanel& fakeOpenPanel()
{
    static FakeOpenPanel shared;
    return shared;
}

FakeAppChooser& fakeAppChooser()
{
    static FakeAppChooser shared;
    return shared;
}

FakeDocumentApplications& fakeDocumentApplications()
{
    static FakeDocumentApplications shared;
    return shared;
}

SavePanel& SavePanel::shared() { return fakeSavePanel(); }
OpenPanel& OpenPanel::shared() { return fakeOpenPanel(); }
AppChooser& AppChooser::shared() { return fakeAppChooser(); }
DocumentApplications& DocumentApplications::shared() { return fakeDocumentApplications(); }
