// The parts of the safe write that do not depend on the system: temporary
// names, the signal handler's table, the whole write of bytes in memory.
#include "base/safe_write.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

#include "base/process.h"
#include "base/safe_write_common.h"

namespace kelpo {

namespace safe_write_detail {

namespace {

// The named temporary files being written, for the signal handler: a signal
// may arrive on any thread at any moment, and this table is all a handler
// can safely reach. The one mutable global of the module, used only once a
// program asks for it. A slot goes through these states:
//   0 free
//   1 claimed: its name is being set
//   2 opening: the name is set, the file may be being created
//   3 created: the file exists (until it is renamed or removed)
// The handler, which may run while other threads go on, first sets `dying`
// (no slot is claimed after that), then removes every created file and
// waits for the slots being claimed or opened to get past their open, so
// that no file is created behind its back before the process ends. A slot
// holds a pointer to the name, which its SafeFile keeps until the slot is
// released: the table is small, and a look through it touches one page.
struct SignalSlot {
    std::atomic<int> state{0};
    std::atomic<const char*> name{nullptr};
};
SignalSlot signal_slots[kSignalSlots];
std::atomic<bool> signal_cleanup{false};
std::atomic<bool> signal_dying{false};

const char kDigits[] = "0123456789abcdef";
constexpr std::size_t kRandomDigits = 12;

}  // namespace

std::string temp_name(const char* program, unsigned attempt) {
    // The thread, the time to the nanosecond and the attempt, mixed
    // (SplitMix64's finaliser). The file is created only where no file has
    // the name, so a clash costs one attempt.
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) * 0x9E3779B97F4A7C15ull;
    x += attempt * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    std::string name = ".";
    name += program;
    name += '-';
    for (std::size_t i = 0; i < kRandomDigits; ++i) name += kDigits[(x >> (4 * i)) & 15];
    return name + ".tmp";
}

bool is_temp_name(const std::string& name, const char* program) {
    const std::size_t length = std::strlen(program);
    if (name.size() != 1 + length + 1 + kRandomDigits + 4) return false;
    if (name[0] != '.' || name.compare(1, length, program) != 0 || name[1 + length] != '-') return false;
    for (std::size_t i = 0; i < kRandomDigits; ++i) {
        if (std::strchr(kDigits, name[2 + length + i]) == nullptr || name[2 + length + i] == '\0') return false;
    }
    return name.compare(name.size() - 4, 4, ".tmp") == 0;
}

int claim_slot(const std::string& temp) {
    if (!signal_cleanup.load()) return kNoSlot;
    for (int i = 0; i < kSignalSlots; ++i) {
        int expected = 0;
        if (!signal_slots[i].state.compare_exchange_strong(expected, 1)) continue;
        if (signal_dying.load()) {
            signal_slots[i].state.store(0);
            return kStopping;
        }
        signal_slots[i].name.store(temp.c_str());
        signal_slots[i].state.store(2);
        return i;
    }
    return kNoSlot;
}

void slot_created(int slot) {
    if (slot >= 0) signal_slots[slot].state.store(3);
}

void release_slot(SafeFile& out) {
    if (out.slot >= 0) {
        signal_slots[out.slot].name.store(nullptr);
        signal_slots[out.slot].state.store(0);
    }
    out.slot = kNoSlot;
}

}  // namespace safe_write_detail

using namespace safe_write_detail;

void know_temporary_files() { signal_cleanup.store(true); }

void remove_known_temporary_files() {
    signal_dying.store(true);
    // Opens take microseconds; a thread stopped inside one (the handler may
    // be running on it) is waited for no longer than this. Only a slot
    // being claimed or opened is waited for: with none, the handler is done
    // after one look.
    const long long deadline = monotonic_ms() + 500;
    for (bool busy = true; busy && monotonic_ms() < deadline;) {
        busy = false;
        for (SignalSlot& slot : signal_slots) {
            int state = slot.state.load();
            if (state == 1 || state == 2) busy = true;
            if (state != 3) continue;
            if (const char* name = slot.name.load()) unlink_in_handler(name);
        }
    }
}

bool write_file_safely(const std::string& target, const void* bytes, std::size_t size, Replace replace, int& error,
                       const SafeWriteRules& rules) {
    SafeFile out;
    error = 0;
    if (!safe_file_open(out, target, rules)) {
        error = out.error;
        return false;
    }
    if (size > 0 && std::fwrite(bytes, 1, size, out.file) != size) {
        int write_error = errno != 0 ? errno : EIO;
        safe_file_discard(out);
        error = write_error;
        return false;
    }
    bool ok = safe_file_close(out) && safe_file_commit(out, replace);
    if (!ok) error = out.error != 0 ? out.error : EIO;
    return ok;
}

}  // namespace kelpo
