// One receive of a dump's answer: its framing, and what it says of the dump.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/linux/kernel/DumpAnswer.h"
#include "platform/linux/kernel/MessageDecoders.h"
#include "tests/platform/linux/kernel/NetlinkFixtures.h"

namespace {

// Packs hand-built netlink messages into one buffer, as a receive would leave them, and checks
// what the framing test and the dump reader make of it. Words lays the messages end to end and
// hands back the byte count through `length`, which goes with the buffer into WellFramed or
// ReadDumpAnswer. DumpEnd makes the closing message, whose result decides between a whole dump and
// a failed one. Records land in a KernelSnapshot, so the tests look both at the answer and at the
// links kept.
std::vector<std::uint32_t> Words(std::initializer_list<const fixtures::Message*> messages, std::size_t& length)
{
    // 2048 words are 8192 zeroed bytes, and the loop checks no bound: the messages given must fit
    // together. Words rather than bytes give the headers their four-byte alignment.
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
    // Alignment adds at most 3 bytes, so taking 4 off leaves less than the last message's
    // nlmsg_len claims.
    EXPECT_FALSE(linux_platform::WellFramed(words.data(), length - 4)) << "the last message cut short";
    EXPECT_FALSE(linux_platform::WellFramed(words.data(), length + 8)) << "bytes that are no message";

    // 0 and 15 are less than the 16-byte header, and 0x7FFFFFFF runs far past the buffer.
    // 0xFFFFFFFD wraps to 0 when rounded up to a multiple of four in 32 bits, so a check made
    // after the rounding would miss it.
    for (std::uint32_t bad : {0u, 15u, 0x7FFFFFFFu, 0xFFFFFFFDu}) {
        std::vector<std::uint32_t> broken = words;
        reinterpret_cast<nlmsghdr*>(broken.data())->nlmsg_len = bad;
        EXPECT_FALSE(linux_platform::WellFramed(broken.data(), length)) << bad;
    }
}

// The end of a dump, carrying the dump's result.
fixtures::Message DumpEnd(int result)
{
    fixtures::Message end(NLMSG_DONE);
    *end.Put<int>() = result;
    return end;
}

TEST(DumpAnswer, TheEndSaysWhetherTheDumpIsWhole)
{
    using linux_platform::DumpAnswer;
    fixtures::Message link = fixtures::LinkMessage({.index = 2, .name = "eth0"});
    fixtures::Message interrupted = fixtures::LinkMessage({.index = 3, .name = "eth1"});
    interrupted.get()->nlmsg_flags |= NLM_F_DUMP_INTR;
    fixtures::Message error(NLMSG_ERROR);
    error.Put<nlmsgerr>()->error = -EOPNOTSUPP;
    fixtures::Message done = DumpEnd(0), failedEnd = DumpEnd(-ENOMEM);

    struct Case {
        const char* what;
        std::initializer_list<const fixtures::Message*> messages;
        DumpAnswer answer;
        // Links expected in the snapshot whatever the answer: records read before a failed end
        // still count.
        std::size_t links;
        bool interrupted = false;
    };
    const Case cases[] = {
        {"records, more to come", {&link}, DumpAnswer::More, 1},
        {"records and the end", {&link, &done}, DumpAnswer::Done, 1},
        {"an end that carries an error", {&link, &failedEnd}, DumpAnswer::Failed, 1},
        {"an error message", {&error}, DumpAnswer::Failed, 0},
        // The records of an interrupted dump are read through to its end all the same.
        {"a change while the kernel walked the set", {&link, &interrupted, &link, &done}, DumpAnswer::Done, 3, true},
    };
    for (const Case& c : cases) {
        std::size_t length;
        std::vector<std::uint32_t> words = Words(c.messages, length);
        linux_platform::KernelSnapshot snapshot;
        linux_platform::DumpReading reading =
            linux_platform::ReadDumpAnswer(words.data(), length, 0, 0, linux_platform::ReadLinkMessage, snapshot);
        EXPECT_EQ(reading.answer, c.answer) << c.what;
        EXPECT_EQ(snapshot.links.size(), c.links) << c.what;
        EXPECT_EQ(reading.interrupted, c.interrupted) << c.what;
    }
}

}  // namespace

// Memory that runs out while a record is read comes back as the exception
// it was, past libmnl's frames (which may have no unwind tables: an
// exception through them ends the process), and the next receive reads as
// any other.
TEST(DumpAnswer, AnAllocationThatFailsInsideTheCallbackIsThrownPastLibmnl)
{
    fixtures::Message link = fixtures::LinkMessage({.index = 2, .name = "eth0"});
    fixtures::Message done = DumpEnd(0);
    std::size_t length;
    std::vector<std::uint32_t> words = Words({&link, &done}, length);
    linux_platform::KernelSnapshot snapshot;
    // Stands in for a decoder and throws at the first record, before anything is added; the one
    // link counted at the end is therefore the second read's.
    auto failing = [](const nlmsghdr*, linux_platform::KernelSnapshot&) { throw std::bad_alloc(); };
    EXPECT_THROW(linux_platform::ReadDumpAnswer(words.data(), length, 0, 0, failing, snapshot), std::bad_alloc);
    EXPECT_EQ(
        linux_platform::ReadDumpAnswer(words.data(), length, 0, 0, linux_platform::ReadLinkMessage, snapshot).answer,
        linux_platform::DumpAnswer::Done);
    EXPECT_EQ(snapshot.links.size(), 1u);
}
