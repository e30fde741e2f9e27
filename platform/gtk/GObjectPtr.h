/*
 * Ties two GLib resources to C++ scope: a reference to an object and a connected signal handler.
 * The reference holder is filled through a factory that either takes over the caller's reference
 * or adds one, and gives it back on destruction. The connection holder keeps a plain instance
 * pointer and no reference, so it must be disconnected or destroyed while the instance is alive.
 */
#pragma once

#include <glib-object.h>

#include <utility>

// Owns one reference to a GObject.
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    static GObjectPtr retain(T* object) { return GObjectPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
    // Takes a floating reference, or adds one to an object that is not floating.
    static GObjectPtr sink(T* object) { return GObjectPtr(static_cast<T*>(g_object_ref_sink(object))); }
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) { }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr& other) : m_object(other.m_object ? static_cast<T*>(g_object_ref(other.m_object)) : nullptr) { }
    // The copy adds the new reference before the old one is dropped, so assigning a pointer to
    // itself cannot free the object.
    GObjectPtr& operator=(const GObjectPtr& other) { return *this = GObjectPtr(other); }
    ~GObjectPtr() { reset(); }

    void reset()
    {
        // Emptied before the unref, because dropping the last reference can run code that comes
        // back to this pointer.
        if (auto* object = std::exchange(m_object, nullptr))
            g_object_unref(object);
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object; }

private:
    explicit GObjectPtr(T* object) : m_object(object) { }
    T* m_object = nullptr;
};

// A captureless lambda as a signal callback (G_CALLBACK cannot take a lambda body with commas).
template <typename Function>
GCallback gcallback(Function function)
{
    // The plus turns the lambda into a function pointer; the cast then drops its signature, so
    // nothing checks the parameters against the signal's.
    return reinterpret_cast<GCallback>(+function);
}

// Disconnects a signal handler when its owner goes.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : m_instance(instance), m_id(id) { }
    SignalConnection(SignalConnection&& other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr)), m_id(std::exchange(other.m_id, 0)) { }
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        disconnect();
        m_instance = std::exchange(other.m_instance, nullptr);
        m_id = std::exchange(other.m_id, 0);
        return *this;
    }
    ~SignalConnection() { disconnect(); }
    void disconnect()
    {
        // The handler may be gone already, as when the instance was disposed; disconnecting an
        // unknown id makes GLib warn.
        if (m_instance && m_id && g_signal_handler_is_connected(m_instance, m_id))
            g_signal_handler_disconnect(m_instance, m_id);
        m_instance = nullptr;
        m_id = 0;
    }

private:
    gpointer m_instance = nullptr;
    gulong m_id = 0;
};
