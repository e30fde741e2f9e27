#pragma once

#include "platform/MoveOnlyFunction.h"

#include <cassert>
#include <utility>

// A handler that must be answered exactly once. Calling it consumes it; a debug build
// asserts when one is dropped unanswered. Moving hands the duty on. It holds move-only callables, so a handler
// can carry another one (a reply, a decision) without sharing it.
template <typename... Args>
class Once {
public:
    Once() = default;
    explicit Once(MoveOnlyFunction<void(Args...)> function) : m_function(std::move(function)) { }
    Once(Once&& other) noexcept : m_function(std::exchange(other.m_function, nullptr)) { }
    Once& operator=(Once&& other) noexcept
    {
        assert(!m_function && "a pending handler was overwritten unanswered");
        m_function = std::exchange(other.m_function, nullptr);
        return *this;
    }
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;
    ~Once() { assert(!m_function && "a handler was dropped unanswered"); }

    explicit operator bool() const { return bool(m_function); }

    void operator()(Args... args)
    {
        assert(m_function && "a handler was answered twice");
        if (auto function = std::exchange(m_function, nullptr))
            function(std::forward<Args>(args)...);
    }

private:
    MoveOnlyFunction<void(Args...)> m_function;
};
