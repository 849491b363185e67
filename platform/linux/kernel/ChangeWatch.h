// Tells whether the kernel's links, IPv4 addresses, IPv4 rules, IPv4 default
// routes or nexthops may have changed since the watch was started, through a
// netlink socket subscribed to their change groups, whose filter drops the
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

    // True only when the kernel reported no change since Start: no message
    // is waiting, none was lost to an overflow, and nothing failed.
    bool Quiet();

    // Stops watching: the socket is closed, and nothing more is queued for it.
    void Close();

private:
    mnl_socket* socket_ = nullptr;
};

}  // namespace linux_platform
