// A kernel made in the test, behind the same transport as the real one: its
// links, IPv4 addresses, rules and default routes change between any two
// receives as a seeded schedule says, with the real kernel's dump semantics:
// - a dump's first answer is filled as its request is sent, each next one as
//   the one before is received, as far as the largest receive the channel
//   has seen (at least a page, at most 32 KiB); a message larger than that
//   comes alone;
// - a dump resumes at a count of entries, so an entry removed ahead of it
//   skips the next one and an entry added ahead of it comes twice;
// - an answer of a link, address or nexthop dump filled after the set
//   changed since the one before is marked NLM_F_DUMP_INTR, its end too;
//   a route or rule dump is never marked;
// - a control message (NLMSG_NOOP) with NLM_F_ACK is acked at once;
// - each change is told to every watch subscribed to its group, except a
//   route whose destination is of another length than the watch's filter
//   keeps (ChangeFilterProgram); a watch's
//   queue that overflows loses messages and says ENOBUFS once;
// - a receive smaller than its datagram loses the rest;
// - anyone with the right may send a datagram to a channel's port.
// Changes come at the steps of a dump (each peek and receive of a dump
// channel). The same seed plays the same run, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/kernel/KernelSnapshot.h"
#include "platform/linux/kernel/KernelTransport.h"

namespace simulation {

struct SimLink {
    std::uint32_t index = 0;
    std::string name;
    std::string alias;
    int alternativeNames = 0;  // each of 120 bytes: 70 make a message over 8 KiB
    std::uint64_t born = 0;    // when it was made: 0 for the world's first links
    std::string driver = "";   // what the driver query tells; empty: it has none to tell (EOPNOTSUPP)
    std::string kind = "veth";  // IFLA_INFO_KIND; empty: none (a physical device's)
};

struct SimAddress {
    std::uint32_t index = 0;
    std::uint32_t local = 0;  // network byte order
    std::uint8_t prefixLength = 24;
};

struct SimRule {
    std::uint32_t priority = 0;
    std::uint32_t table = 0;
};

struct SimRoute {
    std::uint32_t table = 254;
    std::uint8_t destinationLength = 0;  // 0: a default route
    std::uint32_t destination = 0;
    std::uint32_t index = 0;
    std::uint32_t gateway = 0;
    std::uint32_t metric = 0;
    std::uint32_t nexthopId = 0;  // not 0: through this nexthop object, in place of a link and gateway
};

struct SimNexthop {
    std::uint32_t id = 0;
    std::uint32_t index = 0;
    std::uint32_t gateway = 0;
};

// The kernel's state, each list in the order the kernel dumps it: links by
// index, addresses by link and then as each link's list holds them, rules
// by priority, routes by table and then by destination, nexthops by id.
struct World {
    std::vector<SimLink> links;
    std::vector<SimAddress> addresses;
    std::vector<SimRule> rules;
    std::vector<SimRoute> routes;
    std::vector<SimNexthop> nexthops;
};

// The identities the invariants speak of: an entry whose key changed is
// another entry.
std::string KeyOf(const SimLink& link);
std::string KeyOf(const SimAddress& address);
std::string KeyOf(const SimRule& rule);
std::string KeyOf(const SimRoute& route);
std::string KeyOf(const SimNexthop& nexthop);
std::vector<std::string> KeysOf(const World& world);
std::vector<std::string> KeysOf(const linux_platform::KernelSnapshot& snapshot);

// The kernel whose rules are played, where the versions users run differ.
enum class KernelRules {
    Linux6_1,   // Debian 12
    Linux6_12,  // Debian 13, and the newest
};

// How busy a seed's schedule is, on which kernel.
struct Schedule {
    KernelRules rules = KernelRules::Linux6_12;
    int changePercent = 0;       // of the steps (each receive) that change something
    int strayPercent = 0;        // of the steps that send a stray datagram to a channel
    bool headChurn = false;      // the changes: one address added and removed at the head of link 2's list
    bool routeHeadChurn = false; // the changes: a default route at metric 1 added and removed, at the head of main's
    // The changes: a link with no address added and removed, at index
    // `linkHeadChurn` (0: none); on 6.1 at the head of that index's bucket.
    std::uint32_t linkHeadChurn = 0;
    int changeBudget = -1;       // changes in all, after which the world is quiet; -1: no end
    bool inStep = false;         // a change at every receive of a dump and none at a peek: in step with the reader
    int watchQueue = 64;         // messages a watch's queue holds
    // Datagrams of 64 KiB a neighbour sends to the process's port, as many
    // as its queue takes, at `floodPercent` of the steps; -1: without end.
    // With `floodEveryPort`, to every dump channel's; at every step, each
    // found as it opens.
    int floodDatagrams = 0;
    bool floodEveryPort = false;
    int floodPercent = 50;
    bool floodDuringDumps = false;  // only a channel whose dump runs, so that the flood stalls it
    int faultPercent = 0;        // of the opens and sends that fail
    bool noWatch = false;        // no watch channel can be had (a single descriptor to spare)
    bool noStrictChecking = false;
};

class SimulatedKernel final : public linux_platform::KernelTransport {
public:
    SimulatedKernel(World world, Schedule schedule, std::uint64_t seed);

    linux_platform::OpenedChannel OpenDump() override;
    linux_platform::OpenedChannel OpenWatch(unsigned groups, std::uint8_t routeDestinationLength) override;
    int Send(int channel, const void* request, std::size_t length) override;
    linux_platform::Datagram Peek(int channel) override;
    linux_platform::Datagram Receive(int channel, void* buffer, std::size_t capacity) override;
    linux_platform::Datagram ReceiveWaiting(int channel, void* buffer, std::size_t capacity) override;
    void Close(int channel) override;
    std::optional<std::uint64_t> NamespaceCookie() override { return namespaceCookie_; }
    linux_platform::DriverAnswer DriverOf(const std::string& interfaceName) override;

    // The namespace the calling thread is in from now on, as its cookie tells it.
    void MoveToNamespace(std::optional<std::uint64_t> cookie) { namespaceCookie_ = cookie; }
    // Adds a link now, with a driver to tell of (for tests that pick it).
    void AddLink(SimLink link);

    const World& world() const { return world_; }
    // Every entry the world held at any time since it was made.
    const std::set<std::string>& EverPresent() const { return everPresent_; }
    // The entries the world held when it was made and holds still, never changed between.
    std::set<std::string> Stable() const;
    // Every route through a nexthop object joined to that object, as "ROUTE
    // through NEXTHOP", that the world held at one moment.
    const std::set<std::string>& EverJoined() const { return everJoined_; }
    // What went wrong in the transport's use: a receive that would wait for ever.
    const std::vector<std::string>& Misuse() const { return misuse_; }
    int OpenChannels() const { return static_cast<int>(channels_.size()); }
    int Changes() const { return changes_; }
    int Strays() const { return strays_; }
    int Requests() const { return requests_; }

    // One change, as a schedule's step would make it (for tests that pick it).
    void Change();
    // From now on nothing changes, nothing strays in and nothing fails.
    void Quiet();
    int Floods() const { return floods_; }
    int WatchFailures() const { return watchFailures_; }
    bool UntoldChanges() const { return !lateNotices_.empty(); }

private:
    struct Queued {
        std::vector<char> bytes;
        std::uint32_t sender = 0;
    };
    struct Dump {
        bool running = false;
        std::uint16_t type = 0;  // RTM_GETLINK, ...
        std::uint32_t sequence = 0;
        std::uint32_t table = 0;  // route dumps: the table asked for
        std::size_t position = 0;  // the count of entries given; on 6.1's link dump, in `bucket`
        std::size_t bucket = 0;    // 6.1's link dump: the hash bucket it walks
        int answers = 0;           // the answers filled
        unsigned generation = 0;  // the part's, when the answer before was filled
        bool ended = false;       // its end has been queued
    };
    struct Channel {
        bool watch = false;
        unsigned groups = 0;
        std::uint8_t routeDestinationLength = 0;  // a watch's filter: the route changes it keeps
        std::uint32_t port = 0;
        std::size_t largestReceive = 0;
        bool strict = true;
        std::deque<Queued> queue;
        int error = 0;  // the socket's pending error (sk_err), told at its next receive
        Dump dump;
    };

    void MakeChange();
    // The changes a schedule makes (SimulatedChanges.cpp, SimulatedRouteChanges.cpp).
    void ChurnDefaultRouteAtHead();
    void ChurnLinkAtBucketHead();
    void ChurnAddressAtHead();
    void AddALink();
    void RemoveALink();
    void SetAnAlias();
    void AddAnAddress();
    void RemoveAnAddress();
    void TurnAMainDefaultRoute();
    void TurnTheRuleOfTable100();
    void ChangeNexthop10();
    void TurnARouteToAnotherPrefix();
    static std::size_t QueuedBytes(const Channel& channel);
    void Flood();
    bool Fault();
    bool PortFree(std::uint32_t port) const;
    void ContinueDump(Channel& channel);
    void MarkAddressesChanged();
    void TellOfNewAddress(const SimAddress& address);
    void RecordJoins();
    std::uint64_t Next();
    std::uint64_t Below(std::uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }
    void Step(bool receive);
    void Stray();
    void FillAnswer(Channel& channel);
    std::size_t EntryCount(const Dump& dump) const;
    std::vector<char> EntryAt(const Dump& dump, std::size_t at) const;
    const SimLink* NextLinkByBucket(const Dump& dump, std::size_t& bucket, std::size_t& at) const;
    std::vector<char> NextEntry(Dump& dump, bool take) const;
    unsigned& GenerationOf(std::uint16_t request);
    void Notify(unsigned group, std::vector<char> message);
    void Added(const std::string& key);
    void Removed(const std::string& key);

    World world_;
    Schedule schedule_;
    std::uint64_t state_;
    std::map<int, Channel> channels_;
    int nextChannel_ = 100;
    std::uint32_t nextPort_ = 7001;  // past the process's own (ProcessPort)
    unsigned addressBumps_ = 0;  // changes to the addresses their mark has yet to count
    struct LateNotice {
        int steps;                  // until it is told
        std::vector<char> message;
    };
    std::vector<LateNotice> lateNotices_;  // new addresses not told of yet (6.12)
    unsigned linkGeneration_ = 0, addressGeneration_ = 0, routeGeneration_ = 0, nexthopGeneration_ = 0;
    std::set<std::string> initial_, everPresent_, touched_, everJoined_;
    std::vector<std::string> misuse_;
    int changes_ = 0, strays_ = 0, requests_ = 0, floods_ = 0, watchFailures_ = 0;
    std::uint32_t nextIndex_ = 0;
    std::vector<std::uint32_t> freedIndexes_;
    std::uint64_t births_ = 0;
    bool nexthopDeleted_ = false;
    std::optional<std::uint64_t> namespaceCookie_ = 4096;
};

// Puts the world's routes in the order the kernel dumps them.
void PutRoutesInKernelOrder(World& world);

// A world of `links` links (index 1 the loopback), `addresses` addresses
// spread over them, the three usual rules, a default route or two, and for
// an even seed a nexthop object that a default route goes through.
World MakeWorld(int links, int addresses, std::uint64_t seed);

}  // namespace simulation
