// The address lists of the adapter query while one address comes and goes at
// the head of a long list, against the real kernel in a network namespace of
// the test's own. The kernel bumps the mark its address dumps are checked
// by only after it has told of the change and added the address's routes,
// so a dump walked inside that window is torn without a mark: every call
// still lists each of the stable addresses once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/platform/linux/kernel/OwnNetworkNamespace.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using fixtures::InOwnNetworkNamespace;
using fixtures::Ip;

constexpr int StableAddresses = 3000;

std::string StableAddress(int i)
{
    return "10." + std::to_string(100 + i / 250) + "." + std::to_string(i % 250) + ".1";
}

// How often each address is listed for h0 in one sizing and listing: empty
// where the query failed.
std::map<std::string, int> AddressesOfH0()
{
    std::map<std::string, int> listed;
    ULONG size = 0;
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW)
        return listed;
    auto buffer = std::make_unique<unsigned char[]>(size);
    auto* records = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get());
    if (GetAdaptersInfo(records, &size) != ERROR_SUCCESS)
        return listed;
    for (const IP_ADAPTER_INFO* record = records; record != nullptr; record = record->Next)
        if (std::string(record->AdapterName) == "h0")
            for (const IP_ADDR_STRING* address = &record->IpAddressList; address != nullptr; address = address->Next)
                ++listed[address->IpAddress.String];
    return listed;
}

TEST(TornAddresses, EveryCallListsEachStableAddressOnce)
{
    if (std::getenv("LISTADAPTERS_EMULATED") != nullptr)
        GTEST_SKIP() << "under qemu-user too few calls would come";
    InOwnNetworkNamespace([] {
        test_support::TemporaryFolder folder("torn");
        std::string batch = folder.string() + "/addresses.batch";
        FILE* lines = std::fopen(batch.c_str(), "w");
        if (lines == nullptr)
            return false;
        std::fprintf(lines, "link set lo up\nlink add h0 type veth peer name h1\nlink set h0 up\nlink set h1 up\n");
        for (int i = 0; i < StableAddresses; ++i)
            std::fprintf(lines, "addr add %s/32 dev h0\n", StableAddress(i).c_str());
        std::fclose(lines);
        if (!Ip("-batch " + batch))
            return false;

        // A host-scope address goes to the head of the list; the routes
        // from it widen the window between the change and the mark's bump;
        // its removal takes them along.
        std::atomic<bool> stop{false};
        std::atomic<long> fed{0};
        // Each ip is given 1000 rounds, then a fresh one the next: Debian
        // 12's ip keeps a few kilobytes of every line of a batch until it
        // ends, which fills a virtual machine's memory.
        std::thread churn([&] {
            while (!stop) {
                FILE* ip = popen("ip -force -batch - >/dev/null 2>&1", "w");
                if (ip == nullptr)
                    return;
                for (int round = 0; round < 1000 && !stop; ++round) {
                    std::fputs("addr add 10.99.0.1/32 dev h0 scope host\n", ip);
                    for (int k = 1; k <= 3; ++k)
                        std::fprintf(ip, "route add 10.98.%d.0/24 dev h0 src 10.99.0.1\n", k);
                    std::fputs("addr del 10.99.0.1/32 dev h0\n", ip);
                    fed += 5;
                }
                pclose(ip);
            }
        });
        int calls = 2000, wrong = 0;
        for (int call = 0; call < calls; ++call) {
            std::map<std::string, int> listed = AddressesOfH0();
            int stable = 0;
            std::string odd;
            for (int i = 0; i < StableAddresses; ++i) {
                auto found = listed.find(StableAddress(i));
                int times = found == listed.end() ? 0 : found->second;
                stable += times == 1;
                if (times != 1 && odd.size() < 200)
                    odd += " " + StableAddress(i) + " " + std::to_string(times) + " times";
            }
            bool others = listed.size() > static_cast<std::size_t>(stable) + listed.count("10.99.0.1");
            if (stable != StableAddresses || others || listed["10.99.0.1"] > 1) {
                if (++wrong <= 3)
                    std::fprintf(stderr, "call %d: %d of %d stable addresses listed once, %zu listed in all:%s\n",
                                 call, stable, StableAddresses, listed.size(), odd.c_str());
            }
        }
        stop = true;
        churn.join();
        std::fprintf(stderr, "%ld changes fed; %d of %d calls wrong\n", fed.load(), wrong, calls);
        return fed > 0 && wrong == 0;
    });
}

}  // namespace
