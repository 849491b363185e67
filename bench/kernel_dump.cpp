// The kernel's own dump, the floor the tool is measured against: links
// (their statistics skipped, as the tool asks), IPv4 addresses and IPv4
// routes of every table, over one rtnetlink socket into one receive buffer,
// each answer read through to its end and discarded. Prints the count of
// each kind, so that the bench can check that the whole dump was read.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// The kernel fills a dump answer as far as the largest receive it has seen,
// at most 32 KiB.
alignas(nlmsghdr) char answer[32 * 1024];

// Every request: a header, the kind's family message, and for links the
// filter that leaves statistics out (an attribute right after ifinfomsg).
struct Request {
    nlmsghdr header;
    union {
        ifinfomsg link;
        ifaddrmsg address;
        rtmsg route;
    } message;
    rtattr filter;
    __u32 filterValue;
};
static_assert(offsetof(Request, filter) == NLMSG_LENGTH(sizeof(ifinfomsg)), "the filter follows ifinfomsg");

// The messages of one kind, or -1 on an error.
long Dump(int channel, __u16 type, __u32 sequence)
{
    Request request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    if (type == RTM_GETLINK) {
        request.header.nlmsg_len = sizeof request;
        request.message.link.ifi_family = AF_UNSPEC;
        request.filter.rta_type = IFLA_EXT_MASK;
        request.filter.rta_len = RTA_LENGTH(sizeof(__u32));
        request.filterValue = RTEXT_FILTER_SKIP_STATS;
    } else if (type == RTM_GETADDR) {
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
        request.message.address.ifa_family = AF_INET;
    } else {
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.message.route.rtm_family = AF_INET;
    }
    if (send(channel, &request, request.header.nlmsg_len, 0) < 0)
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
