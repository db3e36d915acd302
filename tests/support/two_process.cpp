/*
 * Forks child processes that act as a second program instance on the shared database.
 * StaleInstance uses two pipes: the child runs before, writes one byte on ready, then blocks
 * reading go until the parent closes its end, and only then runs after. run_in_other_process is
 * the one-step form. Both close the kept connections before forking and report success only
 * through the child's exit status.
 */
#include "support/two_process.h"

#ifndef _WIN32
#include "tessary/core/errors.h"
#include "tessary/db/db.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace tessary::test {

namespace {

// Turns an exception into false after printing it, since the exit code is the child's only way to
// report back.
bool guarded(const std::function<bool()>& fn)
{
    try {
        return fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "other process: %s\n", describe(e).toUtf8().constData());
        return false;
    }
}

bool wait_ok(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    // Only a normal exit with status 0 counts; a signal or a failed waitpid counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

StaleInstance::StaleInstance(std::function<bool()> before, std::function<bool()> after)
{
    // Closed before forking so parent and child never hold the same open connection.
    db::close_kept_connections();
    int ready[2];
    int go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        const bool first = guarded(before);
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        char wait = 0;
        (void)!::read(go[0], &wait, 1); // returns when the parent closes its end
        // after is skipped when before failed, so the exit status is then 1.
        const bool second = first && guarded(after);
        // _exit skips atexit handlers and static destructors in the child, so stderr is flushed by
        // hand first.
        std::fflush(stderr);
        ::_exit(second ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(go[0]);
    m_ready = ready[0];
    m_go = go[1];
}

StaleInstance::~StaleInstance()
{
    // Releases and reaps the child even when a test never called resume_and_wait.
    if (!m_waited && m_pid > 0)
        resume_and_wait();
}

void StaleInstance::wait_ready()
{
    char byte = 0;
    (void)!::read(m_ready, &byte, 1);
}

bool StaleInstance::resume_and_wait()
{
    // Closing go makes the child's blocked read return end-of-file, which is its signal to run
    // after.
    if (m_go >= 0) {
        ::close(m_go);
        m_go = -1;
    }
    if (m_ready >= 0) {
        ::close(m_ready);
        m_ready = -1;
    }
    m_waited = true;
    return m_pid > 0 && wait_ok(m_pid);
}

bool run_in_other_process(const std::function<bool()>& fn)
{
    db::close_kept_connections();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool ok = guarded(fn);
        std::fflush(stderr);
        ::_exit(ok ? 0 : 1);
    }
    return pid > 0 && wait_ok(pid);
}

} // namespace tessary::test
#endif
