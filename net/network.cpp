#include "net/network.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorv {

namespace {

constexpr std::size_t kServerPeers = 32;
constexpr std::size_t kChannels = 2;
constexpr enet_uint32 kServiceWaitMs = 1;
constexpr enet_uint32 kConnectWaitMs = 5000;
constexpr enet_uint32 kDisconnectWaitMs = 3000;
constexpr std::size_t kPayloadLength = 5;
constexpr enet_uint8 kDataChannel = 0;

// Every reported peer points at this one static text; nothing ever frees it.
const char kClientInformation[] = "Client information";

const char* peerText(const ENetPeer* peer) {
    // glibc would print a null %s as "(null)" too, but that is undefined behaviour.
    return peer->data != nullptr ? static_cast<const char*>(peer->data) : "(null)";
}

// ENet keeps the address in network byte order; the line shows those four bytes read
// as one little-endian number (127.0.0.1 is 100007f) on any machine.
unsigned long littleEndianHost(const ENetAddress& address) {
    unsigned char bytes[4];
    std::memcpy(bytes, &address.host, sizeof bytes);
    return static_cast<unsigned long>(bytes[0]) | static_cast<unsigned long>(bytes[1]) << 8 |
           static_cast<unsigned long>(bytes[2]) << 16 | static_cast<unsigned long>(bytes[3]) << 24;
}

// Prints a peer's bytes so that none of them can end the line or reach the terminal as
// a control: each byte below 0x20 and DEL (0x7F) shows as an escape like \x0a, every
// other byte as it is. A peer could otherwise print lines of its own making or send
// escape sequences to whoever watches the output.
void printPeerText(const enet_uint8* text, std::size_t length) {
    std::size_t run = 0;  // start of the bytes not yet printed, all printable
    for (std::size_t at = 0; at < length; ++at) {
        if (text[at] >= 0x20 && text[at] != 0x7F) {
            continue;
        }
        if (at > run) {
            std::fwrite(text + run, 1, at - run, stdout);
        }
        std::printf("\\x%02x", static_cast<unsigned>(text[at]));
        run = at + 1;
    }
    if (length > run) {
        std::fwrite(text + run, 1, length - run, stdout);
    }
}

void reportPacket(const ENetEvent& event) {
    const ENetPacket* packet = event.packet;
    // The payload is not zero-terminated: the text ends at its first zero byte or at
    // its last byte, and nothing is read past dataLength.
    std::size_t textLength = 0;
    if (packet->dataLength > 0 && packet->data != nullptr) {
        const void* zero = std::memchr(packet->data, 0, packet->dataLength);
        textLength =
            zero != nullptr
                ? static_cast<std::size_t>(static_cast<const enet_uint8*>(zero) - packet->data)
                : packet->dataLength;
    }
    std::printf("A packet of length %zuc containing ", packet->dataLength);
    printPeerText(packet->data, textLength);
    std::printf(" was received from %s on channel %uc.\n", peerText(event.peer),
                static_cast<unsigned>(event.channelID));
}

}  // namespace

bool Network::init() {
    initialised = false;
    serverRunning = false;
    if (enet_initialize() != 0) {
        return false;
    }
    initialised = true;
    std::atexit(enet_deinitialize);
    return true;
}

void Network::shutdown() {
    if (server != nullptr) {
        enet_host_destroy(server);
    }
    if (client != nullptr) {
        enet_host_destroy(client);
    }
    enet_deinitialize();
    initialised = false;
    server = nullptr;
    client = nullptr;
    peer = nullptr;
}

bool Network::createServer(int port, int /*clientCount*/) {
    // A second server host would otherwise keep its socket and port until exit with
    // no handle left to destroy it.
    if (server != nullptr) {
        enet_host_destroy(server);
        server = nullptr;
    }
    address.host = ENET_HOST_ANY;
    address.port = static_cast<enet_uint16>(port);
    server = enet_host_create(&address, kServerPeers, kChannels, 0, 0);
    if (server == nullptr) {
        return false;
    }
    serverRunning = true;
    return true;
}

bool Network::createClient() {
    if (client != nullptr) {
        enet_host_destroy(client);
        client = nullptr;
        peer = nullptr;  // a slot of the host just destroyed
    }
    client = enet_host_create(nullptr, 1, kChannels, incomingBandwidth, outgoingBandwidth);
    return client != nullptr;
}

void Network::service() {
    if (serverRunning && server != nullptr) {
        while (enet_host_service(server, &event, kServiceWaitMs) > 0) {
            switch (event.type) {
                case ENET_EVENT_TYPE_CONNECT:
                    std::printf("A new client connected from %lx:%u.\n",
                                littleEndianHost(event.peer->address),
                                static_cast<unsigned>(event.peer->address.port));
                    event.peer->data = const_cast<char*>(kClientInformation);
                    break;
                case ENET_EVENT_TYPE_RECEIVE:
                    reportPacket(event);
                    enet_packet_destroy(event.packet);
                    break;
                case ENET_EVENT_TYPE_DISCONNECT:
                    std::printf("%s disconnected.\n", peerText(event.peer));
                    event.peer->data = nullptr;
                    break;
                default:
                    break;
            }
        }
    }
    if (client != nullptr) {
        while (enet_host_service(client, &event, kServiceWaitMs) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
            }
        }
    }
}

bool Network::connect(const char* hostName, int port) {
    if (client == nullptr || hostName == nullptr) {
        return false;
    }
    if (enet_address_set_host(&address, hostName) < 0) {
        return false;
    }
    address.port = static_cast<enet_uint16>(port);
    // With the one slot busy, peer keeps naming the connection that is still up, so
    // that send() and disconnect() can still reach it.
    ENetPeer* slot = enet_host_connect(client, &address, kChannels, 0);
    if (slot == nullptr) {
        return false;
    }
    peer = slot;
    if (enet_host_service(client, &event, kConnectWaitMs) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            return true;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        }
    }
    enet_peer_reset(peer);
    return false;
}

void Network::disconnect() {
    if (client == nullptr || peer == nullptr) {
        return;
    }
    enet_peer_disconnect(peer, 0);
    for (;;) {
        if (enet_host_service(client, &event, kDisconnectWaitMs) <= 0) {
            enet_peer_reset(peer);
            return;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            return;
        }
    }
}

void Network::broadcast(const void* data, std::uint32_t flags) {
    // Without data ENet would send 5 bytes of uninitialised heap.
    if (client == nullptr || data == nullptr) {
        return;
    }
    lastPacket = enet_packet_create(data, kPayloadLength, flags);
    if (lastPacket == nullptr) {
        return;
    }
    enet_host_broadcast(client, kDataChannel, lastPacket);
}

void Network::send(const void* data, std::uint32_t flags) {
    if (peer == nullptr || data == nullptr) {
        return;
    }
    lastPacket = enet_packet_create(data, kPayloadLength, flags);
    if (lastPacket == nullptr) {
        return;
    }
    // ENet leaves a packet it refuses (a peer not connected) to its creator.
    if (enet_peer_send(peer, kDataChannel, lastPacket) < 0 && lastPacket->referenceCount == 0) {
        enet_packet_destroy(lastPacket);
        lastPacket = nullptr;
    }
}

}  // namespace quorv
