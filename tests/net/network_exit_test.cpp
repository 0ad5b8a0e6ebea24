// ENet's start and clean-up, seen from outside: this program puts its own
// enet_initialize and enet_deinitialize in front of the library's (a definition in
// the executable wins over the shared library's), counts the clean-ups and forwards
// to the real ones.
#include "net/network.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

bool gFailInitialize = false;
int gReportFd = -1;

template <typename Function>
Function realEnet(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int enet_initialize(void) {
    if (gFailInitialize) {
        return -1;
    }
    static auto real = realEnet<int (*)(void)>("enet_initialize");
    return real != nullptr ? real() : -1;
}

extern "C" void enet_deinitialize(void) {
    if (gReportFd >= 0) {
        const char mark = 'd';
        ssize_t written = write(gReportFd, &mark, 1);
        (void)written;
    }
    static auto real = realEnet<void (*)(void)>("enet_deinitialize");
    if (real != nullptr) {
        real();
    }
}

namespace {

// Runs body in a child process that then exits normally, and returns how many times
// ENet's clean-up ran in it, the calls at exit included; -1 when the child failed.
template <typename Body>
int deinitializeCallsInChild(Body body) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        gReportFd = fds[1];
        const int code = body() ? 0 : 3;
        // exit, not _exit: the handlers registered with atexit are what is counted.
        std::exit(code);
    }
    close(fds[1]);
    std::string marks;
    char buffer[64];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
        marks.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return static_cast<int>(marks.size());
}

TEST(NetworkExitTest, CleanUpRunsAtExitOncePerSuccessfulInit) {
    EXPECT_EQ(deinitializeCallsInChild([] {
                  quorv::Network net;
                  return net.init();
              }),
              1);
    // Two starts and one shutdown: one call now, two more at exit.
    EXPECT_EQ(deinitializeCallsInChild([] {
                  quorv::Network net;
                  if (!net.init() || !net.init()) {
                      return false;
                  }
                  net.shutdown();
                  return !net.initialised;
              }),
              3);
}

TEST(NetworkExitTest, FailedInitRegistersNothing) {
    EXPECT_EQ(deinitializeCallsInChild([] {
                  gFailInitialize = true;
                  quorv::Network net;
                  net.serverRunning = true;
                  const bool started = net.init();
                  return !started && !net.initialised && !net.serverRunning;
              }),
              0);
}

}  // namespace
