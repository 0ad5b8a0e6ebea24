/*
 * Test helpers for networking. StdoutCapture points descriptor 1 at a temporary file and reads it
 * back, so the test can see output from any thread. pickFreePort and startServerOnFreePort find a
 * port for a server; waitFor and waitForOutput poll a predicate, optionally pumping hosts before
 * each check. ServerThread keeps Network::service running on its own thread, while RawClient
 * drives a bare ENet host and counts its connect and disconnect events.
 */
#include "tests/net/net_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace quorv::nettest {

StdoutCapture::StdoutCapture() {
    // Flushing before the redirect keeps text that is already buffered on the real stdout, out of
    // the capture.
    std::fflush(stdout);
    file_ = std::tmpfile();
    // saved_ holds the original descriptor 1 for finish to restore; if tmpfile or dup fails,
    // nothing is redirected.
    saved_ = dup(STDOUT_FILENO);
    if (file_ != nullptr && saved_ >= 0) {
        dup2(fileno(file_), STDOUT_FILENO);
    }
}

StdoutCapture::~StdoutCapture() {
    finish();
}

std::string StdoutCapture::text() {
    std::string out;
    if (file_ == nullptr) {
        return out;
    }
    // Output still sitting in stdio's buffer has not reached the file yet.
    std::fflush(stdout);
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // pread uses an explicit offset and leaves the shared file position alone, so writes
        // through descriptor 1 keep appending; each call rereads everything from the start.
        ssize_t got = pread(fileno(file_), buffer, sizeof buffer, offset);
        if (got <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return out;
}

std::string StdoutCapture::finish() {
    // The text is read before fclose, because closing the temporary file discards it.
    std::string out = text();
    // A second finish, including the one from the destructor, finds saved_ at -1 and file_ null
    // and returns an empty string.
    if (saved_ >= 0) {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    return out;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // For example "a\nb\n" gives {"a","b"}: a trailing newline adds no empty line, and "" gives no
    // lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

int countOccurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

int pickFreePort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose; getsockname reads back its choice. The socket is then
    // closed, so the port may be taken again.
    sa.sin_port = 0;
    socklen_t len = sizeof sa;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        port = ntohs(sa.sin_port);
    }
    close(fd);
    return port;
}

int startServerOnFreePort(Network& net) {
    if (!net.init()) {
        return -1;
    }
    // Another program may take the port between the probe and the bind: try again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int port = pickFreePort();
        if (port > 0 && net.createServer(port, 32)) {
            return port;
        }
    }
    return -1;
}

bool startClient(Network& net) {
    return net.init() && net.createClient();
}

int localPort(const ENetHost* host) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(host->socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return -1;
    }
    return ntohs(sa.sin_port);
}

ENetAddress loopback(int port) {
    ENetAddress address{};
    address.host = htonl(INADDR_LOOPBACK);
    address.port = static_cast<enet_uint16>(port);
    return address;
}

bool waitFor(const std::function<bool()>& pred, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (pred()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        // pred runs before the deadline check, so even a zero limit calls it once.
        std::this_thread::sleep_for(milliseconds(2));
    }
}

bool waitForOutput(StdoutCapture& capture, const std::string& what, int count,
                   const std::function<void()>& pump, milliseconds limit) {
    return waitFor(
        [&] {
            if (pump) {
                // Pumping first lets hosts driven by the test turn their events into output before
                // it is read.
                pump();
            }
            return countOccurrences(capture.text(), what) >= count;
        },
        limit);
}

ServerThread::ServerThread(Network& net) : net_(net) {
    thread_ = std::thread([this] {
        // Service is called in a tight loop; the 30-second deadline ends the thread even if stop
        // is never called.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!stopping_.load() && Clock::now() < deadline) {
            net_.service();
        }
    });
}

ServerThread::~ServerThread() {
    stop();
}

void ServerThread::stop() {
    stopping_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

RawClient::RawClient() {
    // A null address makes a client host: one peer, two channels, no bandwidth limits.
    host = enet_host_create(nullptr, 1, 2, 0, 0);
}

RawClient::~RawClient() {
    if (host != nullptr) {
        enet_host_destroy(host);
    }
}

bool RawClient::connect(int port) {
    if (host == nullptr) {
        return false;
    }
    ENetAddress address = loopback(port);
    peer = enet_host_connect(host, &address, 2, 0);
    return peer != nullptr;
}

void RawClient::pump() {
    if (host == nullptr) {
        return;
    }
    ENetEvent event;
    // The zero timeout never blocks, and 64 events at most bound one pump; received packets are
    // only freed.
    for (int i = 0; i < 64 && enet_host_service(host, &event, 0) > 0; ++i) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            ++connects;
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            ++disconnects;
        } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        }
    }
}

bool RawClient::send(const void* data, std::size_t length, enet_uint8 channel) {
    ENetPacket* packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
    if (packet == nullptr) {
        return false;
    }
    // When the send fails the packet is still ours to destroy; on success it belongs to ENet.
    if (enet_peer_send(peer, channel, packet) < 0) {
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}

}  // namespace quorv::nettest
