#include "console/Console.h"
#include "report/Report.h"

namespace {

// The run-time library's descriptor of standard output.
constexpr int StandardOutputDescriptor = 1;

const char AllocationFailedText[] = "Error allocating memory needed to call GetAdaptersinfo\r\n";

IP_ADAPTER_INFO* AllocateAdapterBuffer(ULONG size)
{
    return static_cast<IP_ADAPTER_INFO*>(GlobalAlloc(GMEM_ZEROINIT, size));
}

}  // namespace

extern "C" void ListAdapters()
{
    StartConsoleInput();

    // Every text carries its own CR LF; text mode would add a second CR.
    _setmode(StandardOutputDescriptor, _O_BINARY);

    // One record's size, then the first buffer's, then the in/out size of both queries.
    ULONG AdapterBufferSize = sizeof(IP_ADAPTER_INFO);
    printf("SIZEOF IP_ADAPTER_INFO: %d\r\n\r\n", static_cast<int>(AdapterBufferSize));

    IP_ADAPTER_INFO* adapters = AllocateAdapterBuffer(AdapterBufferSize);
    if (adapters == nullptr) {
        printf("%s", AllocationFailedText);
        ExitWithPrompt();
    }

    // The first query only sizes the buffer; any other answer than "too small" passes on.
    if (GetAdaptersInfo(adapters, &AdapterBufferSize) == ERROR_BUFFER_OVERFLOW) {
        GlobalFree(adapters);
        adapters = AllocateAdapterBuffer(AdapterBufferSize);
        if (adapters == nullptr) {
            printf("%s", AllocationFailedText);
            ExitWithPrompt();
        }
    }
    printf("Required output buffer length: %d\r\n\r\n", static_cast<int>(AdapterBufferSize));

    DWORD result = GetAdaptersInfo(adapters, &AdapterBufferSize);
    if (result != ERROR_SUCCESS) {
        printf("GetAdaptersInfo failed with error: %d\r\n", static_cast<int>(result));
        GlobalFree(adapters);
        ExitWithPrompt();
    }

    for (const IP_ADAPTER_INFO* adapter = adapters; adapter != nullptr; adapter = adapter->Next)
        PrintAdapterBlock(*adapter);

    GlobalFree(adapters);
    ExitWithPrompt();
}
