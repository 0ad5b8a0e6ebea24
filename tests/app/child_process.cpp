/*
 * Starts a test's program with posix_spawnp in a process group of its own, with standard input
 * from /dev/null and its output redirected to files. It then tracks the child by pid_ until reap
 * collects it. reap is the only place that waits: it records how the child ended and sets pid_ to
 * -1, after which signal and kill do nothing and start may run again. running and waitForExit poll
 * reap without blocking, while kill and the destructor block on it after SIGKILL.
 */
#include "tests/app/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quorv::test {

ChildProcess::~ChildProcess() {
    kill();
}

bool ChildProcess::start(const ChildSetup& setup) {
    if (pid_ > 0 || setup.command.empty()) {
        error_ = pid_ > 0 ? "already running" : "no command";
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& word : setup.command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    // The test's environment with the setup's entries put over it.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // The name is the text before the first '='. An entry named in setup.environment is
        // dropped here, so each name appears once in the child's environment.
        std::string name = text.substr(0, text.find('='));
        if (setup.environment.count(name) == 0) entries.push_back(text);
    }
    for (const auto& [name, value] : setup.environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers point into the strings of entries, which is not resized after this, so they
    // stay valid until the spawn.
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string nowhere = "/dev/null";
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, nowhere.c_str(), O_RDONLY, 0);
    const std::string& out = setup.outputFile.empty() ? nowhere : setup.outputFile;
    const std::string& err = setup.errorFile.empty() ? nowhere : setup.errorFile;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!setup.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, setup.workingDirectory.c_str());
    }
    // A process group of its own, so that signals reach whatever the child started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid the group id, so -pid_ in signal and kill reaches the
    // whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        error_ = std::string("cannot start ") + argv[0] + ": " + std::strerror(result);
        return false;
    }
    pid_ = pid;
    // Clears the last run's results, so one ChildProcess can start a new child after the old one
    // was reaped.
    exitCode_ = -1;
    endedBySignal_ = false;
    return true;
}

bool ChildProcess::reap(bool block) {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child is still running.
    if (done == 0) return false;
    // On another failure done is -1: the exit code stays -1, but pid_ is still cleared. A child
    // killed by SIGKILL (9) gets exit code 137.
    if (done == pid_) {
        if (WIFSIGNALED(status)) {
            endedBySignal_ = true;
            exitCode_ = 128 + WTERMSIG(status);
        } else {
            exitCode_ = WEXITSTATUS(status);
        }
    }
    pid_ = -1;
    return true;
}

bool ChildProcess::waitForExit(int timeoutMilliseconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!reap(false)) {
        // The deadline is checked only after a poll, so a time-out of 0 still polls once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ChildProcess::running() {
    return !reap(false);
}

void ChildProcess::signal(int number) {
    if (pid_ > 0) ::kill(-pid_, number);
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    reap(true);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace quorv::test
