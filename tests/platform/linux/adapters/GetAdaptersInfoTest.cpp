// The adapter query's contract, against this machine's real kernel.
#include <gtest/gtest.h>

#include <net/if.h>

#include <memory>

#include "platform/platform.h"

namespace {

// Links of this process's network namespace; a namespace has one loopback.
int LinksHere()
{
    struct if_nameindex* links = if_nameindex();
    if (links == nullptr)
        return -1;
    int count = 0;
    while (links[count].if_index != 0)
        ++count;
    if_freenameindex(links);
    return count;
}

// Both ends are compared, so a block that starts inside but runs over fails: in a 100-byte buffer,
// 40 bytes at offset 60 pass and at 61 do not.
bool Inside(const void* p, std::size_t length, const unsigned char* buffer, ULONG size)
{
    auto* byte = static_cast<const unsigned char*>(p);
    return byte >= buffer && byte + length <= buffer + size;
}

TEST(GetAdaptersInfo, WithoutASizePointerIsAnInvalidParameter)
{
    IP_ADAPTER_INFO record;
    EXPECT_EQ(GetAdaptersInfo(&record, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(GetAdaptersInfo, SizesThenFillsABufferOfExactlyTheSizeAskedFor)
{
    ULONG size = 0;
    ULONG answer = GetAdaptersInfo(nullptr, &size);
    // Debian's builders build in a network namespace with loopback alone,
    // which the report leaves out.
    int links = LinksHere();
    ASSERT_GE(links, 1) << "if_nameindex failed";
    if (links == 1) {
        EXPECT_EQ(answer, ERROR_NO_DATA);
        GTEST_SKIP() << "needs an adapter other than loopback; this network namespace has loopback alone";
    }
    ASSERT_EQ(answer, ERROR_BUFFER_OVERFLOW);
    ASSERT_GE(size, sizeof(IP_ADAPTER_INFO));

    ULONG tooSmall = size - 1;
    auto shortBuffer = std::make_unique<unsigned char[]>(tooSmall);
    EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(shortBuffer.get()), &tooSmall), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(tooSmall, size);

    // Exactly the size asked for: a write past it is caught under AddressSanitizer.
    auto buffer = std::make_unique<unsigned char[]>(size);
    ULONG given = size;
    ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), &given), ERROR_SUCCESS);
    EXPECT_EQ(given, size);

    int adapters = 0;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.get()); a != nullptr; a = a->Next, ++adapters) {
        ASSERT_TRUE(Inside(a, sizeof *a, buffer.get(), size));
        EXPECT_LT(strnlen(a->AdapterName, sizeof a->AdapterName), sizeof a->AdapterName);
        EXPECT_LT(strnlen(a->Description, sizeof a->Description), sizeof a->Description);
        EXPECT_LE(a->AddressLength, 8u);
        for (const IP_ADDR_STRING* list : {&a->IpAddressList, &a->GatewayList})
            for (const IP_ADDR_STRING* e = list->Next; e != nullptr; e = e->Next)
                ASSERT_TRUE(Inside(e, sizeof *e, buffer.get(), size));
    }
    EXPECT_GE(adapters, 1);
}

}  // namespace
