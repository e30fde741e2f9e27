// Stores a snapshot the way the app does when the page writes one: through WidgetSnapshotFile and the
// Linux widget centre, so a running widget host is asked to reload. Used by the end-to-end test.
//
//   widget_snapshot_writer FILE     (an empty FILE removes the stored snapshot)

#include "base/FileSystem.h"
#include "platform/gtk/desktop/LinuxWidgetCenter.h"
#include "shared/WidgetSnapshotFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    auto text = FileSystem::readFile(argv[1]);
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().description.c_str());
        return 2;
    }
    LinuxWidgetCenter center;
    auto stored = WidgetSnapshotFile::write(*text, center);
    if (!stored) {
        std::fprintf(stderr, "%s\n", stored.error().description.c_str());
        return 1;
    }
    return 0;
}
