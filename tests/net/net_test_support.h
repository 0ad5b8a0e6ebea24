#ifndef QUORV_TESTS_NET_NET_TEST_SUPPORT_H
#define QUORV_TESTS_NET_NET_TEST_SUPPORT_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "net/network.h"

namespace quorv::nettest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Redirects file descriptor 1 into a temporary file, so that printf output of any
// thread is caught, and gives it back as text.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // What has been written so far (stdout is flushed first).
    std::string text();
    // Restores standard output and returns everything written.
    std::string finish();

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

std::vector<std::string> splitLines(const std::string& text);
int countOccurrences(const std::string& text, const std::string& what);

// A UDP port on 127.0.0.1 that was free a moment ago.
int pickFreePort();
// Starts ENet for net and makes its server host on a free port: returns the port, or
// -1 when either fails.
int startServerOnFreePort(Network& net);
// Starts ENet for net and makes its client host.
bool startClient(Network& net);
// The local port of a host's socket.
int localPort(const ENetHost* host);
// The IPv4 address 127.0.0.1 and the port, as ENet wants it.
ENetAddress loopback(int port);

// Calls pred every few milliseconds until it holds or the time is up.
bool waitFor(const std::function<bool()>& pred, milliseconds limit);
// Waits until the captured output holds what at least count times, calling pump (when
// there is one) before each look: the hosts that the test itself drives.
bool waitForOutput(StdoutCapture& capture, const std::string& what, int count = 1,
                   const std::function<void()>& pump = nullptr,
                   milliseconds limit = milliseconds(5000));

// Runs Network::service on its own thread, so that a client's blocking connect and
// disconnect in the test's thread have a server that answers. Stops on stop(), on
// destruction, or after a fixed time whatever happens.
class ServerThread {
public:
    explicit ServerThread(Network& net);
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;
    void stop();

private:
    Network& net_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A plain ENet client host with one connection, pumped without waiting by the test
// itself; it keeps count of what happened to it.
struct RawClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    int connects = 0;
    int disconnects = 0;

    RawClient();
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connect(int port);
    void pump();
    bool send(const void* data, std::size_t length, enet_uint8 channel);
};

}  // namespace quorv::nettest

#endif  // QUORV_TESTS_NET_NET_TEST_SUPPORT_H
