/*
 * Finds the UDP sockets a process holds by joining two kernel views: the socket inodes behind its
 * descriptors in /proc/PID/fd, and the rows of /proc/PID/net/udp and udp6 whose inode column is
 * among them. udpSocketsOf gathers the inodes first, then appends the IPv4 rows before the IPv6
 * ones; describe turns the list into one line for failure messages.
 */
#include "tests/app/udp_sockets.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace quorv::test {

namespace {

// The inodes of the sockets among the process's descriptors ("socket:[INODE]").
std::set<unsigned long> socketInodes(pid_t pid) {
    std::set<unsigned long> inodes;
    // The error_code overloads keep an unreadable folder or link from throwing: the loop ends or
    // the entry is skipped, so a vanished process gives an empty set.
    std::error_code error;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) {
            // Skips the 8 characters of "socket:["; stoul stops at the closing bracket, so
            // "socket:[12345]" gives 12345.
            inodes.insert(std::stoul(target.substr(8)));
        }
    }
    return inodes;
}

// Lines of /proc/net/udp and udp6: "sl local_address rem_address st tx_queue:rx_queue
// tr:tm->when retrnsmt uid timeout inode ...", the local address as ADDRESS:PORT in
// hexadecimal.
void readTable(const std::string& path, bool ipv6, const std::set<unsigned long>& inodes,
               std::vector<UdpSocket>& out) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // Short rows and rows whose inode the process does not hold are skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode) ||
            inodes.count(inode) == 0) {
            continue;
        }
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        UdpSocket socket;
        socket.ipv6 = ipv6;
        socket.address = local.substr(0, colon);
        socket.anyAddress = socket.address.find_first_not_of('0') == std::string::npos;
        // The port is hexadecimal: "2838" gives 10248.
        socket.port = std::stoi(local.substr(colon + 1), nullptr, 16);
        out.push_back(socket);
    }
}

}  // namespace

std::vector<UdpSocket> udpSocketsOf(pid_t pid) {
    const std::set<unsigned long> inodes = socketInodes(pid);
    std::vector<UdpSocket> sockets;
    const std::string net = "/proc/" + std::to_string(pid) + "/net/";
    readTable(net + "udp", false, inodes, sockets);
    readTable(net + "udp6", true, inodes, sockets);
    return sockets;
}

std::string describe(const std::vector<UdpSocket>& sockets) {
    std::ostringstream text;
    for (const UdpSocket& s : sockets) {
        text << "[" << (s.ipv6 ? "udp6 " : "udp ") << s.address << " port " << s.port << "] ";
    }
    return sockets.empty() ? "no UDP socket" : text.str();
}

}  // namespace quorv::test
