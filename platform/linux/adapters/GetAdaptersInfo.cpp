// The platform's adapter query, as the report calls it.
#include <cerrno>
#include <new>

#include "platform/linux/ProcessState.h"
#include "platform/linux/base/FailureReport.h"
#include "platform/platform.h"

extern "C" DWORD GetAdaptersInfo(IP_ADAPTER_INFO* AdapterInfo, PULONG SizePointer)
{
    using namespace linux_platform;
    // Query takes the size by reference, so null is turned away first; a null AdapterInfo passes
    // through as a sizing call.
    if (SizePointer == nullptr)
        return ERROR_INVALID_PARAMETER;
    try {
        return Process().adapters.Query(AdapterInfo, *SizePointer);
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes an error code, since C callers cannot catch exceptions.
        ReportFailure("adapter query", ENOMEM);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
