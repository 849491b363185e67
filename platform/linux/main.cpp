#include <csignal>

#include "platform/linux/StandardHandles.h"
#include "report/Report.h"

int main()
{
    // A closed pipe makes a write fail instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    PrepareStandardHandles();
    ListAdapters();
}
