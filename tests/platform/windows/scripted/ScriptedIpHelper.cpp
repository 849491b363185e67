// A test-only stand-in for the IP helper: GetAdaptersInfo answers what a
// script file says, call by call, so the Windows program meets the records
// and failures a real Windows gives, which Wine's own query never gives.
//
// The script lies beside this DLL (scripted.answers); each call appends a
// line to scripted.log there, so a test sees that this DLL answered and not
// Wine's. The script, little-endian 32-bit words:
//   count of answers, then each answer:
//     result, size to write back (0xFFFFFFFF: leave it), record bytes'
//     length, count of pointer fields, their offsets, the record bytes.
// A pointer field holds an offset into the records; it is laid as the
// caller's buffer address plus that offset. Records are laid only when the
// buffer given is large enough for them. Calls past the last answer get the
// last one again.
#include <windows.h>

namespace {

constexpr DWORD LeaveSize = 0xFFFFFFFF;
constexpr DWORD MaxScript = 1 << 20;

BYTE script[MaxScript];
DWORD scriptLength = 0;
bool scriptRead = false;
DWORD calls = 0;
char folder[MAX_PATH];

bool FolderOfThisDll()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&FolderOfThisDll), &self))
        return false;
    DWORD length = GetModuleFileNameA(self, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    while (length > 0 && folder[length - 1] != '\\' && folder[length - 1] != '/')
        --length;
    folder[length] = '\0';
    return true;
}

// The folder's file of that name, in `path`.
void PathBeside(const char* name, char* path)
{
    lstrcpynA(path, folder, MAX_PATH);
    int used = lstrlenA(path);
    lstrcpynA(path + used, name, MAX_PATH - used);
}

void ReadScript()
{
    scriptRead = true;
    if (!FolderOfThisDll())
        return;
    char path[MAX_PATH];
    PathBeside("scripted.answers", path);
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    if (!ReadFile(file, script, MaxScript, &scriptLength, nullptr))
        scriptLength = 0;
    CloseHandle(file);
}

// One line of the log, written up without user32's formatting.
struct Line {
    char text[200] = {};
    int used = 0;
    Line& Text(const char* part)
    {
        while (*part && used < static_cast<int>(sizeof text) - 1)
            text[used++] = *part++;
        return *this;
    }
    Line& Number(DWORD value)
    {
        char digits[11];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0 && used < static_cast<int>(sizeof text) - 1)
            text[used++] = digits[--count];
        return *this;
    }
};

void AppendLog(const char* line)
{
    char path[MAX_PATH];
    PathBeside("scripted.log", path);
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, lstrlenA(line), &written, nullptr);
    CloseHandle(file);
}

// A cursor over the script's words; reading past its end gives nothing.
struct Reader {
    DWORD at = 0;
    bool Word(DWORD& value)
    {
        if (scriptLength < 4 || at > scriptLength - 4)
            return false;
        CopyMemory(&value, script + at, 4);
        at += 4;
        return true;
    }
    bool Skip(DWORD bytes)
    {
        if (bytes > scriptLength - at)
            return false;
        at += bytes;
        return true;
    }
};

struct Answer {
    DWORD result = ERROR_GEN_FAILURE;
    DWORD size = LeaveSize;
    DWORD length = 0;
    DWORD pointers = 0;
    DWORD pointerOffsets = 0;  // where the offsets begin in the script
    DWORD records = 0;         // where the record bytes begin
};

// The answer for call `index` (0 first), the last one for calls past it.
bool FindAnswer(DWORD index, Answer& answer)
{
    Reader reader;
    DWORD count = 0;
    if (!reader.Word(count) || count == 0)
        return false;
    if (index >= count)
        index = count - 1;
    for (DWORD i = 0; i <= index; ++i) {
        if (!reader.Word(answer.result) || !reader.Word(answer.size) || !reader.Word(answer.length) ||
            !reader.Word(answer.pointers))
            return false;
        answer.pointerOffsets = reader.at;
        if (answer.pointers > MaxScript / 4 || !reader.Skip(answer.pointers * 4))
            return false;
        answer.records = reader.at;
        if (!reader.Skip(answer.length))
            return false;
    }
    return true;
}

void LayRecords(const Answer& answer, BYTE* buffer)
{
    CopyMemory(buffer, script + answer.records, answer.length);
    for (DWORD i = 0; i < answer.pointers; ++i) {
        DWORD field = 0, offset = 0;
        CopyMemory(&field, script + answer.pointerOffsets + 4 * i, 4);
        if (field > answer.length - 4)
            continue;
        CopyMemory(&offset, buffer + field, 4);
        DWORD address = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(buffer)) + offset;
        CopyMemory(buffer + field, &address, 4);
    }
}

}  // namespace

extern "C" DWORD WINAPI GetAdaptersInfo(void* AdapterInfo, ULONG* SizePointer)
{
    if (!scriptRead)
        ReadScript();
    DWORD given = SizePointer ? *SizePointer : 0;
    Answer answer;
    if (!FindAnswer(calls, answer)) {
        AppendLog("no script\r\n");
        return ERROR_GEN_FAILURE;
    }
    ++calls;
    bool laid = false;
    if (answer.length > 0 && AdapterInfo != nullptr && given >= answer.length) {
        LayRecords(answer, static_cast<BYTE*>(AdapterInfo));
        laid = true;
    }
    if (SizePointer && answer.size != LeaveSize)
        *SizePointer = answer.size;

    Line line;
    line.Text("call ").Number(calls).Text(": buffer ").Text(AdapterInfo ? "given" : "null");
    line.Text(", size ").Number(given).Text("; answered ").Number(answer.result);
    line.Text(", size ").Number(SizePointer ? *SizePointer : 0).Text(laid ? ", records laid\r\n" : "\r\n");
    AppendLog(line.text);
    return answer.result;
}
