// The platform's entry point, and the layer without a display, seen from outside a process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ProbeRun {
    int exitCode;
    std::string out;
    std::string err;
};

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

ProbeRun runProbe(const std::string& arguments, const std::string& environment = "") {
    // Names of this process's own: the tests of this file may run at the same time.
    static int runs = 0;
    std::string stem = testing::TempDir() + "entry_probe." + std::to_string(getpid()) + "." +
                       std::to_string(++runs);
    std::string out = stem + ".out";
    std::string err = stem + ".err";
    std::string command =
        environment + " '" QUORV_ENTRY_PROBE "' " + arguments + " >'" + out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    ProbeRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

TEST(PlatformEntryTest, WinMainGetsTheModuleTheCommandLineAndTheShowCommand) {
    struct Case {
        std::string arguments;  // as the shell gives them
        std::string line;       // as WinMain sees them
    };
    const Case cases[] = {
        {"", ""},
        {"3", "3"},
        {"a b", "a b"},
        {"'b c' d", "\"b c\" d"},
        {"'' x", "\"\" x"},
        {"'say \"hi\"'", "\"say \\\"hi\\\"\""},
        {"'tail\\' 'dir x\\'", "tail\\ \"dir x\\\\\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProbeRun run = runProbe(c.arguments);
        EXPECT_EQ("instance=module previous=null show=10 line=[" + c.line + "]\n", run.out);
        EXPECT_EQ(std::atoi(c.line.c_str()), run.exitCode);
    }
}

TEST(PlatformEntryTest, WithoutADisplayTheLayerSaysSoOnceAndHasNoWindowsOrModes) {
    ProbeRun run = runProbe("windows", "DISPLAY=:nowhere");
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(
        "instance=module previous=null show=10 line=[windows]\n"
        "class=registered\n"
        "window=none desktop=none modes=none\n"
        "window=none desktop=none modes=none\n"
        "peek=0\n",
        run.out);
    // One line on standard error, naming the display.
    EXPECT_NE(std::string::npos, run.err.find(":nowhere")) << run.err;
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
}

}  // namespace
