// What standard error receives while a test's code runs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TemporaryFolder.h"

namespace test_support {

// Redirects the descriptor itself, so text is caught whether it comes through stdio, a C++ stream
// or a raw write.
template <typename Run>
std::string StandardErrorOf(Run run)
{
    TemporaryFolder folder("stderr");
    std::string path = folder.string() + "/stderr";
    // This duplicate keeps the original destination open while the descriptor points at the file.
    int saved = ::dup(STDERR_FILENO);
    std::FILE* file = std::fopen(path.c_str(), "w");
    ::dup2(::fileno(file), STDERR_FILENO);
    run();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::fclose(file);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace test_support
