/*
 * Hands extensionMain an argument reader and a controller factory.
 */
#include "platform/ExtensionMain.h"
#include "share/ShareCommandLine.h"
#include "share/ShareViewController.h"

int main(int argc, char** argv)
{
    return extensionMain(argc, argv, ShareCommandLine::read, [](ComposeSheet& sheet, const ExtensionServices& services) {
        // The controller keeps sheet by reference, so sheet must outlive it.
        return std::make_unique<ShareViewController>(sheet, services);
    });
}
