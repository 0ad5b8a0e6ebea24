// The UDP sockets a process holds, as the kernel lists them: what a test sees of a
// network host that nothing else makes visible while the program runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorv::test {

struct UdpSocket {
    bool ipv6 = false;
    bool anyAddress = false;  // bound on every local address (0.0.0.0 or ::)
    std::string address;      // the local address as the kernel lists it, in hexadecimal
    int port = 0;
};

// The UDP sockets open in the process, from its descriptors and its network namespace's
// tables /proc/PID/net/udp and udp6. Empty when the process cannot be looked at.
std::vector<UdpSocket> udpSocketsOf(pid_t pid);

std::string describe(const std::vector<UdpSocket>& sockets);

}  // namespace quorv::test
