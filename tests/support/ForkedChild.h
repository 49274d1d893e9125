#pragma once

// A child process forked from a test, waited for with a deadline: a child that hangs fails the
// test instead of the test run.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace forked {

// How long a child may run: far more than any child of these tests needs, on a busy machine and
// under a sanitizer too.
constexpr int DEADLINE_MS = 30000;

// The outcome of a child that did not exit: it was still running DEADLINE_MS after the fork (and
// was killed), or it ended otherwise (a signal), or it could not be forked.
constexpr int HUNG = -1;
constexpr int CRASHED = -2;

// Runs body in a child forked now and waits for it at most DEADLINE_MS. The child's status: what
// body returns (0 when all its checks held, else the number of the first that failed), or one of
// the two above.
inline int inChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    if (pid == -1) return CRASHED;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ready{fd, POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&ready, 1, DEADLINE_MS);
    } while (polled == -1 && errno == EINTR);
    const bool hung = fd != -1 && polled == 0;
    if (hung) ::kill(pid, SIGKILL);
    int status = 0;
    const bool reaped = ::waitpid(pid, &status, 0) == pid;
    if (fd != -1) ::close(fd);
    if (hung) return HUNG;
    return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : CRASHED;
}

}  // namespace forked
