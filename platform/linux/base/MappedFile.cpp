#include "platform/linux/base/MappedFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/linux/base/FailureReport.h"
#include "platform/linux/base/Interrupted.h"
#include "platform/linux/base/OpenToRead.h"

namespace linux_platform {
namespace {

// The mappings whose faults are caught, few at a time (one per database),
// read by the signal handler, so lock-free.
struct GuardedRange {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
    std::atomic<std::uintptr_t> zeroed{0};  // the page last made zeros
};
constexpr int GuardedRanges = 8;
GuardedRange guarded[GuardedRanges];
std::uintptr_t pageSize = 4096;
struct sigaction previousAction;

// A fault outside the guarded mappings is not ours: it goes where it went.
void PassOn(int signal, siginfo_t* info, void* context)
{
    if (previousAction.sa_flags & SA_SIGINFO) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    // The default: a faulting access runs again on return and ends the
    // process as it would have without this handler; a signal sent is sent
    // again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    if (info->si_code <= 0)
        ::raise(signal);
}

void OnBusError(int signal, siginfo_t* info, void* context)
{
    // A SIGBUS sent by a process (kill, sigqueue) is not a fault of ours.
    if (info->si_code <= 0) {
        PassOn(signal, info, context);
        return;
    }
    int saved = errno;
    auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardedRange& range : guarded) {
        if (at < range.start.load() || at >= range.end.load())
            continue;
        // The page becomes zeros, which no lookup reads as a name, and the
        // access that faulted reads them when the handler returns. A fault
        // again at a page made zeros means the address told was not the
        // access's (an emulator's mistake): that ends the run as it would
        // have, rather than loop.
        std::uintptr_t start = at & ~(pageSize - 1);
        if (range.zeroed.exchange(start) == start)
            break;
        void* page = reinterpret_cast<void*>(start);
        if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            break;
        range.faulted.store(true);
        errno = saved;
        return;
    }
    errno = saved;
    PassOn(signal, info, context);
}

void CatchBusErrors()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0)
            pageSize = static_cast<std::uintptr_t>(page);
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousAction);
    });
}

int Guard(const void* data, std::size_t size)
{
    for (int slot = 0; slot < GuardedRanges; ++slot) {
        std::uintptr_t free = 0;
        GuardedRange& range = guarded[slot];
        if (range.start.compare_exchange_strong(free, reinterpret_cast<std::uintptr_t>(data))) {
            range.faulted.store(false);
            range.zeroed.store(0);
            range.end.store(reinterpret_cast<std::uintptr_t>(data) + size);
            return slot;
        }
    }
    return -1;
}

void Unguard(int slot)
{
    guarded[slot].end.store(0);
    guarded[slot].start.store(0);
}

}  // namespace

MappedFile::~MappedFile()
{
    Unmap();
}

void MappedFile::Unmap()
{
    if (slot_ >= 0)
        Unguard(slot_);
    if (data_ != nullptr)
        ::munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
    slot_ = -1;
}

bool MappedFile::Faulted() const
{
    return slot_ >= 0 && guarded[slot_].faulted.load();
}

bool MappedFile::Whole(const std::string& path) const
{
    struct stat status {};
    if (RetryInterrupted([&] { return ::stat(path.c_str(), &status); }) != 0)
        return true;  // gone or replaced: the mapping is the old file's, whole
    return status.st_dev != device_ || status.st_ino != inode_ || static_cast<std::size_t>(status.st_size) >= size_;
}

bool MappedFile::Changed(const std::string& path) const
{
    struct stat status {};
    if (RetryInterrupted([&] { return ::stat(path.c_str(), &status); }) != 0)
        return false;
    return status.st_dev == device_ && status.st_ino == inode_ &&
           (static_cast<std::uintmax_t>(status.st_size) != size_ || status.st_ctim.tv_sec != changed_.tv_sec ||
            status.st_ctim.tv_nsec != changed_.tv_nsec);
}

bool MappedFile::Map(const std::string& path, std::uint64_t largest)
{
    Unmap();
    CatchBusErrors();
    int fd = OpenToRead(path);
    if (fd < 0)
        return false;
    struct stat status {};
    void* mapped = MAP_FAILED;
    int error = EINVAL;  // not a file with contents to map
    if (RetryInterrupted([&] { return ::fstat(fd, &status); }) != 0) {
        error = errno;
        ReportReadFailure("stat", path, error);
    } else if (S_ISREG(status.st_mode) && (static_cast<std::uintmax_t>(status.st_size) > largest ||
                                           static_cast<std::uintmax_t>(status.st_size) > SIZE_MAX)) {
        error = EFBIG;
    } else if (S_ISREG(status.st_mode) && status.st_size > 0) {
        auto size = static_cast<std::size_t>(status.st_size);
        mapped = RetryInterrupted([&] { return ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); }, MAP_FAILED);
        error = errno;
        if (mapped == MAP_FAILED)
            ReportReadFailure("mmap", path, error);
    }
    ::close(fd);
    if (mapped == MAP_FAILED) {
        errno = error;
        return false;
    }
    size_ = static_cast<std::size_t>(status.st_size);
    device_ = status.st_dev;
    inode_ = status.st_ino;
    changed_ = status.st_ctim;
    // Changed() asks by path: its time is taken by path here too, where the
    // path still names the file, so that both come through the same call
    // (qemu-user 10 gives fstat and stat other times of change on s390x).
    struct stat byPath {};
    if (RetryInterrupted([&] { return ::stat(path.c_str(), &byPath); }) == 0 && byPath.st_dev == device_ &&
        byPath.st_ino == inode_)
        changed_ = byPath.st_ctim;
    slot_ = Guard(mapped, size_);
    if (slot_ < 0) {
        // Every guard taken: an unguarded mapping is not read.
        ::munmap(mapped, size_);
        size_ = 0;
        errno = EMFILE;
        return false;
    }
    // A lookup reads a few scattered pages: the kernel brings in about those,
    // not the readahead around each fault, which on a first run after boot
    // would read most of the file from the disk.
    ::madvise(mapped, size_, MADV_RANDOM);
    data_ = static_cast<const char*>(mapped);
    return true;
}

void AskAhead(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // madvise takes whole pages.
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(bytes.data()) & ~(page - 1);
    std::uintptr_t end = reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size();
    // Memory not mapped from a file (a test's text) says EBADF: nothing to read.
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_WILLNEED);
}

}  // namespace linux_platform
