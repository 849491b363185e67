/*
 * Builds a filter that tests the message type first and loads the destination length for route
 * messages alone.
 */
#include "platform/linux/kernel/ChangeFilter.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>

namespace linux_platform {

std::vector<sock_filter> ChangeFilterProgram(std::uint8_t destinationLength)
{
    // A filter returns how many bytes to keep: the largest value passes a message whole, 0
    // discards it.
    constexpr unsigned Keep = 0xFFFFFFFFu, Drop = 0;
    constexpr unsigned Type = offsetof(nlmsghdr, nlmsg_type);
    constexpr unsigned DestinationLength = NLMSG_HDRLEN + offsetof(rtmsg, rtm_dst_len);
    // Jumps count from the next instruction: RTM_NEWROUTE skips 2 and RTM_DELROUTE 1, both landing
    // on the length load.
    return {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, Type),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWROUTE), 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELROUTE), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, Keep),
        // A route: kept only when its destination is of the length heard.
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, DestinationLength),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, destinationLength, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, Keep),
        BPF_STMT(BPF_RET | BPF_K, Drop),
    };
}

}  // namespace linux_platform
