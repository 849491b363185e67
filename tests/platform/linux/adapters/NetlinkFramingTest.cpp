/*
 * Packs a link and an address message into one buffer as a netlink receive would hold them, then
 * checks that the framing test accepts the intact run and an empty one, but refuses wrong total
 * lengths and corrupt header lengths.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/linux/adapters/NetlinkMessages.h"
#include "tests/platform/linux/adapters/NetlinkFixtures.h"

namespace {

std::vector<std::uint32_t> Words(std::initializer_list<const fixtures::Message*> messages, std::size_t& length)
{
    // Words rather than bytes keep the headers aligned, and the zeroed tail gives the overlong
    // case defined bytes to read.
    std::vector<std::uint32_t> words(2048);
    length = 0;
    for (const fixtures::Message* m : messages) {
        std::memcpy(reinterpret_cast<char*>(words.data()) + length, m->get(), m->get()->nlmsg_len);
        length += NLMSG_ALIGN(m->get()->nlmsg_len);
    }
    return words;
}

TEST(WellFramed, AcceptsWholeMessagesOnly)
{
    fixtures::Message link = fixtures::LinkMessage({.index = 2, .name = "eth0"});
    fixtures::Message address = fixtures::AddressMessage(2, "10.0.0.1", 24);
    std::size_t length;
    std::vector<std::uint32_t> words = Words({&link, &address}, length);
    EXPECT_TRUE(linux_platform::WellFramed(words.data(), length));
    EXPECT_TRUE(linux_platform::WellFramed(words.data(), 0));
    EXPECT_FALSE(linux_platform::WellFramed(words.data(), length - 4)) << "the last message cut short";
    EXPECT_FALSE(linux_platform::WellFramed(words.data(), length + 8)) << "bytes that are no message";

    // 0 and 15 are below the 16-byte header, 0x7FFFFFFF overruns the buffer, and 0xFFFFFFFD wraps
    // to 0 when aligned up in 32 bits.
    for (std::uint32_t bad : {0u, 15u, 0x7FFFFFFFu, 0xFFFFFFFDu}) {
        std::vector<std::uint32_t> broken = words;
        reinterpret_cast<nlmsghdr*>(broken.data())->nlmsg_len = bad;
        EXPECT_FALSE(linux_platform::WellFramed(broken.data(), length)) << bad;
    }
}

}  // namespace
