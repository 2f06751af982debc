// Blocks the signals the host blocks in every thread before GoogleTest or any test
// starts a thread, so that children are reaped through a signal descriptor only.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

int main(int argc, char** argv) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0) {
        std::fputs("test main: cannot block SIGCHLD, SIGTERM and SIGINT\n", stderr);
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
