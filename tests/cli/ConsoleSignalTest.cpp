// The stop signals of vandrel-flash, in a child process of their own: the first one of
// either kind calls the handler, the next one of either kind ends the program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "Console.h"

namespace {

volatile std::sig_atomic_t handled = 0;

void CountSignal(int) {
    handled = handled + 1;
}

// Exit status 10 + the number of handler calls when the child survives both signals;
// otherwise the signal that ended it shows in the wait status.
int RunChild(int first, int second) {
    const pid_t child = fork();
    if (child == 0) {
        InstallInterruptHandler(CountSignal);
        raise(first);
        raise(second);
        _exit(10 + handled);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(ConsoleSignals, SecondStopSignalOfEitherKindEndsTheProgram) {
    const struct {
        int first;
        int second;
    } cases[] = {
        {SIGINT, SIGINT},
        {SIGTERM, SIGINT},
        {SIGINT, SIGTERM},
        {SIGTERM, SIGTERM},
    };
    for (const auto& c : cases) {
        const int status = RunChild(c.first, c.second);
        // 13, not the signal's own status: a shell would show 130 for a Ctrl-C, which
        // promises an unchanged instrument.
        ASSERT_TRUE(WIFEXITED(status)) << c.first << " then " << c.second;
        EXPECT_EQ(WEXITSTATUS(status), 13) << c.first << " then " << c.second;
    }
}

// A closed pipe does not end the program: the write fails with EPIPE instead.
TEST(ConsoleSignals, ClosedPipeIsIgnored) {
    const pid_t child = fork();
    if (child == 0) {
        InstallInterruptHandler(CountSignal);
        raise(SIGPIPE);
        _exit(handled == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
