#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a call in a child process that must finish within a bound: a call that waits forever on a pipe, or
// reads a device without end, is stopped and reported instead of taking the test (or the machine's memory)
// with it. The call's own checks decide whether it gave the right outcome.
enum class BoundedOutcome { Right, Wrong, Crashed, Hung };

inline const char* describe(BoundedOutcome outcome)
{
    switch (outcome) {
    case BoundedOutcome::Right:
        return "right";
    case BoundedOutcome::Wrong:
        return "a wrong outcome";
    case BoundedOutcome::Crashed:
        return "a crash or an exception (out of memory, for one)";
    case BoundedOutcome::Hung:
        return "no answer within the bound: it hangs";
    }
    return "?";
}

inline BoundedOutcome boundedCall(const std::function<bool()>& call, std::chrono::seconds bound = std::chrono::seconds(30))
{
    pid_t child = ::fork();
    if (child < 0)
        return BoundedOutcome::Crashed;
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
        // A gigabyte is far beyond what any of these calls needs, and ends an unbounded read quickly.
        struct rlimit memory { 1ul << 30, 1ul << 30 };
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        // Nothing may leave the child but its exit: an exception would run the rest of the tests here.
        try {
            ::_exit(call() ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int pidfd = int(::syscall(SYS_pidfd_open, child, 0));
    struct pollfd ended { pidfd, POLLIN, 0 };
    int ready = -1;
    while (pidfd >= 0 && (ready = ::poll(&ended, 1, int(std::chrono::milliseconds(bound).count()))) < 0 && errno == EINTR) { }
    if (pidfd >= 0)
        ::close(pidfd);
    if (ready == 0)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (ready == 0)
        return BoundedOutcome::Hung;
    if (!WIFEXITED(status))
        return BoundedOutcome::Crashed;
    if (WEXITSTATUS(status) == 2)
        return BoundedOutcome::Crashed;
    return WEXITSTATUS(status) == 0 ? BoundedOutcome::Right : BoundedOutcome::Wrong;
}
