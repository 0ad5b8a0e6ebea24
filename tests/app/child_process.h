// A program that a test starts as a child process: its own working directory and
// environment, standard output and standard error into files, bounded waits, and a kill
// (of it and of what it started) when the test leaves it behind.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace quorv::test {

struct ChildSetup {
    std::vector<std::string> command;  // the program (found on PATH) and its arguments
    std::string workingDirectory;      // empty: the test's own
    std::map<std::string, std::string> environment;  // set in the child, over the test's own
    std::string outputFile;                          // standard output goes here; empty: /dev/null
    std::string errorFile;                           // standard error likewise
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed and reaped.
    ~ChildProcess();

    // False when the program could not be started (see error()).
    bool start(const ChildSetup& setup);

    // Waits up to the time-out for the child to end; true once it has.
    bool waitForExit(int timeoutMilliseconds);
    bool running();

    // Sends a signal to the child and to every process it started (its process group); then
    // waitForExit.
    void signal(int number);
    // SIGKILL to the child's process group, and reap the child.
    void kill();

    // While it runs: its process id.
    pid_t pid() const { return pid_; }
    // After the end: the exit code, or 128 + the signal number when a signal ended it.
    int exitCode() const { return exitCode_; }
    bool endedBySignal() const { return endedBySignal_; }
    const std::string& error() const { return error_; }

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    int exitCode_ = -1;
    bool endedBySignal_ = false;
    std::string error_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace quorv::test
