// What standard error or output receives while a test's code runs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TemporaryFolder.h"

namespace test_support {

// What the descriptor `stream` (standard output or error) receives while
// `run` runs; the C library's buffer of standard output is flushed on both
// sides.
template <typename Run>
std::string DescriptorOutputOf(int stream, Run run)
{
    TemporaryFolder folder("output");
    std::string path = folder.string() + "/output";
    std::fflush(stdout);
    int saved = ::dup(stream);
    std::FILE* file = std::fopen(path.c_str(), "w");
    ::dup2(::fileno(file), stream);
    run();
    std::fflush(stdout);
    ::dup2(saved, stream);
    ::close(saved);
    std::fclose(file);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename Run>
std::string StandardErrorOf(Run run)
{
    return DescriptorOutputOf(STDERR_FILENO, run);
}

template <typename Run>
std::string StandardOutputOf(Run run)
{
    return DescriptorOutputOf(STDOUT_FILENO, run);
}

}  // namespace test_support
