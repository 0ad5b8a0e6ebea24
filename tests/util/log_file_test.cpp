#include "util/log_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

namespace quorv {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorv-log-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        logPath = (dir / "DebugLog.txt").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void put(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    fs::path dir;
    std::string logPath;
};

TEST_F(LogFileTest, WritesAndLineBreaksGiveTheFileFormatBytes) {
    LogFile log;
    ASSERT_TRUE(log.create(logPath));
    EXPECT_TRUE(log.enabled);
    EXPECT_EQ(log.path, logPath);
    EXPECT_EQ(bytes(logPath), "");
    log.write("ab");
    log.newLine();
    log.write("c");
    EXPECT_EQ(bytes(logPath), "ab\r\n\rc");

    // Line feeds inside a text become CR LF; zero bytes and CRs pass unchanged.
    ASSERT_TRUE(log.create(logPath));
    log.write(std::string("x\ny\0z\r\n\n", 8));
    EXPECT_EQ(bytes(logPath), std::string("x\r\ny\0z\r\r\n\r\n", 11));
}

TEST_F(LogFileTest, TestProgramLinesReadBackExactly) {
    LogFile log;
    log.create(logPath);
    log.write("This is a test");
    log.newLine();
    log.write("So is this ");
    log.write(":)");
    log.newLine();
    log.write("::Initialising graphics window....");
    log.write("Complete");
    log.newLine();
    log.write("Woohoo");
    EXPECT_EQ(bytes(logPath),
              "This is a test\r\n\r"
              "So is this :)\r\n\r"
              "::Initialising graphics window....Complete\r\n\r"
              "Woohoo");
}

TEST_F(LogFileTest, CreateEmptiesAndOpenAppends) {
    put(logPath, "old");
    LogFile log;
    ASSERT_TRUE(log.open(logPath));
    EXPECT_TRUE(log.enabled);
    EXPECT_EQ(log.path, logPath);
    log.write("+new");
    EXPECT_EQ(bytes(logPath), "old+new");

    ASSERT_TRUE(log.create(logPath));
    EXPECT_EQ(bytes(logPath), "");

    // An empty write still opens for appending, so it recreates a removed file.
    fs::remove(logPath);
    log.write("");
    EXPECT_TRUE(fs::exists(logPath));
    EXPECT_EQ(bytes(logPath), "");
    fs::remove(logPath);
    log.newLine();
    EXPECT_EQ(bytes(logPath), "\r\n\r");
}

TEST_F(LogFileTest, NeverCreatedOrFailedLogWritesNothing) {
    LogFile fresh;
    EXPECT_FALSE(fresh.enabled);
    EXPECT_EQ(fresh.path, "");
    fresh.write("lost");
    fresh.newLine();
    EXPECT_TRUE(fs::is_empty(dir));

    // A missing directory: create fails and a new log stays disabled.
    LogFile missingDir;
    EXPECT_FALSE(missingDir.create((dir / "no-such-dir" / "log.txt").string()));
    EXPECT_FALSE(missingDir.enabled);
    EXPECT_EQ(missingDir.path, "");

    // A failed create leaves an enabled log on its earlier path.
    LogFile log;
    ASSERT_TRUE(log.create(logPath));
    EXPECT_FALSE(log.create((dir / "no-such-dir" / "log.txt").string()));
    EXPECT_TRUE(log.enabled);
    EXPECT_EQ(log.path, logPath);

    // A failed open disables the log and forgets the path.
    const std::string missing = (dir / "missing.txt").string();
    EXPECT_FALSE(log.open(missing));
    EXPECT_FALSE(log.enabled);
    EXPECT_EQ(log.path, "");
    log.write("lost");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(bytes(logPath), "");

    // A directory is no readable file; an empty file is.
    LogFile other;
    EXPECT_FALSE(other.open(dir.string()));
    EXPECT_FALSE(other.enabled);
    EXPECT_TRUE(other.open(logPath));
    EXPECT_FALSE(other.create(dir.string()));
    EXPECT_EQ(other.path, logPath);
}

TEST_F(LogFileTest, DisableStopsWritingAndKeepsThePath) {
    LogFile log;
    ASSERT_TRUE(log.create(logPath));
    log.write("kept");
    log.disable();
    EXPECT_FALSE(log.enabled);
    EXPECT_EQ(log.path, logPath);
    log.write("lost");
    log.newLine();
    EXPECT_EQ(bytes(logPath), "kept");

    // With the file gone, a disabled log does not recreate it.
    fs::remove(logPath);
    log.write("lost");
    log.newLine();
    EXPECT_FALSE(fs::exists(logPath));

    ASSERT_TRUE(log.create(logPath));
    log.write("again");
    EXPECT_EQ(bytes(logPath), "again");
}

TEST_F(LogFileTest, UnwritableFileLosesTextButStaysEnabled) {
    LogFile log;
    ASSERT_TRUE(log.create(logPath));
    // Put a directory where the file was: appending cannot open it.
    fs::remove(logPath);
    fs::create_directory(logPath);
    log.write("lost");
    log.newLine();
    EXPECT_TRUE(log.enabled);
    fs::remove(logPath);
    log.write("back");
    EXPECT_EQ(bytes(logPath), "back");
}

TEST_F(LogFileTest, OpenTakesFilesAndDevicesButNoFolder) {
    put(logPath, "old");
    const std::string empty = (dir / "empty.txt").string();
    put(empty, "");
    // FIFOs have tests of their own below, which watch for an open that blocks.
    struct Case {
        std::string path;
        bool opens;
    };
    const Case cases[] = {
        {logPath, true},
        {empty, true},
        {"/dev/null", true},
        {dir.string(), false},
        {(dir / "missing").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogFile log;
        EXPECT_EQ(log.open(c.path), c.opens);
        EXPECT_EQ(log.enabled, c.opens);
        EXPECT_EQ(log.path, c.opens ? c.path : "");
    }
    EXPECT_EQ(bytes(logPath), "old");
}

// Runs LogFile::open on another thread and gives its result, or fails the test when it
// has not returned within a few seconds. `release` then ends the wait of a blocked open.
bool openPromptly(LogFile& log, const std::string& path, void (*release)(const std::string&)) {
    std::promise<bool> opened;
    std::future<bool> result = opened.get_future();
    std::thread opener([&] { opened.set_value(log.open(path)); });
    if (result.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        ADD_FAILURE() << "open did not return within 3 s";
        release(path);
    }
    opener.join();
    return result.get();
}

// A FIFO nobody writes: an open that read from it would wait for a writer forever.
TEST_F(LogFileTest, OpenOnAFifoThatNobodyWritesReturnsAtOnce) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    LogFile log;
    EXPECT_TRUE(openPromptly(log, fifo, [](const std::string& path) {
        // A writer that comes and goes gives the waiting reader the end of the stream.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }));
    EXPECT_EQ(log.path, fifo);
}

// A writer waits on the FIFO; open neither lets it through nor takes what it writes.
TEST_F(LogFileTest, OpenOnAFifoLeavesWhatItsWriterWritesToItsReader) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string message = "written to the FIFO\n";
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Waits here for a reader.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const bool wrote = fd >= 0 && ::write(fd, message.data(), message.size()) ==
                                          static_cast<ssize_t>(message.size());
        _exit(wrote ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it reach its open
    LogFile log;
    EXPECT_TRUE(openPromptly(log, fifo, [](const std::string&) {}));

    // The reader comes first, without waiting for a writer: then the writer gets through
    // (or has long gone, had open let it through) and all it wrote waits in the FIFO.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string read;
    char chunk[256];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) read.append(chunk, n);
    ::close(fd);
    EXPECT_EQ(read, message);
}

}  // namespace
}  // namespace quorv
