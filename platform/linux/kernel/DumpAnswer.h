// One receive of a dump's answer: whether it is whole messages, and what it
// says of the dump (more to come, its end, a change under it, a failure);
// its records go to a decoder of MessageDecoders.h.
#pragma once

#include <linux/netlink.h>

#include <cstddef>

#include "platform/linux/kernel/KernelSnapshot.h"

namespace linux_platform {

// Whether the bytes are whole messages, each length covering its header and
// lying inside the bytes (libmnl's own check lets a length past 2 GiB through).
bool WellFramed(const void* bytes, std::size_t length);

// What one receive of a dump's answer says, and so what a dump came to.
enum class DumpAnswer {
    More,         // records; the dump goes on
    Done,         // the dump's end, complete
    Stopped,      // read as far as needed; the rest of the answer is left unread
    Failed,       // badly framed, an error message, or an end that carries an error
};

// Reads the records of one receive into the snapshot with `read` (More,
// Done or Failed); on Failed, errno says why (EBADMSG for bytes that are no
// messages). A message marked NLM_F_DUMP_INTR (the set changed while the
// kernel walked it) sets `interrupted`, and its records are read all the
// same: the flag is cleared in `bytes`, which libmnl would stop at. What
// `read` throws (std::bad_alloc) is thrown from here, never through libmnl.
DumpAnswer ReadDumpAnswer(void* bytes, std::size_t length, unsigned sequence, unsigned portId,
                          void (*read)(const nlmsghdr*, KernelSnapshot&), KernelSnapshot& snapshot,
                          bool& interrupted);

}  // namespace linux_platform
