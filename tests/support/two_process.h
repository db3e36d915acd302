#pragma once

#include <functional>

#ifndef _WIN32
#include <sys/types.h>

namespace tessary::test {

/// Another instance of the program as a forked process, for tests of two PCs sharing one
/// database. It runs `before` at once (reading what its screen would show), then waits until
/// resume() before it runs `after` (acting on that stale copy). Its exit status is 0 only when
/// both returned true; a throw counts as false and is printed. The parent's kept database
/// connection is closed before forking, so no connection is shared across processes.
class StaleInstance
{
public:
    StaleInstance(std::function<bool()> before, std::function<bool()> after);
    ~StaleInstance();
    StaleInstance(const StaleInstance&) = delete;
    StaleInstance& operator=(const StaleInstance&) = delete;

    /// Blocks until `before` has run.
    void wait_ready();
    /// Lets `after` run and waits for the process; true when it exited with status 0.
    bool resume_and_wait();

private:
    pid_t m_pid = -1;
    int m_ready = -1; // read end: the child writes a byte after `before`
    int m_go = -1;    // write end: closing it lets the child go on
    bool m_waited = false;
};

/// Runs fn in a forked process and waits for it; true when it returned true.
bool run_in_other_process(const std::function<bool()>& fn);

} // namespace tessary::test
#endif
