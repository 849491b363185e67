// A sizing query and the listing after it read one snapshot; every other
// query reads the kernel afresh, so a change between two queries shows in
// the second, reported or not, and so does a move to another network
// namespace. Against the real kernel, in network namespaces of the test's
// own. This program holds these tests alone: the snapshot it keeps belongs
// to the process.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/platform/linux/kernel/OwnNetworkNamespace.h"

namespace {

using fixtures::InOwnNetworkNamespace;
using fixtures::Ip;

ULONG SizeNeeded()
{
    ULONG size = 0;
    return GetAdaptersInfo(nullptr, &size) == ERROR_BUFFER_OVERFLOW ? size : 0;
}

// The first address and gateway of t0, as "ADDRESS via GATEWAY".
std::string FirstAdapter()
{
    ULONG size = SizeNeeded();
    auto buffer = std::make_unique<unsigned char[]>(size);
    auto* records = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get());
    if (GetAdaptersInfo(records, &size) != ERROR_SUCCESS)
        return "(query failed)";
    for (const IP_ADAPTER_INFO* record = records; record != nullptr; record = record->Next)
        if (std::string(record->AdapterName) == "t0")
            return std::string(record->IpAddressList.IpAddress.String) + " via " + record->GatewayList.IpAddress.String;
    return "(no t0)";
}

// Lists the adapters into a buffer of `size` bytes; the descriptions, by name.
std::string Descriptions(ULONG size, DWORD& result)
{
    auto buffer = std::make_unique<unsigned char[]>(size ? size : 1);
    auto* records = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get());
    result = GetAdaptersInfo(records, &size);
    std::string text;
    if (result == ERROR_SUCCESS)
        for (const IP_ADAPTER_INFO* record = records; record != nullptr; record = record->Next)
            text += std::string(record->AdapterName) + "=" + record->Description + " ";
    return text;
}

std::string Descriptions()
{
    DWORD result;
    std::string text = Descriptions(SizeNeeded(), result);
    return result == ERROR_SUCCESS ? text : "(query failed: " + std::to_string(result) + ")";
}

#define CHECK_EQ_IN_CHILD(actual, expected)                                                           \
    do {                                                                                              \
        auto a = (actual);                                                                            \
        auto e = (expected);                                                                          \
        if (a != e) {                                                                                 \
            std::cerr << __FILE__ << ":" << __LINE__ << ": " #actual " is " << a << ", not " << e << "\n"; \
            return false;                                                                             \
        }                                                                                             \
    } while (false)

TEST(KeptSnapshot, AChangeBetweenTwoQueriesShowsInTheSecond)
{
    InOwnNetworkNamespace([] {
        const ULONG Record = sizeof(IP_ADAPTER_INFO);
        if (!Ip("link set lo up") || !Ip("link add t0 type veth peer name t1") || !Ip("link set t0 up") ||
            !Ip("link set t1 up"))
            return false;
        CHECK_EQ_IN_CHILD(SizeNeeded(), 2 * Record);
        CHECK_EQ_IN_CHILD(SizeNeeded(), 2 * Record);  // nothing changed

        if (!Ip("link add t2 type veth peer name t3"))
            return false;
        CHECK_EQ_IN_CHILD(SizeNeeded(), 4 * Record);  // a link came

        if (!Ip("addr add 10.236.0.2/24 dev t0"))
            return false;
        CHECK_EQ_IN_CHILD(FirstAdapter(), std::string("10.236.0.2 via 0.0.0.0"));
        if (!Ip("addr replace 10.236.0.2/24 dev t0 valid_lft 600 preferred_lft 600") ||
            !Ip("addr add 10.237.0.3/24 dev t0"))
            return false;
        CHECK_EQ_IN_CHILD(SizeNeeded(), 4 * Record + sizeof(IP_ADDR_STRING));  // a second address
        if (!Ip("addr del 10.236.0.2/24 dev t0"))
            return false;
        CHECK_EQ_IN_CHILD(FirstAdapter(), std::string("10.237.0.3 via 0.0.0.0"));  // an address went

        if (!Ip("route add default via 10.237.0.1 dev t0"))
            return false;
        CHECK_EQ_IN_CHILD(FirstAdapter(), std::string("10.237.0.3 via 10.237.0.1"));  // a route came

        if (!Ip("link del t2"))
            return false;
        CHECK_EQ_IN_CHILD(SizeNeeded(), 2 * Record);  // a link went, its peer with it
        return true;
    });
}

// The kernel reports no change of the alias of a link that is down.
bool TwoDownLinksWithAnAlias()
{
    return Ip("link set lo up") && Ip("link add t0 type veth peer name t1") && Ip("link set t0 alias one");
}

TEST(KeptSnapshot, AnUnreportedChangeShowsInTheNextListing)
{
    InOwnNetworkNamespace([] {
        if (!TwoDownLinksWithAnAlias())
            return false;
        CHECK_EQ_IN_CHILD(Descriptions(), std::string("t1=veth t0=one "));
        if (!Ip("link set t0 alias two"))
            return false;
        CHECK_EQ_IN_CHILD(Descriptions(), std::string("t1=veth t0=two "));
        return true;
    });
}

TEST(KeptSnapshot, TheListingAfterASizingReadsTheSizingsSnapshot)
{
    InOwnNetworkNamespace([] {
        if (!TwoDownLinksWithAnAlias())
            return false;
        ULONG size = SizeNeeded();
        CHECK_EQ_IN_CHILD(size, 2 * sizeof(IP_ADAPTER_INFO));
        // Unreported, so the listing still reads what the sizing read.
        if (!Ip("link set t0 alias two"))
            return false;
        DWORD result;
        CHECK_EQ_IN_CHILD(Descriptions(size, result), std::string("t1=veth t0=one "));
        // A reported change between the two changes nothing either: the
        // listing lays what the sizing measured, so the header and the blocks agree.
        size = SizeNeeded();
        if (!Ip("link add t2 type veth peer name t3"))
            return false;
        CHECK_EQ_IN_CHILD(Descriptions(size, result), std::string("t1=veth t0=two "));
        CHECK_EQ_IN_CHILD(result, static_cast<DWORD>(ERROR_SUCCESS));
        CHECK_EQ_IN_CHILD(Descriptions(), std::string("t1=veth t0=two t3=veth t2=veth "));
        return true;
    });
}

// Served however long after its sizing, and only into a buffer of exactly
// the size told, from the thread that sized: a larger buffer or another
// thread reads what is there now.
TEST(KeptSnapshot, OnlyTheSizingThreadsListingOfTheSizeToldIsServed)
{
    InOwnNetworkNamespace([] {
        if (!TwoDownLinksWithAnAlias())
            return false;
        DWORD result;
        ULONG size = SizeNeeded();
        if (!Ip("link set t0 alias two"))
            return false;
        ::usleep(1500 * 1000);  // a terminal that stalled at the length line
        CHECK_EQ_IN_CHILD(Descriptions(size, result), std::string("t1=veth t0=one "));

        size = SizeNeeded();
        if (!Ip("link set t0 alias three"))
            return false;
        CHECK_EQ_IN_CHILD(Descriptions(size + 1, result), std::string("t1=veth t0=three "));

        size = SizeNeeded();
        if (!Ip("link set t0 alias four"))
            return false;
        std::string listed;
        std::thread([&] { listed = Descriptions(size, result); }).join();
        CHECK_EQ_IN_CHILD(listed, std::string("t1=veth t0=four "));
        return true;
    });
}

// A thread that sized and ended leaves its snapshot to no thread after it,
// though the next thread is often given the ended one's id.
TEST(KeptSnapshot, AThreadThatEndedLeavesItsSnapshotToNoOther)
{
    InOwnNetworkNamespace([] {
        if (!TwoDownLinksWithAnAlias())
            return false;
        for (int round = 0; round < 20; ++round) {
            std::string alias = "round" + std::to_string(round);
            ULONG size = 0;
            std::thread([&] { size = SizeNeeded(); }).join();
            if (!Ip("link set t0 alias " + alias))
                return false;
            DWORD result;
            std::string listed;
            std::thread([&] { listed = Descriptions(size, result); }).join();
            CHECK_EQ_IN_CHILD(listed, "t1=veth t0=" + alias + " ");
        }
        return true;
    });
}

// The query is one lock: two threads sizing and listing at once each get a
// whole, right answer, each its own thread's.
TEST(KeptSnapshot, TwoThreadsAtOnceEachGetTheirAnswer)
{
    InOwnNetworkNamespace([] {
        if (!TwoDownLinksWithAnAlias())
            return false;
        std::string seen[2];
        auto query = [&](int me) {
            for (int round = 0; round < 300; ++round) {
                DWORD result;
                std::string listed = Descriptions(SizeNeeded(), result);
                if (result != ERROR_SUCCESS || listed != "t1=veth t0=one ") {
                    seen[me] = std::to_string(result) + ":" + listed;
                    return;
                }
            }
            seen[me] = "whole";
        };
        std::thread first(query, 0), second(query, 1);
        first.join();
        second.join();
        CHECK_EQ_IN_CHILD(seen[0], std::string("whole"));
        CHECK_EQ_IN_CHILD(seen[1], std::string("whole"));
        return true;
    });
}

// Sizes, moves into a namespace of loopback alone, and lists: what the
// listing gave, "RESULT:DESCRIPTIONS".
std::string SizedThenMoved()
{
    ULONG size = SizeNeeded();
    if (size != 2 * sizeof(IP_ADAPTER_INFO) || unshare(CLONE_NEWNET) != 0)
        return "(not moved)";
    DWORD result;
    std::string listed = Descriptions(size, result);
    return std::to_string(result) + ":" + listed;
}

// A process, or one thread of it, that moves to another namespace between
// its sizing and its listing reads the new one, whichever namespace the
// process's other threads are in.
TEST(KeptSnapshot, AnotherNetworkNamespaceIsReadAfresh)
{
    // A namespace of loopback alone has no main table, which the route dump's
    // end says with an error code; qemu-user hands that code over unconverted.
    if (std::getenv("LISTADAPTERS_EMULATED") != nullptr)
        GTEST_SKIP() << "qemu-user passes the end of a dump without converting its error code to the "
                        "guest's byte order";
    const std::string Afresh = std::to_string(ERROR_NO_DATA) + ":";
    InOwnNetworkNamespace([&] {
        if (!TwoDownLinksWithAnAlias())
            return false;
        std::string byThread;
        std::thread([&] { byThread = SizedThenMoved(); }).join();
        CHECK_EQ_IN_CHILD(byThread, Afresh);
        CHECK_EQ_IN_CHILD(SizedThenMoved(), Afresh);
        return true;
    });
}

}  // namespace
