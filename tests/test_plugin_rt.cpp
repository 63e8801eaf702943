// The plug-in's run() and its worker's answer (the calls on a host's audio
// thread) under a C library whose allocator and mutex fail the test: a song
// played with a bank set, swapped and asked for, channels muted and heard
// again, the gain moved. This program replaces malloc and its kin and
// exports them (the plug-in is loaded at run time and binds to them).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "plugin_support.h"

#ifndef KELPO_SANITIZED
namespace {
std::atomic<bool> forbidden{false};
std::atomic<unsigned> violations{0};
void check() {
    if (forbidden.load(std::memory_order_relaxed)) violations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
ssize_t __write(int, const void*, std::size_t);

void* malloc(std::size_t n) {
    check();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    check();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    check();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) {
    check();
    return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    check();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    check();
    *out = __libc_memalign(align, n);
    return *out != nullptr ? 0 : 12;
}
void free(void* p) {
    if (p != nullptr) check();
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
    using Lock = int (*)(pthread_mutex_t*);
    static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    check();
    return next(m);
}
ssize_t write(int fd, const void* bytes, std::size_t n) {
    check();
    return __write(fd, bytes, n);
}
}
#endif

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

double rms_of(const std::vector<double>& samples) {
    double sum = 0;
    for (double s : samples) sum += s * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(PluginRealTime, RunNeitherAllocatesNorLocksNorWrites) {
#ifdef KELPO_SANITIZED
    GTEST_SKIP() << "the sanitizers own the allocator";
#else
    point_lv2_path_at_the_build();
    const Example example = make_example("kelpo_plugin_rt_");
    // The hook itself: an allocation while it is on is seen.
    forbidden = true;
    void* probe = std::malloc(16);
    forbidden = false;
    std::free(probe);
    ASSERT_EQ(violations.exchange(0), 1u);

    checks::Lv2Host host;
    ASSERT_EQ(host.open(kPluginUri, 44100, 8192), "");
    const auto events = midi_events(example.midi, 44100);
    const std::uint64_t frames = events.back().frame + 44100;
    std::uint64_t step = 0;
    const auto before_block = [&](checks::Lv2Host& h, std::uint64_t) {
        ++step;
        if (step == 3 || step == 400) h.set_bank(example.bank);
        if (step == 200) h.set_bank(example.midi);   // not a bank: the worker says so
        for (int c = 0; c < 8; ++c) h.mute[c] = (step / 50 + static_cast<std::uint64_t>(c)) % 3 == 0 ? 1.0f : 0.0f;
        h.gain_db = static_cast<float>(step % 7) - 3.0f;
    };
    const auto during_run = [](auto&& call) {
        forbidden = true;
        call();
        forbidden = false;
    };
    const std::vector<double> played = play(host, events, frames, {1, 333, 8192, 64}, before_block, during_run);
    EXPECT_EQ(violations.load(), 0u);
    EXPECT_EQ(host.last_notified_path, example.bank);
    EXPECT_GT(rms_of(played), 100.0);
    fs::remove_all(example.dir);
#endif
}

}  // namespace
}  // namespace kelpo::test
