// Tells which of the kernel's links, IPv4 addresses, IPv4 rules and default
// routes, and nexthops may have changed since the watch was started, through
// a channel subscribed to their change groups, whose filter drops the
// changes to other routes.
#pragma once

#include <cstdint>

#include "platform/linux/kernel/KernelSnapshot.h"
#include "platform/linux/kernel/KernelTransport.h"

namespace linux_platform {

class ChangeWatch {
public:
    // Of the route changes, it hears those of routes whose destination is
    // `routeDestinationLength` long.
    ChangeWatch(KernelTransport& transport, std::uint8_t routeDestinationLength)
        : transport_(transport), routeDestinationLength_(routeDestinationLength)
    {
    }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;
    ~ChangeWatch() { Close(); }

    // Starts watching from now, before a snapshot is taken; false when the
    // channel cannot be had (then nothing is ever reported quiet).
    bool Start();

    // The parts of a snapshot (SnapshotPart) the kernel reported a change of
    // since Start or the last call, each message read: none where it is
    // quiet; every part where a message was lost to an overflow, something
    // failed, or there is no watch. Only the kernel's messages count.
    PartSet Heard();

    // Stops watching: the channel is closed, and nothing more is queued for it.
    void Close();

private:
    KernelTransport& transport_;
    std::uint8_t routeDestinationLength_;
    int channel_ = -1;
};

}  // namespace linux_platform
