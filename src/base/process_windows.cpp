// Process set-up on Windows.
#include "base/process.h"

#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>

#include "base/safe_write.h"

namespace kelpo {

namespace {

extern "C" void remove_temporary_files(int signal_number) {
    remove_known_temporary_files();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

unsigned open_closed_standard_descriptors() {
    // A program started with a handle closed has no stream there; the null
    // device takes its place.
    unsigned opened = 0;
    if (_get_osfhandle(0) == -1 && std::freopen("NUL", "rb", stdin) != nullptr) opened |= 1u;
    if (_get_osfhandle(1) == -1 && std::freopen("NUL", "wb", stdout) != nullptr) opened |= 2u;
    if (_get_osfhandle(2) == -1 && std::freopen("NUL", "wb", stderr) != nullptr) opened |= 4u;
    return opened;
}

void remove_temporary_files_on_signals(FileSizeSignal) {
    know_temporary_files();
    std::signal(SIGINT, remove_temporary_files);
    std::signal(SIGTERM, remove_temporary_files);
}

void leave_signals_to_other_threads() {}

std::size_t open_file_limit() { return 0; }

std::size_t open_descriptor_count() { return 3; }

long long monotonic_ms() { return static_cast<long long>(GetTickCount64()); }

}  // namespace kelpo
