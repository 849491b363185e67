// Says on standard error why the adapter query failed, when a system call
// failed under it: one line, "listadapters: netlink socket: Too many open
// files". The report itself says only the result code.
#pragma once

namespace linux_platform {

// `what` names the call and what it was for; `error` is its errno. A line
// already written in this run is not written again (the sizing and the
// listing query fail alike).
void ReportFailure(const char* what, int error);

}  // namespace linux_platform
