/*
 * Sets up localisation, then runs the GTK application with its delegate and returns its result.
 */
#include "main/PelmirApp.h"
#include "platform/Localization.h"
#include "platform/gtk/windows/GtkPlatformApplication.h"

int main(int argc, char** argv)
{
    Localization::setUp();
    GtkPlatformApplication application(argc, argv);
    PelmirApp delegate(application);
    return application.run(delegate);
}
