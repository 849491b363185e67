// Tells which of the kernel's links, IPv4 addresses, IPv4 rules and default
// routes, and nexthops may have changed since the watch was started, through
// a netlink socket subscribed to their change groups, whose filter drops the
// changes to other routes.
#pragma once

struct mnl_socket;

namespace linux_platform {

class ChangeWatch {
public:
    ChangeWatch() = default;
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;
    ~ChangeWatch();

    // Starts watching from now, before a snapshot is taken; false when the
    // socket cannot be had (then nothing is ever reported quiet).
    bool Start();

    // The parts of a snapshot (SnapshotPart) the kernel reported a change of
    // since Start or the last call, each message read: none where it is
    // quiet; every part where a message was lost to an overflow, something
    // failed, or there is no watch.
    unsigned Heard();

    // Stops watching: the socket is closed, and nothing more is queued for it.
    void Close();

private:
    mnl_socket* socket_ = nullptr;
};

}  // namespace linux_platform
