#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// A callable that may own move-only state (a reply, a handler), called at most by one owner. It is
// std::move_only_function where the standard library has one; libc++ 16 (the fuzz build's) has none and gets
// this small stand-in, used the same way.
#if defined(__cpp_lib_move_only_function)
template <typename Signature>
using MoveOnlyFunction = std::move_only_function<Signature>;
#else
template <typename Signature>
class MoveOnlyFunction;

template <typename R, typename... Args>
class MoveOnlyFunction<R(Args...)> {
public:
    MoveOnlyFunction() = default;
    MoveOnlyFunction(std::nullptr_t) { }
    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, MoveOnlyFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    MoveOnlyFunction(F&& function) : m_callable(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(function)))
    {
    }
    MoveOnlyFunction(MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction& operator=(MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction& operator=(std::nullptr_t)
    {
        m_callable.reset();
        return *this;
    }

    explicit operator bool() const { return bool(m_callable); }
    R operator()(Args... args) { return m_callable->call(std::forward<Args>(args)...); }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual R call(Args&&...) = 0;
    };
    template <typename F>
    struct Holder final : Callable {
        template <typename G>
        explicit Holder(G&& function) : function(std::forward<G>(function)) { }
        R call(Args&&... args) override { return std::invoke(function, std::forward<Args>(args)...); }
        F function;
    };
    std::unique_ptr<Callable> m_callable;
};
#endif
