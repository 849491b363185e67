// The kernel's own dump, the floor the tool is measured against: links
// (their statistics skipped, as the tool asks), IPv4 addresses and IPv4
// routes, as a plain program asks for them (every table), over one
// rtnetlink socket into one receive buffer, each answer read through to its
// end and discarded. Prints the count of each kind, so that the bench can
// check that the whole dump was read.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// The kernel fills a dump answer as far as the largest receive it has seen,
// at most 32 KiB.
alignas(nlmsghdr) char answer[32 * 1024];

// Sends a dump request: a header, the kind's family message, and one u32
// attribute after it where `attribute` is not 0 (for links the filter that
// leaves statistics out).
bool Request(int channel, __u16 type, __u32 sequence, const void* family, std::size_t familySize,
             unsigned short attribute, __u32 value)
{
    alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(ifinfomsg)) + RTA_SPACE(sizeof(__u32))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = NLMSG_LENGTH(familySize);
    header->nlmsg_type = type;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = sequence;
    std::memcpy(NLMSG_DATA(header), family, familySize);
    if (attribute != 0) {
        auto* added = reinterpret_cast<rtattr*>(request + NLMSG_ALIGN(header->nlmsg_len));
        added->rta_type = attribute;
        added->rta_len = RTA_LENGTH(sizeof value);
        std::memcpy(RTA_DATA(added), &value, sizeof value);
        header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_SPACE(sizeof value);
    }
    return send(channel, request, header->nlmsg_len, 0) >= 0;
}

// The messages of one kind, or -1 on an error.
long Dump(int channel, __u16 type, __u32 sequence)
{
    bool sent = false;
    if (type == RTM_GETLINK) {
        ifinfomsg link{};
        link.ifi_family = AF_UNSPEC;
        sent = Request(channel, type, sequence, &link, sizeof link, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
    } else if (type == RTM_GETADDR) {
        ifaddrmsg address{};
        address.ifa_family = AF_INET;
        sent = Request(channel, type, sequence, &address, sizeof address, 0, 0);
    } else {
        rtmsg route{};
        route.rtm_family = AF_INET;
        sent = Request(channel, type, sequence, &route, sizeof route, 0, 0);
    }
    if (!sent)
        return -1;
    long messages = 0;
    for (;;) {
        ssize_t size = recv(channel, answer, sizeof answer, 0);
        if (size < 0)
            return -1;
        int left = static_cast<int>(size);
        for (auto* message = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE)
                return messages;
            if (message->nlmsg_type == NLMSG_ERROR)
                return -1;
            ++messages;
        }
    }
}

}  // namespace

int main()
{
    int channel = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (channel < 0) {
        std::perror("kernel_dump: socket");
        return 1;
    }
    long links = Dump(channel, RTM_GETLINK, 1);
    long addresses = Dump(channel, RTM_GETADDR, 2);
    long routes = Dump(channel, RTM_GETROUTE, 3);
    if (links < 0 || addresses < 0 || routes < 0) {
        std::perror("kernel_dump: dump");
        return 1;
    }
    std::printf("links %ld addresses %ld routes %ld\n", links, addresses, routes);
    return 0;
}
