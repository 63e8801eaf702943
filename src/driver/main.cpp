#include <string>
#include <vector>

#include "driver/run.h"

#if defined(_WIN32)
#include <windows.h>

// Windows hands over the arguments as UTF-16; the tool works on UTF-8 so that
// any file name, Japanese ones included, opens.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        int length = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
        if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, arg.data(), length, nullptr, nullptr);
        arg.resize(arg.size() - 1);
        args.push_back(std::move(arg));
    }
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return kelpo::run_tool(argc, argv.data());
}
#else
int main(int argc, char** argv) { return kelpo::run_tool(argc, argv); }
#endif
