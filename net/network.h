#ifndef QUORV_NET_NETWORK_H
#define QUORV_NET_NETWORK_H

#include <cstdint>

#include <enet/enet.h>

namespace quorv {

// One ENet server host that accepts connections and reports them with their packets
// on standard output, and one ENet client host that connects to a server and sends
// 5-byte packets on channel 0.
//
// A plain record: copying or destroying it releases nothing; only shutdown() destroys
// the hosts. Use it from one thread.
class Network {
public:
    bool initialised = false;    // ENet started by init() and not stopped by shutdown()
    bool serverRunning = false;  // createServer() made a server host; cleared only by init()
    ENetAddress address{};       // the address last used by createServer() or connect()
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    ENetPeer* peer = nullptr;          // the client host's connection slot, from connect()
    ENetEvent event{};                 // what the last enet_host_service call filled in
    ENetPacket* lastPacket = nullptr;  // made by the last broadcast() or send(); owned by ENet
    std::uint32_t incomingBandwidth = 7200;  // client host limits, bytes per second
    std::uint32_t outgoingBandwidth = 1800;

    // Starts ENet and registers enet_deinitialize to run at process exit, once per
    // successful call.
    bool init();
    // Destroys both hosts and stops ENet.
    void shutdown();
    // A server host on every local address at the port's low 16 bits, with 32 peer
    // slots and 2 channels whatever clientCount says.
    bool createServer(int port, int clientCount);
    // A client host with 1 peer slot, 2 channels and the bandwidth limits above.
    bool createClient();
    // Reports every pending server event on standard output, then drains the client
    // host without reporting.
    void service();
    // Connects the client host to hostName:port and waits up to 5000 ms for it.
    bool connect(const char* hostName, int port);
    // Disconnects peer, waiting 3000 ms per event, and resets it when nothing comes.
    void disconnect();
    // Sends exactly the first 5 bytes of data on channel 0 to every peer connected
    // to the client host; flags are ENet packet flags.
    void broadcast(const void* data, std::uint32_t flags);
    // Sends exactly the first 5 bytes of data to peer on channel 0.
    void send(const void* data, std::uint32_t flags);
};

}  // namespace quorv

#endif  // QUORV_NET_NETWORK_H
