// Lays adapter views into the caller's buffer the way the platform's adapter
// query lays its records: one IP_ADAPTER_INFO each from the buffer's first
// byte, chained by Next, and each list's further entries after the records.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/linux/adapters/AdapterView.h"
#include "platform/platform.h"

namespace linux_platform {

// Bytes needed for the adapters' records and their further list entries.
std::size_t RequiredSize(const std::vector<Adapter>& adapters);

// Lays the records from the buffer's first byte, further entries after them,
// one view at a time as each is made, so that no view outlives its record.
// The buffer holds at least RequiredSize of the adapters, zeroed or not.
class RecordWriter {
public:
    RecordWriter(IP_ADAPTER_INFO* buffer, std::size_t adapters);
    // The next adapter's record; every adapter's, in order.
    void Lay(const AdapterView& view);

private:
    IP_ADAPTER_INFO* buffer_;
    std::size_t count_;
    std::size_t laid_ = 0;
    IP_ADDR_STRING* spare_;
};

// Copies text into a field of `capacity` bytes, always terminated, cut where
// it must be without splitting a UTF-8 character (WholeCharactersWithin).
void CopyText(char* field, std::size_t capacity, const std::string& text);

}  // namespace linux_platform
