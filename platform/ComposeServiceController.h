#pragma once

// What the compose sheet calls on the program's controller, on the main thread.
class ComposeServiceController {
public:
    virtual ~ComposeServiceController() = default;

    // The sheet is built; the controller may set its title and placeholder.
    virtual void viewDidLoad() = 0;
    // Whether Post may be pressed; asked again after each ComposeSheet::validateContent().
    virtual bool isContentValid() = 0;
    virtual void didSelectPost() = 0;
    // The user cancelled; the sheet closes itself right after this returns.
    virtual void didSelectCancel() = 0;
};
