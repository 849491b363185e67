// The adapter query from one call to the next, against the simulated kernel:
// the listing that follows a sizing lays what the sizing measured, unless
// it comes from another network namespace; the drivers' names come through
// the kernel's door as the dumps do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/adapters/AdapterQuery.h"
#include "tests/platform/linux/kernel/SimulatedKernel.h"

namespace {

using linux_platform::AdapterQuery;
using namespace simulation;

std::vector<std::string> Names(const IP_ADAPTER_INFO* adapter)
{
    std::vector<std::string> names;
    for (; adapter != nullptr; adapter = adapter->Next)
        names.push_back(adapter->AdapterName);
    return names;
}

struct Listed {
    DWORD result;
    std::vector<std::string> names;
    std::string lastDescription;
};

// Lists into a buffer of `size` bytes.
Listed List(AdapterQuery& query, ULONG size)
{
    auto buffer = std::make_unique<unsigned char[]>(size);
    auto* records = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get());
    DWORD result = query.Query(records, size);
    Listed listed{result, {}, {}};
    if (result == ERROR_SUCCESS) {
        listed.names = Names(records);
        for (const IP_ADAPTER_INFO* a = records; a != nullptr; a = a->Next)
            listed.lastDescription = a->Description;
    }
    return listed;
}

TEST(AdapterQuery, TheListingAfterASizingLaysWhatTheSizingMeasuredInItsNamespace)
{
    struct Case {
        const char* what;
        bool movesNamespace;
        DWORD result;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a link added between the two calls is left for the next sizing", false, ERROR_SUCCESS, {"s2", "s3"}},
        {"from another namespace, the listing takes its own snapshot, larger", true, ERROR_BUFFER_OVERFLOW, {}},
    };
    for (const Case& c : cases) {
        SimulatedKernel kernel(MakeWorld(3, 2, 1), Schedule{}, 1);
        AdapterQuery query(kernel);
        ULONG size = 0;
        ASSERT_EQ(query.Query(nullptr, size), ERROR_BUFFER_OVERFLOW) << c.what;
        kernel.AddLink({9, "s9", ""});
        if (c.movesNamespace)
            kernel.MoveToNamespace(8192);
        Listed listed = List(query, size);
        EXPECT_EQ(listed.result, c.result) << c.what;
        EXPECT_EQ(listed.names, c.names) << c.what;
        // And the query after it is fresh.
        ULONG again = 0;
        EXPECT_EQ(query.Query(nullptr, again), ERROR_BUFFER_OVERFLOW) << c.what;
        EXPECT_EQ(List(query, again).names, (std::vector<std::string>{"s2", "s3", "s9"})) << c.what;
    }
}

TEST(AdapterQuery, ADeviceWithoutKindOrAliasIsDescribedByTheDriverTheKernelNames)
{
    SimulatedKernel kernel(MakeWorld(2, 0, 1), Schedule{}, 1);
    SimLink physical{9, "s9", ""};
    physical.kind = "";
    physical.driver = "e1000e";
    kernel.AddLink(physical);
    AdapterQuery query(kernel);
    ULONG size = 0;
    ASSERT_EQ(query.Query(nullptr, size), ERROR_BUFFER_OVERFLOW);
    Listed listed = List(query, size);
    ASSERT_EQ(listed.result, ERROR_SUCCESS);
    EXPECT_EQ(listed.names, (std::vector<std::string>{"s2", "s9"}));
    EXPECT_EQ(listed.lastDescription, "e1000e");
}

}  // namespace
