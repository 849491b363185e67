// Says on standard error why the adapter query failed, or what it could not
// read, when a system call failed under it: one line, "listadapters: netlink
// socket: Too many open files". The report itself says only the result code.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace linux_platform {

// The lines written in a run, each written once, in fixed storage: memory
// may be what ran out. Past its capacity a line is written again rather
// than lost. Two threads may query at once; the lock takes no memory.
class FailureLines {
public:
    static constexpr std::size_t LineCapacity = 256;
    // Writes `line` (`size` bytes, a line end last) to standard error with
    // one write, unless it was written before.
    void SayOnce(const char* line, std::size_t size);

private:
    static constexpr std::size_t Capacity = 32;
    std::mutex lock_;
    char lines_[Capacity][LineCapacity];
    std::size_t count_ = 0;
};

// `what` names the call and what it was for; `error` is its errno. Each
// line is written once a run: the sizing and the listing query fail alike,
// and a fact read for both is read twice.
void ReportFailure(const char* what, int error);

// As ReportFailure, with the reason in words where no errno says it.
void ReportFailureReason(const char* what, const char* reason);

// Says on standard error that a read the report needs (a sysfs attribute, a
// lease file, a hardware database) failed: "listadapters: read PATH: Input/
// output error". Quiet where the file is not there (ENOENT, ENOTDIR) or not
// for this user (EACCES, EPERM), a container's and a user's ordinary case.
// The report falls back as it would without the file.
void ReportReadFailure(const char* call, const std::string& path, int error);

}  // namespace linux_platform
