#include <csignal>

#include "platform/linux/console/StandardHandles.h"
#include "report/Report.h"

int main()
{
    // A closed pipe, and a file-size limit (ulimit -f, LimitFSIZE=), make a
    // write fail instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    linux_platform::PrepareStandardHandles();
    ListAdapters();
}
