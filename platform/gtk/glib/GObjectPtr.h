#pragma once

// The one set of GLib ownership tools: GObjectPtr for objects, GOwned for anything GLib frees with a function of
// its own (GText for strings, GErrorPtr for errors), GWeakPtr for weak references, SignalConnection for a
// handler that ends with its owner. No hand unrefs, g_autoptr or unique_ptr with a GLib deleter beside them.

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
    GObjectPtr& operator=(const GObjectPtr& other) { return *this = GObjectPtr(other); }
    ~GObjectPtr() { reset(); }

    void reset()
    {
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

// Owns a GLib value that `release` frees or unrefs (g_free, g_error_free, g_variant_unref, ...).
template <typename T, auto release>
class GOwned {
public:
    GOwned() = default;
    explicit GOwned(T* value) : m_value(value) { }
    GOwned(GOwned&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) { }
    GOwned& operator=(GOwned&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_value, nullptr));
        return *this;
    }
    GOwned(const GOwned&) = delete;
    GOwned& operator=(const GOwned&) = delete;
    ~GOwned() { reset(); }

    void reset(T* value = nullptr)
    {
        if (auto* old = std::exchange(m_value, value))
            release(old);
    }
    T* get() const { return m_value; }
    T* operator->() const { return m_value; }
    explicit operator bool() const { return m_value; }
    // For a call that hands out a new value through a pointer (GError**, gchar**): whatever was held goes first.
    T** out()
    {
        reset();
        return &m_value;
    }

private:
    T* m_value = nullptr;
};

// A string GLib allocated.
using GText = GOwned<char, g_free>;
using GErrorPtr = GOwned<GError, g_error_free>;
using GVariantPtr = GOwned<GVariant, g_variant_unref>;

// A weak reference to a GObject: get() gives a strong one while the object lives, else nothing.
template <typename T>
class GWeakPtr {
public:
    explicit GWeakPtr(T* object = nullptr) { g_weak_ref_init(&m_ref, object); }
    ~GWeakPtr() { g_weak_ref_clear(&m_ref); }
    GWeakPtr(const GWeakPtr&) = delete;
    GWeakPtr& operator=(const GWeakPtr&) = delete;
    GObjectPtr<T> get() { return GObjectPtr<T>::adopt(static_cast<T*>(g_weak_ref_get(&m_ref))); }

private:
    GWeakRef m_ref;
};

// A captureless lambda as a signal callback (G_CALLBACK cannot take a lambda body with commas).
template <typename Function>
GCallback gcallback(Function function)
{
    return reinterpret_cast<GCallback>(+function);
}

// Disconnects a signal handler when its owner goes. The instance is held weakly: one that went first took its
// handlers with it, and is not touched again.
class SignalConnection {
public:
    SignalConnection() { g_weak_ref_init(&m_instance, nullptr); }
    SignalConnection(gpointer instance, gulong id) : m_id(id) { g_weak_ref_init(&m_instance, instance); }
    SignalConnection(SignalConnection&& other) noexcept : SignalConnection() { *this = std::move(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        if (this == &other)
            return *this;
        disconnect();
        auto instance = GObjectPtr<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&other.m_instance)));
        g_weak_ref_set(&m_instance, instance.get());
        m_id = std::exchange(other.m_id, 0);
        g_weak_ref_set(&other.m_instance, nullptr);
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection()
    {
        disconnect();
        g_weak_ref_clear(&m_instance);
    }
    void disconnect()
    {
        auto instance = GObjectPtr<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&m_instance)));
        if (instance && m_id && g_signal_handler_is_connected(instance.get(), m_id))
            g_signal_handler_disconnect(instance.get(), m_id);
        g_weak_ref_set(&m_instance, nullptr);
        m_id = 0;
    }

private:
    GWeakRef m_instance;
    gulong m_id = 0;
};
