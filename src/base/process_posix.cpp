// Process set-up on POSIX systems.
#include "base/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/safe_write.h"

namespace kelpo {

namespace {

extern "C" void remove_temporary_files(int signal_number) {
    remove_known_temporary_files();
    // The handler was reset to the default action on entry: the signal,
    // raised again, ends the process as it would have.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

unsigned open_closed_standard_descriptors() {
    unsigned opened = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: those below are open.
        int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd == fd) opened |= 1u << fd;
        if (null_fd >= 0 && null_fd != fd) close(null_fd);
    }
    return opened;
}

void remove_temporary_files_on_signals(FileSizeSignal file_size) {
    know_temporary_files();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temporary_files;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    if (file_size == FileSizeSignal::ignore) signal(SIGXFSZ, SIG_IGN);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        // A signal the program was started with ignored stays ignored (nohup;
        // a file-size limit then fails the write, which cleans up itself):
        // set, and put back in the rare case it was ignored (one call each
        // on the way every run takes).
        struct sigaction before;
        if (sigaction(number, &action, &before) == 0 && before.sa_handler == SIG_IGN) {
            sigaction(number, &before, nullptr);
        }
    }
}

void leave_signals_to_other_threads() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, number);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::size_t open_file_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t open_descriptor_count() {
    std::size_t limit = open_file_limit();
    if (limit == 0 || limit > 4096) limit = 4096;
    std::size_t count = 0;
    for (std::size_t fd = 0; fd < limit; ++fd) count += fcntl(static_cast<int>(fd), F_GETFD) != -1 ? 1 : 0;
    return count;
}

long long monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace kelpo
