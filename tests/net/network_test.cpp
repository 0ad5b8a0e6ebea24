#include "net/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/net/net_test_support.h"

namespace quorv {
namespace {

using namespace nettest;
using std::chrono::duration_cast;

const std::string kDisconnected = "Client information disconnected.\n";

std::string connectedLine(int port) {
    return "A new client connected from 100007f:" + std::to_string(port) + ".";
}

std::string packetLine(std::size_t length, const std::string& text, const std::string& from,
                       int channel) {
    return "A packet of length " + std::to_string(length) + "c containing " + text +
           " was received from " + from + " on channel " + std::to_string(channel) + "c.";
}

long long millisSince(Clock::time_point start) {
    return duration_cast<milliseconds>(Clock::now() - start).count();
}

// A UDP socket on 127.0.0.1 that never answers: a port where nothing listens, which
// no one else can take while the test runs.
struct SilentSocket {
    int fd = -1;
    int port = -1;
    SilentSocket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
            port = ntohs(sa.sin_port);
        }
    }
    ~SilentSocket() {
        if (fd >= 0) {
            close(fd);
        }
    }
    int pendingDatagrams() const {
        int count = 0;
        char buffer[2048];
        while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
            ++count;
        }
        return count;
    }
};

// ENet's allocations, counted through its allocator hooks: the difference tells
// whether an operation left memory behind.
std::atomic<long> gLiveBlocks{0};
void* countingMalloc(std::size_t size) {
    void* block = std::malloc(size);
    if (block != nullptr) {
        ++gLiveBlocks;
    }
    return block;
}
void countingFree(void* block) {
    if (block != nullptr) {
        --gLiveBlocks;
    }
    std::free(block);
}
void countEnetAllocations() {
    ENetCallbacks callbacks{};
    callbacks.malloc = countingMalloc;
    callbacks.free = countingFree;
    ASSERT_EQ(enet_initialize_with_callbacks(ENET_VERSION, &callbacks), 0);
}

TEST(NetworkTest, StartsEmptyAndServiceWithoutHostsPrintsNothing) {
    Network net;
    EXPECT_FALSE(net.initialised);
    EXPECT_FALSE(net.serverRunning);
    EXPECT_EQ(net.server, nullptr);
    EXPECT_EQ(net.client, nullptr);
    EXPECT_EQ(net.peer, nullptr);
    EXPECT_EQ(net.lastPacket, nullptr);
    EXPECT_EQ(net.incomingBandwidth, 7200u);
    EXPECT_EQ(net.outgoingBandwidth, 1800u);

    ASSERT_TRUE(net.init());
    EXPECT_TRUE(net.initialised);
    StdoutCapture capture;
    net.service();
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    net.send(data, 0);
    net.broadcast(data, 0);
    net.disconnect();
    EXPECT_EQ(net.lastPacket, nullptr);
    EXPECT_EQ(capture.finish(), "");
    net.shutdown();
}

TEST(NetworkTest, HostsHaveTheirFixedShape) {
    Network net;
    ASSERT_TRUE(net.init());
    int port = -1;
    for (int attempt = 0; attempt < 20 && port < 0; ++attempt) {
        int candidate = pickFreePort();
        // Only the low 16 bits of the port count.
        if (candidate > 0 && net.createServer(candidate + 0x10000, 7)) {
            port = candidate;
        }
    }
    ASSERT_GT(port, 0);
    EXPECT_TRUE(net.serverRunning);
    EXPECT_EQ(net.server->peerCount, 32u);
    EXPECT_EQ(net.server->channelLimit, 2u);
    EXPECT_EQ(net.server->incomingBandwidth, 0u);
    EXPECT_EQ(net.server->outgoingBandwidth, 0u);
    EXPECT_EQ(net.address.host, static_cast<enet_uint32>(ENET_HOST_ANY));
    EXPECT_EQ(net.address.port, port);
    EXPECT_EQ(localPort(net.server), port);

    net.incomingBandwidth = 12345;
    net.outgoingBandwidth = 678;
    ASSERT_TRUE(net.createClient());
    EXPECT_EQ(net.client->peerCount, 1u);
    EXPECT_EQ(net.client->channelLimit, 2u);
    EXPECT_EQ(net.client->incomingBandwidth, 12345u);
    EXPECT_EQ(net.client->outgoingBandwidth, 678u);
    net.shutdown();
}

TEST(NetworkTest, CreateServerOnATakenPortFails) {
    Network first;
    const int port = startServerOnFreePort(first);
    ASSERT_GT(port, 0);

    StdoutCapture capture;
    Network second;
    ASSERT_TRUE(second.init());
    EXPECT_FALSE(second.createServer(port, 32));
    EXPECT_EQ(second.server, nullptr);
    EXPECT_FALSE(second.serverRunning);

    // Making the server again on the same record gives up the old host and its port
    // first, so the same port can be taken again.
    ASSERT_TRUE(first.createServer(port, 32));
    EXPECT_TRUE(first.serverRunning);
    EXPECT_EQ(capture.finish(), "");
    first.shutdown();
    second.shutdown();
}

TEST(NetworkTest, ShutdownReleasesTheHostsAndNetworkCanStartAgain) {
    Network net;
    const int port = startServerOnFreePort(net);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(net.createClient());
    net.shutdown();
    EXPECT_FALSE(net.initialised);
    EXPECT_TRUE(net.serverRunning);
    EXPECT_EQ(net.server, nullptr);
    EXPECT_EQ(net.client, nullptr);
    EXPECT_EQ(net.peer, nullptr);

    // The port is free again, so the host's socket really went.
    ASSERT_TRUE(net.init());
    EXPECT_FALSE(net.serverRunning);
    EXPECT_TRUE(net.createServer(port, 32));
    net.shutdown();
}

// The client's whole session in order: connection, packets, disconnection.
TEST(NetworkTest, ClientSessionIsReportedInOrder) {
    Network server;
    const int port = startServerOnFreePort(server);
    ASSERT_GT(port, 0);
    Network client;
    ASSERT_TRUE(startClient(client));

    struct Case {
        const char* data;  // at least 5 bytes
        bool viaBroadcast;
        std::string text;  // what the line shows
    };
    const Case cases[] = {
        {"hello world", false, "hello"},  // exactly 5 bytes go out, no zero among them
        {"he\0lo", false, "he"},          // the text ends at the first zero byte
        {"\0abcd", true, ""},             // a zero first byte prints nothing
        {"\xc3\xa9t\xc3\xa9", true, "\xc3\xa9t\xc3\xa9"},  // bytes printed as they are
    };

    StdoutCapture capture;
    int clientPort = -1;
    {
        ServerThread thread(server);
        ASSERT_TRUE(client.connect("127.0.0.1", port));
        ASSERT_NE(client.peer, nullptr);
        EXPECT_EQ(client.peer->state, ENET_PEER_STATE_CONNECTED);
        clientPort = localPort(client.client);
        for (const Case& c : cases) {
            if (c.viaBroadcast) {
                client.broadcast(c.data, ENET_PACKET_FLAG_RELIABLE);
            } else {
                client.send(c.data, ENET_PACKET_FLAG_RELIABLE);
            }
            ASSERT_NE(client.lastPacket, nullptr);
            EXPECT_EQ(client.lastPacket->dataLength, 5u);
        }
        // Disconnecting drops what ENet has not sent yet: let the client host send
        // and see the packets arrive first.
        EXPECT_TRUE(waitForOutput(capture, "A packet of length", 4, [&] { client.service(); }));
        client.disconnect();
        EXPECT_TRUE(waitForOutput(capture, kDisconnected));
        thread.stop();
    }

    std::vector<std::string> expected{connectedLine(clientPort)};
    for (const Case& c : cases) {
        expected.push_back(packetLine(5, c.text, "Client information", 0));
    }
    expected.push_back("Client information disconnected.");
    EXPECT_EQ(splitLines(capture.finish()), expected);
    client.shutdown();
    server.shutdown();
}

TEST(NetworkTest, SecondConnectWhileTheSlotIsBusyKeepsTheFirstConnection) {
    Network server;
    const int port = startServerOnFreePort(server);
    ASSERT_GT(port, 0);
    Network client;
    ASSERT_TRUE(startClient(client));

    StdoutCapture capture;
    {
        ServerThread thread(server);
        ASSERT_TRUE(client.connect("127.0.0.1", port));
        ENetPeer* first = client.peer;
        const auto start = Clock::now();
        EXPECT_FALSE(client.connect("127.0.0.1", port));
        EXPECT_LT(millisSince(start), 2000);  // no free slot: no wait for a connection
        EXPECT_EQ(client.peer, first);
        EXPECT_EQ(first->state, ENET_PEER_STATE_CONNECTED);

        // The first connection still carries packets.
        client.send("after", ENET_PACKET_FLAG_RELIABLE);
        EXPECT_TRUE(waitForOutput(capture, "containing after was", 1, [&] { client.service(); }));
        client.disconnect();
        EXPECT_TRUE(waitForOutput(capture, kDisconnected));
        thread.stop();
    }
    const std::string out = capture.finish();
    EXPECT_EQ(countOccurrences(out, "A new client connected"), 1) << out;
    EXPECT_EQ(countOccurrences(out, kDisconnected), 1) << out;
    client.shutdown();
    server.shutdown();
}

TEST(NetworkTest, ConnectFailsAtOnceWithoutClientHostOrResolvableName) {
    Network net;
    ASSERT_TRUE(net.init());
    EXPECT_FALSE(net.connect("127.0.0.1", pickFreePort()));  // no client host yet
    ASSERT_TRUE(net.createClient());

    // A label longer than 63 characters fails inside the resolver, before any
    // query leaves the machine.
    const std::string unresolvable = std::string(64, 'x') + ".invalid";
    const auto start = Clock::now();
    EXPECT_FALSE(net.connect(unresolvable.c_str(), pickFreePort()));
    EXPECT_FALSE(net.connect(nullptr, pickFreePort()));
    EXPECT_LT(millisSince(start), 2000);
    EXPECT_EQ(net.peer, nullptr);
    EXPECT_EQ(net.client->peers[0].state, ENET_PEER_STATE_DISCONNECTED);
    net.service();
    EXPECT_EQ(net.client->totalSentPackets, 0u);
    net.shutdown();
}

// The one test of the 5000 ms connection wait and of the 3000 ms disconnection wait.
TEST(NetworkTest, ConnectToASilentPortGivesUpAndTheIdleSlotIsHandledSafely) {
    countEnetAllocations();
    SilentSocket silent;
    ASSERT_GT(silent.port, 0);
    Network net;
    ASSERT_TRUE(startClient(net));

    const auto start = Clock::now();
    EXPECT_FALSE(net.connect("127.0.0.1", silent.port));
    EXPECT_GE(millisSince(start), 4900);
    EXPECT_GE(silent.pendingDatagrams(), 1);  // the attempt did go out
    ASSERT_NE(net.peer, nullptr);             // still names the slot, which is idle now
    EXPECT_EQ(net.peer, &net.client->peers[0]);
    EXPECT_EQ(net.peer->state, ENET_PEER_STATE_DISCONNECTED);
    EXPECT_EQ(net.address.host, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(net.address.port, silent.port);

    // ENet refuses a packet for a peer that is not connected; it must not be left behind.
    const long before = gLiveBlocks.load();
    net.send("abcde", ENET_PACKET_FLAG_RELIABLE);
    net.send("abcde", 0);
    EXPECT_EQ(gLiveBlocks.load(), before);
    EXPECT_EQ(net.lastPacket, nullptr);
    // Broadcasting with no connected peer: ENet frees the packet itself.
    net.broadcast("abcde", ENET_PACKET_FLAG_RELIABLE);
    EXPECT_EQ(gLiveBlocks.load(), before);

    const auto disconnectStart = Clock::now();
    net.disconnect();
    EXPECT_GE(millisSince(disconnectStart), 2900);
    EXPECT_EQ(net.peer, &net.client->peers[0]);
    EXPECT_EQ(net.peer->state, ENET_PEER_STATE_DISCONNECTED);
    net.shutdown();
}

// Events that the owner's own code took off the server host never reach service, so
// service meets peers that carry no text.
// A peer's bytes reach the output as text, but none of them can end the line or drive
// the terminal: control bytes and DEL show as escapes, everything else as it is.
TEST(NetworkTest, PayloadControlBytesPrintAsEscapesAndTextAsItIs) {
    Network server;
    const int port = startServerOnFreePort(server);
    ASSERT_GT(port, 0);
    StdoutCapture capture;
    RawClient raw;
    ASSERT_TRUE(raw.connect(port));
    ASSERT_TRUE(waitFor(
        [&] {
            raw.pump();
            server.service();
            return raw.connects == 1;
        },
        milliseconds(5000)));

    struct Case {
        std::string payload;
        std::string shown;
    };
    const Case cases[] = {
        // Plain text, punctuation and a backslash, and bytes beyond ASCII: unchanged.
        {"Plain text, 100% {ok} ~\\ \xc3\xa9", "Plain text, 100% {ok} ~\\ \xc3\xa9"},
        // Lines of a peer's own making: a fake disconnection and a fake connection.
        {".\nClient information disconnected.\r\nA new client connected from 100007f:1.",
         ".\\x0aClient information disconnected.\\x0d\\x0aA new client connected from "
         "100007f:1."},
        // Every control byte but the zero that ends the text, and DEL.
        {"\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
         "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f",
         "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0a\\x0b\\x0c\\x0d\\x0e\\x0f\\x10"
         "\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a\\x1b\\x1c\\x1d\\x1e\\x1f\\x7f"},
        // A terminal's escape sequences (clear the screen, set the title) stay text.
        {"\x1b[2J\x1b]0;owned\x07 ok", "\\x1b[2J\\x1b]0;owned\\x07 ok"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(raw.send(c.payload.data(), c.payload.size(), 0));
    }
    const auto pumpBoth = [&] {
        raw.pump();
        server.service();
    };
    EXPECT_TRUE(waitForOutput(capture, "A packet of length", 4, pumpBoth));
    std::vector<std::string> expected{connectedLine(localPort(raw.host))};
    for (const Case& c : cases) {
        expected.push_back(packetLine(c.payload.size(), c.shown, "Client information", 0));
    }
    EXPECT_EQ(splitLines(capture.finish()), expected);
    server.shutdown();
}

TEST(NetworkTest, PeerWhoseConnectionWasNotReportedPrintsNull) {
    Network server;
    const int port = startServerOnFreePort(server);
    ASSERT_GT(port, 0);
    RawClient raw;
    ASSERT_TRUE(raw.connect(port));
    bool serverSawConnect = false;
    ASSERT_TRUE(waitFor(
        [&] {
            ENetEvent event;
            if (!serverSawConnect && enet_host_service(server.server, &event, 0) > 0) {
                serverSawConnect = event.type == ENET_EVENT_TYPE_CONNECT;
            }
            raw.pump();
            return serverSawConnect && raw.connects == 1;
        },
        milliseconds(5000)));

    const std::string empty;
    const std::string big(2000, 'x');  // more than one datagram, no zero byte
    StdoutCapture capture;
    ASSERT_TRUE(raw.send(empty.data(), 0, 0));
    ASSERT_TRUE(raw.send(big.data(), big.size(), 1));
    const auto pumpBoth = [&] {
        raw.pump();
        server.service();
    };
    EXPECT_TRUE(waitForOutput(capture, "A packet of length", 2, pumpBoth));
    enet_peer_disconnect(raw.peer, 0);
    EXPECT_TRUE(waitForOutput(capture, "disconnected.", 1, pumpBoth));
    const std::vector<std::string> expected{
        packetLine(0, "", "(null)", 0),
        packetLine(big.size(), big, "(null)", 1),
        "(null) disconnected.",
    };
    EXPECT_EQ(splitLines(capture.finish()), expected);
    server.shutdown();
}

TEST(NetworkTest, ThirtyTwoClientsAreReportedAndAThirtyThirdIsRefused) {
    Network server;
    const int port = startServerOnFreePort(server);
    ASSERT_GT(port, 0);

    StdoutCapture capture;
    std::vector<std::unique_ptr<RawClient>> clients;
    std::set<int> ports;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->connect(port));
    }
    auto connectedCount = [&] {
        return std::count_if(clients.begin(), clients.end(),
                             [](const auto& c) { return c->connects == 1; });
    };
    EXPECT_TRUE(waitFor(
        [&] {
            server.service();
            for (auto& c : clients) {
                c->pump();
            }
            return connectedCount() == 32;
        },
        milliseconds(10000)));

    // ENet does not answer a connection when every slot is taken; a short timeout
    // lets the refused client notice within the test.
    RawClient extra;
    ASSERT_TRUE(extra.connect(port));
    enet_peer_timeout(extra.peer, 1, 200, 600);
    EXPECT_TRUE(waitFor(
        [&] {
            server.service();
            for (auto& c : clients) {
                c->pump();
            }
            extra.pump();
            return extra.disconnects == 1;
        },
        milliseconds(10000)));
    EXPECT_EQ(extra.connects, 0);
    EXPECT_EQ(connectedCount(), 32);
    // A client host's socket has its port once it has sent something.
    for (const auto& c : clients) {
        ports.insert(localPort(c->host));
    }
    ASSERT_EQ(ports.size(), 32u);

    std::set<int> reported;
    for (const std::string& line : splitLines(capture.finish())) {
        int reportedPort = -1;
        char end = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "A new client connected from 100007f:%d%c",
                              &reportedPort, &end),
                  2)
            << line;
        EXPECT_EQ(end, '.');
        EXPECT_EQ(line, connectedLine(reportedPort));
        EXPECT_TRUE(reported.insert(reportedPort).second) << "reported twice: " << line;
    }
    EXPECT_EQ(reported, ports);
    EXPECT_EQ(reported.count(localPort(extra.host)), 0u);
    server.shutdown();
}

TEST(NetworkTest, RandomDatagramsLeaveTheServerServingTheNextClient) {
    Network server;
    const int port = startServerOnFreePort(server);
    ASSERT_GT(port, 0);

    StdoutCapture capture;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));

    std::mt19937 rng(20240517);
    std::vector<unsigned char> datagram;
    int garbageConnects = 0;
    for (int i = 0; i < 3000; ++i) {
        datagram.resize(rng() % 1401);
        for (unsigned char& b : datagram) {
            b = static_cast<unsigned char>(rng());
        }
        // Most of them look like ENet traffic for the anonymous peer id or for a
        // slot, so that the command parser sees them and not just the header check.
        if (datagram.size() >= 8 && i % 4 != 0) {
            const unsigned peerId = i % 2 ? 0x0FFFu : rng() % 32;
            const unsigned flags = (rng() & 1u) << 15;  // sent time present or not
            const unsigned word = peerId | flags;
            datagram[0] = static_cast<unsigned char>(word >> 8);
            datagram[1] = static_cast<unsigned char>(word);
            const std::size_t commandAt = flags ? 4 : 2;
            unsigned command = 1 + rng() % 12;
            // Every garbage connection that ENet accepts holds a slot for a while:
            // allow only a few, so that slots stay free for the real client.
            if (command == ENET_PROTOCOL_COMMAND_CONNECT && ++garbageConnects > 4) {
                command = ENET_PROTOCOL_COMMAND_PING;
            }
            datagram[commandAt] = static_cast<unsigned char>(command | (rng() & 0x80u));
        }
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
        if (i % 50 == 49) {
            server.service();
        }
    }
    close(fd);
    server.service();

    RawClient raw;
    ASSERT_TRUE(raw.connect(port));
    bool sent = false;
    EXPECT_TRUE(waitForOutput(
        capture, "containing probe", 1,
        [&] {
            server.service();
            raw.pump();
            if (raw.connects == 1 && !sent) {
                sent = raw.send("probe", 5, 0);
            }
        },
        milliseconds(10000)));
    const std::vector<std::string> expected{
        connectedLine(localPort(raw.host)),
        packetLine(5, "probe", "Client information", 0),
    };
    EXPECT_EQ(splitLines(capture.finish()), expected);
    server.shutdown();
}

}  // namespace
}  // namespace quorv
