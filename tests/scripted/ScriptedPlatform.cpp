/*
 * Runs the program's functions against a scripted console, heap and adapter query, and returns
 * what they printed and which platform calls they made. Execute resets the one shared state, runs
 * the function, and hands back the Run that the fake platform functions filled in meanwhile. Those
 * functions take their answers from the Script and throw where a real call would hang or the
 * script has run out. Because the state is global, one run must end before the next begins.
 */
#include "tests/scripted/ScriptedPlatform.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>

#include "console/Console.h"
#include "report/Report.h"

namespace scripted {
namespace {

// Ends the run under test where the real ExitProcess would end the process.
struct ProcessExited {};

// Each standard handle has a value of its own, so that a call on the wrong one shows.
HANDLE const InputHandle = reinterpret_cast<HANDLE>(0x0a);
HANDLE const OutputHandle = reinterpret_cast<HANDLE>(0x0b);
HANDLE const ErrorHandle = reinterpret_cast<HANDLE>(0x0c);
// The value of INVALID_HANDLE_VALUE, given for a standard handle number that GetStdHandle does not
// know.
HANDLE const InvalidHandle = reinterpret_cast<HANDLE>(-1);

// A run that keeps polling after this many sleeps would hang on a real machine.
constexpr unsigned SleepLimit = 100000;

// All that a run changes lives here, so assigning a fresh State is a full reset.
struct State {
    // While false, printf and fflush go to the C library.
    bool active = false;
    Script script;
    Run run;
    std::string buffered;  // printf's output not yet flushed
    bool binaryMode = false;
    // Also the position of the next answer in script.queries.
    std::size_t queriesAnswered = 0;
    int allocations = 0;
    // Keys waiting in the console, oldest first.
    std::deque<int> pendingKeys;
    unsigned sleeps = 0;
    unsigned polls = 0;
};

State state;

// A process starts with standard output in text mode; the block runs after
// the entry has switched it to binary.
Run Execute(const Script& script, bool binaryMode, const std::function<void()>& body)
{
    // Clears counters, keys and output of the run before; the settings of this run must come after
    // it.
    state = State{};
    state.binaryMode = binaryMode;
    state.active = true;
    state.script = script;
    state.pendingKeys.assign(script.keysBeforeWait.begin(), script.keysBeforeWait.end());
    try {
        body();
    } catch (const ProcessExited&) {
    } catch (...) {
        // Switched off before the exception leaves, so that what the test program prints about the
        // failure reaches the real output.
        state.active = false;
        throw;
    }
    // The run-time library writes out what is left when the process ends.
    state.run.output += state.buffered;
    // Text that was never flushed has just been added to the output, after everything flushed or
    // written directly.
    state.active = false;
    return state.run;
}

void Record(std::string call)
{
    state.run.calls.push_back(std::move(call));
}

// Gives handles readable names in the call list; a value that is none of the three is "invalid".
std::string HandleName(HANDLE handle)
{
    if (handle == InputHandle)
        return "input";
    if (handle == OutputHandle)
        return "output";
    if (handle == ErrorHandle)
        return "error";
    return "invalid";
}

// Copies the records into the caller's buffer as one linked list. An empty list writes nothing.
void LayRecords(IP_ADAPTER_INFO* buffer, ULONG capacity, const std::vector<IP_ADAPTER_INFO>& records)
{
    // Throws rather than writing past the size the caller stated, which makes an undersized buffer
    // fail the test.
    if (records.size() * sizeof(IP_ADAPTER_INFO) > capacity)
        throw std::logic_error("scripted records do not fit the caller's buffer");
    for (std::size_t i = 0; i < records.size(); ++i) {
        buffer[i] = records[i];
        // The links must point into the caller's buffer, so whatever Next held in the script is
        // replaced; the last record gets null.
        buffer[i].Next = i + 1 < records.size() ? &buffer[i + 1] : nullptr;
    }
}

}  // namespace

Run RunListAdapters(const Script& script)
{
    return Execute(script, false, [] { ListAdapters(); });
}

Run RunPrintAdapterBlock(const IP_ADAPTER_INFO& adapter)
{
    // In binary mode a printed CR LF stays as it is, where text mode would make it CR CR LF.
    return Execute(Script{}, true, [&] { PrintAdapterBlock(adapter); });
}

Run RunStartConsoleInput(const Script& script)
{
    return Execute(script, false, [] { StartConsoleInput(); });
}

Run RunWaitForKey(const Script& script)
{
    // The key is stored inside the body, before Execute copies the Run out.
    return Execute(script, false, [] { state.run.keyRead = WaitForKey(); });
}

Run RunExitWithPrompt(const Script& script)
{
    return Execute(script, false, [] { ExitWithPrompt(); });
}

IP_ADAPTER_INFO MakeRecord(DWORD index, const char* name)
{
    IP_ADAPTER_INFO record{};
    record.Index = index;
    std::snprintf(record.AdapterName, sizeof record.AdapterName, "%s", name);
    std::snprintf(record.Description, sizeof record.Description, "%s adapter", name);
    record.AddressLength = 6;
    const BYTE address[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, static_cast<BYTE>(index)};
    std::memcpy(record.Address, address, sizeof address);
    record.Type = MIB_IF_TYPE_ETHERNET;
    std::snprintf(record.IpAddressList.IpAddress.String, 16, "10.0.%u.2", static_cast<unsigned>(index));
    std::snprintf(record.IpAddressList.IpMask.String, 16, "255.255.255.0");
    std::snprintf(record.GatewayList.IpAddress.String, 16, "10.0.%u.1", static_cast<unsigned>(index));
    return record;
}

}  // namespace scripted

using scripted::state;

// printf and fflush reach the C library through these wrappers (the test
// program is linked with --wrap). Outside a scripted run they pass through.
extern "C" int __real_fflush(std::FILE* stream);

namespace {

int ScriptedPrintf(const char* format, std::va_list args)
{
    if (!state.active)
        return std::vprintf(format, args);
    // The arguments are walked twice, once to measure and once to write, and a va_list cannot be
    // reused after the first walk.
    std::va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    scripted::Record("printf");
    std::string text(static_cast<std::size_t>(length), '\0');
    // The terminating zero lands in the place the string keeps for its own, hence size() + 1.
    std::vsnprintf(text.data(), text.size() + 1, format, args);

    // The run-time library's text mode turns each LF into CR LF.
    for (char c : text) {
        // The mode is applied as the text is printed, so a later _setmode does not alter text
        // already buffered. "A\nB" is stored as four characters in text mode, but the returned
        // length stays 3.
        if (c == '\n' && !state.binaryMode)
            state.buffered += '\r';
        state.buffered += c;
    }
    return length;
}

}  // namespace

extern "C" int __wrap_printf(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    int result = ScriptedPrintf(format, args);
    va_end(args);
    return result;
}

// A fortified build (Debian's flags) calls printf as __printf_chk.
extern "C" int __wrap___printf_chk(int, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    int result = ScriptedPrintf(format, args);
    va_end(args);
    return result;
}

extern "C" int __wrap_fflush(std::FILE* stream)
{
    // A null stream means all streams, so it counts as a flush of standard output here.
    if (!state.active || (stream != stdout && stream != nullptr))
        return __real_fflush(stream);
    state.run.output += state.buffered;
    state.buffered.clear();
    return 0;
}

extern "C" int _setmode(int fd, int mode)
{
    scripted::Record("_setmode(" + std::to_string(fd) + ", " + (mode == _O_BINARY ? "binary" : "other") + ")");
    bool wasBinary = state.binaryMode;
    // Descriptor 1 is standard output. A call on another one is recorded and leaves the mode
    // alone.
    if (fd == 1)
        state.binaryMode = (mode == _O_BINARY);
    return wasBinary ? _O_BINARY : _O_TEXT;
}

extern "C" DWORD GetAdaptersInfo(IP_ADAPTER_INFO* AdapterInfo, PULONG SizePointer)
{
    // Recorded before the answer may overwrite the size, so the list shows what the caller passed
    // in.
    scripted::Record("GetAdaptersInfo(" + std::to_string(*SizePointer) + ")");
    // Answers are used once each, in order; a query too many ends the test instead of repeating
    // the last answer.
    if (state.queriesAnswered == state.script.queries.size())
        throw std::logic_error("the script has no answer for this query");
    const scripted::QueryAnswer& answer = state.script.queries[state.queriesAnswered++];
    // The two results are handled apart: an overflow reports the size and lays no records, success
    // lays records and leaves the size. Other results touch neither.
    if (answer.result == ERROR_BUFFER_OVERFLOW)
        *SizePointer = answer.sizeNeeded;
    if (answer.result == ERROR_SUCCESS)
        scripted::LayRecords(AdapterInfo, *SizePointer, answer.records);
    return answer.result;
}

extern "C" HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    scripted::Record("GlobalAlloc(" + std::to_string(uFlags) + ", " + std::to_string(dwBytes) + ")");
    // Counted from 1, so 2 makes the second allocation fail and lets the later ones succeed.
    if (++state.allocations == state.script.failingAllocation)
        return nullptr;
    // Fill with a pattern, so that a missing zero-fill request shows.
    void* block = std::malloc(dwBytes ? dwBytes : 1);
    std::memset(block, (uFlags & GMEM_ZEROINIT) ? 0 : 0xA5, dwBytes);
    return block;
}

extern "C" HGLOBAL GlobalFree(HGLOBAL hMem)
{
    scripted::Record("GlobalFree");
    std::free(hMem);
    return nullptr;
}

extern "C" HANDLE GetStdHandle(DWORD nStdHandle)
{
    switch (nStdHandle) {
    case STD_INPUT_HANDLE:
        return scripted::InputHandle;
    case STD_OUTPUT_HANDLE:
        return scripted::OutputHandle;
    case static_cast<DWORD>(-12):
        return scripted::ErrorHandle;
    default:
        return scripted::InvalidHandle;
    }
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED)
{
    scripted::Record("WriteFile(" + scripted::HandleName(hFile) + ", " + std::to_string(nNumberOfBytesToWrite) + ")");
    // Writing to another handle fails but is still recorded.
    if (hFile != scripted::OutputHandle)
        return FALSE;
    // Goes straight to the output, past printf's buffer: printing "A" without a flush and then
    // writing "B" gives "BA".
    state.run.output.append(static_cast<const char*>(lpBuffer), nNumberOfBytesToWrite);
    *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
    return TRUE;
}

extern "C" BOOL FlushConsoleInputBuffer(HANDLE hConsoleInput)
{
    scripted::Record("FlushConsoleInputBuffer(" + scripted::HandleName(hConsoleInput) + ")");
    // Fails when input is not a console, and the waiting keys stay.
    if (hConsoleInput != scripted::InputHandle || !state.script.console)
        return FALSE;
    state.pendingKeys.clear();
    return TRUE;
}

// Looks at console input and takes nothing from it.
extern "C" BOOL PeekConsoleInputA(HANDLE hConsoleInput, PINPUT_RECORD lpBuffer, DWORD nLength,
                                  LPDWORD lpNumberOfEventsRead)
{
    scripted::Record("PeekConsoleInputA(" + scripted::HandleName(hConsoleInput) + ", " + std::to_string(nLength) + ")");
    *lpNumberOfEventsRead = 0;
    if (hConsoleInput != scripted::InputHandle || !state.script.console)
        return FALSE;
    // Reports one event however many keys wait, and leaves the queue as it was.
    if (!state.pendingKeys.empty() && nLength > 0) {
        *lpBuffer = INPUT_RECORD{KEY_EVENT, {}};
        *lpNumberOfEventsRead = 1;
    }
    return TRUE;
}

// Does not wait; it counts, and the count serves as the script's clock.
extern "C" void Sleep(DWORD dwMilliseconds)
{
    scripted::Record("Sleep(" + std::to_string(dwMilliseconds) + ")");
    if (++state.sleeps > scripted::SleepLimit)
        throw std::runtime_error("the key wait never ends");
    // With keyArrivesAtSleep at 3, the key joins the queue during the third sleep, behind keys
    // already waiting, and the next _kbhit sees it.
    if (state.script.console && state.sleeps == state.script.keyArrivesAtSleep)
        state.pendingKeys.push_back(state.script.key);
}

extern "C" int _kbhit(void)
{
    scripted::Record("_kbhit");
    // Each poll of the wait follows a sleep of its own; a wait that polls
    // without sleeping would keep a processor busy.
    if (++state.polls > state.sleeps)
        throw std::logic_error("_kbhit polled without a sleep before it");
    return state.pendingKeys.empty() ? 0 : 1;
}

extern "C" int _getch(void)
{
    scripted::Record("_getch");
    if (state.pendingKeys.empty())
        throw std::logic_error("_getch with no key waiting would block for ever");
    // The oldest key comes first, so one pressed before the wait is read ahead of the script's key
    // unless it was flushed.
    int key = state.pendingKeys.front();
    state.pendingKeys.pop_front();
    return key;
}

extern "C" void ExitProcess(UINT uExitCode)
{
    scripted::Record("ExitProcess(" + std::to_string(uExitCode) + ")");
    state.run.exitCode = uExitCode;
    // Unwinds to Execute, so nothing after the call runs in the function under test. The exit code
    // must be stored before this.
    throw scripted::ProcessExited{};
}
