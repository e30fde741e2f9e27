/*
 * Holds a reference to a WebKit policy decision and passes on at most one answer, falling back to
 * ignore on destruction.
 */
#include "platform/gtk/engine/PolicyAnswer.h"

#include <utility>

PolicyAnswer::PolicyAnswer(WebKitPolicyDecision* decision) : m_decision(GObjectPtr<WebKitPolicyDecision>::retain(decision)) { }

PolicyAnswer::~PolicyAnswer()
{
    if (m_decision)
        webkit_policy_decision_ignore(m_decision.get());
}

void PolicyAnswer::use() { if (auto decision = take()) webkit_policy_decision_use(decision.get()); }
void PolicyAnswer::download() { if (auto decision = take()) webkit_policy_decision_download(decision.get()); }
void PolicyAnswer::ignore() { if (auto decision = take()) webkit_policy_decision_ignore(decision.get()); }

// Empties m_decision before the answer is sent, so a second answer does nothing and the destructor
// skips its ignore.
GObjectPtr<WebKitPolicyDecision> PolicyAnswer::take() { return std::exchange(m_decision, GObjectPtr<WebKitPolicyDecision>()); }
