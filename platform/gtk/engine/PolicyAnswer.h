#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

#include <webkit/webkit.h>

// Answered exactly once: a decision the delegate drops unanswered is ignored, never left to the engine's
// default, which would load it.
class PolicyAnswer {
public:
    explicit PolicyAnswer(WebKitPolicyDecision*);
    ~PolicyAnswer();
    PolicyAnswer(const PolicyAnswer&) = delete;
    PolicyAnswer& operator=(const PolicyAnswer&) = delete;

    void use();
    void download();
    void ignore();

private:
    GObjectPtr<WebKitPolicyDecision> take();
    GObjectPtr<WebKitPolicyDecision> m_decision;
};
