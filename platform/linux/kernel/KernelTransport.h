// Everything the adapter query says to the kernel and hears from it, through
// one narrow door: for the dump session and the change watch, open a
// channel, send a request, receive one datagram with its sender, close; for
// the kept snapshot, the calling thread's network namespace; for the
// descriptions, a device's driver. The sockets are one implementation
// (KernelSockets); a test plays a kernel of its own behind the same door,
// so that every schedule of changes a query can meet can be played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace linux_platform {

// A channel opened, or why not: `what` names the call that failed and
// `error` its errno.
struct OpenedChannel {
    int channel = -1;
    std::uint32_t port = 0;  // the port the kernel bound it to
    bool strict = false;     // the kernel dumps only what a request asks for (Linux 4.20)
    const char* what = nullptr;
    int error = 0;
};

// One datagram, or why none came.
struct Datagram {
    // The size the datagram had: more than the capacity where it was cut
    // (the rest is lost). 0 with `error` set where none came; EAGAIN where a
    // watch has nothing waiting.
    std::size_t size = 0;
    std::uint32_t sender = 0;  // the sender's port: 0 is the kernel's
    int error = 0;
};

// A device's driver, or the errno of the call that failed: the socket's, or
// the query's.
struct DriverAnswer {
    std::string driver;
    int socketError = 0;
    int queryError = 0;
};

class KernelTransport {
public:
    virtual ~KernelTransport() = default;

    // A channel for dumps, bound, strict checking asked for.
    virtual OpenedChannel OpenDump() = 0;
    // A channel that hears the kernel's notifications of `groups` (a mask of
    // 1 << (RTNLGRP_* - 1)) whose changes can alter a snapshot, of the
    // route changes only those of routes whose destination is
    // `routeDestinationLength` long (ChangeFilter.h); its receives never wait.
    virtual OpenedChannel OpenWatch(unsigned groups, std::uint8_t routeDestinationLength) = 0;
    // 0, or the errno of the send.
    virtual int Send(int channel, const void* request, std::size_t length) = 0;
    // The size and sender of the datagram waiting, left in place; a dump
    // channel waits for one.
    virtual Datagram Peek(int channel) = 0;
    // The datagram waiting, into `capacity` bytes at `buffer`.
    virtual Datagram Receive(int channel, void* buffer, std::size_t capacity) = 0;
    // As Receive, but never waits: EAGAIN where nothing is waiting.
    virtual Datagram ReceiveWaiting(int channel, void* buffer, std::size_t capacity) = 0;
    virtual void Close(int channel) = 0;

    // The kernel's cookie of the calling thread's network namespace, which
    // no other namespace ever takes (Linux 5.14); nothing where it cannot
    // be told (an older kernel, an emulator, no descriptor to spare).
    virtual std::optional<std::uint64_t> NamespaceCookie() = 0;
    // The driver behind the device of that name (ethtool's driver query).
    virtual DriverAnswer DriverOf(const std::string& interfaceName) = 0;
};

// The kernel's own: netlink sockets.
KernelTransport& KernelSockets();

}  // namespace linux_platform
