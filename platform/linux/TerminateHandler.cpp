// What ends the process when an exception escapes (nothing the tool throws
// should; std::bad_alloc is caught at the adapter query). The C++ run-time's
// own handler names the exception's type through the demangler, which with
// the run-time's pieces linked in would be most of the program's code that a
// run never uses; this one says that much in one line, then aborts.
#include <unistd.h>

#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    static const char line[] = "listadapters: terminated by an uncaught exception\n";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
    std::abort();
}

}  // namespace __gnu_cxx
