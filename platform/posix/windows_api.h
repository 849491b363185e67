// The Windows platform's API, declared for the Linux build and the tests'
// scripted platform, where the Windows headers are absent: the platform
// operations and record types that the report and console code use, under
// the platform's own names.
// The Linux layer implements them for real; the tests' scripted platform
// implements them from a script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = unsigned int;
using BOOL = int;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using PULONG = ULONG*;
using LPDWORD = DWORD*;
using SIZE_T = std::size_t;
using LPCVOID = const void*;
using HANDLE = void*;
using HGLOBAL = void*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_NO_DATA = 232;

constexpr UINT GMEM_ZEROINIT = 0x40;

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);

constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;

constexpr std::size_t MAX_ADAPTER_NAME_LENGTH = 256;
constexpr std::size_t MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr std::size_t MAX_ADAPTER_ADDRESS_LENGTH = 8;

constexpr UINT MIB_IF_TYPE_OTHER = 1;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
constexpr UINT MIB_IF_TYPE_TOKENRING = 9;
constexpr UINT MIB_IF_TYPE_FDDI = 15;
constexpr UINT MIB_IF_TYPE_PPP = 23;
constexpr UINT MIB_IF_TYPE_LOOPBACK = 24;
constexpr UINT MIB_IF_TYPE_SLIP = 28;

// The IANA interface types (ifType) that a Type may hold besides those.
constexpr UINT IF_TYPE_RFC877_X25 = 5;
constexpr UINT IF_TYPE_FRAMERELAY = 32;
constexpr UINT IF_TYPE_ARCNET = 35;
constexpr UINT IF_TYPE_ATM = 37;
constexpr UINT IF_TYPE_LOCALTALK = 42;
constexpr UINT IF_TYPE_HIPPI = 47;
constexpr UINT IF_TYPE_IEEE80211 = 71;
constexpr UINT IF_TYPE_HDLC = 118;
constexpr UINT IF_TYPE_TUNNEL = 131;
constexpr UINT IF_TYPE_IEEE1394 = 144;
constexpr UINT IF_TYPE_IB = 199;
constexpr UINT IF_TYPE_IEEE802154 = 259;
constexpr UINT IF_TYPE_CAN = 290;

// One console input event: its kind, then the event itself.
struct INPUT_RECORD {
    WORD EventType;
    DWORD Event[4];
};
using PINPUT_RECORD = INPUT_RECORD*;
constexpr WORD KEY_EVENT = 1;

struct IP_ADDRESS_STRING {
    char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

// One entry of an address list: the head lies inside its adapter record,
// further entries elsewhere in the same buffer.
//
// Each link is held in 8 bytes on every machine, so that entries and records
// have one size and layout whatever the width of a pointer.
struct IP_ADDR_STRING {
    union alignas(8) {
        IP_ADDR_STRING* Next;
        std::uint64_t NextStorage;
    };
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
};
static_assert(sizeof(IP_ADDR_STRING) == 40, "one address entry is 40 bytes");

// The members the report reads, with the platform's names, types and
// capacities; one record is as large as the platform's 32-bit one.
struct IP_ADAPTER_INFO {
    union alignas(8) {
        IP_ADAPTER_INFO* Next;
        std::uint64_t NextStorage;
    };
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
};
static_assert(sizeof(IP_ADAPTER_INFO) == 640, "one adapter record is 640 bytes");

extern "C" {
// IP helper
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* AdapterInfo, PULONG SizePointer);

// Kernel
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
HGLOBAL GlobalFree(HGLOBAL hMem);
HANDLE GetStdHandle(DWORD nStdHandle);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL FlushConsoleInputBuffer(HANDLE hConsoleInput);
BOOL PeekConsoleInputA(HANDLE hConsoleInput, PINPUT_RECORD lpBuffer, DWORD nLength,
                       LPDWORD lpNumberOfEventsRead);
void Sleep(DWORD dwMilliseconds);
[[noreturn]] void ExitProcess(UINT uExitCode);

// Run-time library (printf and fflush are the C library's own)
int _kbhit(void);
int _getch(void);
int _setmode(int fd, int mode);
}
