// The LV2 glue around the instrument core: ports, the bank as a file
// parameter (loaded by the worker, off the audio thread), and the bank's
// bytes in the saved state. The ports are those of kelpo.ttl.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bank/fxb.h"
#include "plugin/core.h"

#define KELPO_LV2_URI "http://kelpo.invalid/lv2/kelpo"

namespace {

using kelpo::plugin::Core;

enum Port : std::uint32_t {
    kControl = 0,   // atom input: MIDI and patch messages
    kNotify,        // atom output: the bank parameter's value
    kLeft,
    kRight,
    kGain,          // dB
    kMute1,         // .. kMute1 + 7
    kLatency = kMute1 + kelpo::preview::kChipChannels,
    kPortCount
};

// A bank as read from its file: the bytes that the state keeps and the
// voices that play.
struct LoadedBank {
    std::vector<std::uint8_t> bytes;
    kelpo::VoiceBank voices;
    std::string path;
    LoadedBank* next_retired = nullptr;
};

struct Uris {
    LV2_URID atom_Path, atom_Chunk, atom_Object, atom_Blank, atom_URID, atom_Sequence;
    LV2_URID midi_Event, patch_Set, patch_Get, patch_property, patch_value;
    LV2_URID bank, bank_bytes;
};

struct Plugin {
    std::unique_ptr<Core> core;
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    float* left = nullptr;
    float* right = nullptr;
    const float* gain = nullptr;
    const float* mute[kelpo::preview::kChipChannels] = {};
    float* latency = nullptr;
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Logger logger{};
    LV2_Atom_Forge forge{};
    Uris uris{};
    float gain_db = 0.0f;
    // The bank that plays: swapped by the audio thread (a worker's answer)
    // and by restore; read by save, which may run beside run(). Banks
    // replaced are kept until a call that nothing runs beside frees them.
    std::atomic<LoadedBank*> current{nullptr};
    LoadedBank* retired = nullptr;
    bool tell_bank = false;   // the parameter's value is to be sent out
};

void free_retired(Plugin& p) {
    while (p.retired != nullptr) {
        LoadedBank* next = p.retired->next_retired;
        delete p.retired;
        p.retired = next;
    }
}

// Plays `bank` (null: the default voices). Real-time safe.
void install(Plugin& p, LoadedBank* bank) {
    LoadedBank* old = p.current.exchange(bank);
    if (old != nullptr) {
        old->next_retired = p.retired;
        p.retired = old;
    }
    kelpo::plugin::core_set_bank(*p.core, bank != nullptr ? &bank->voices : nullptr);
    p.tell_bank = true;
}

// A bank from its file's bytes; null when they are not a bank.
LoadedBank* bank_from_bytes(const std::uint8_t* bytes, std::size_t size, const char* path) {
    auto bank = std::unique_ptr<LoadedBank>(new (std::nothrow) LoadedBank);
    if (!bank) return nullptr;
    kelpo::init_bank(bank->voices);
    if (!kelpo::read_fxb(bytes, size, bank->voices)) return nullptr;
    bank->bytes.assign(bytes, bytes + size);
    bank->path = path != nullptr ? path : "";
    return bank.release();
}

// A bank from its file; null, with the reason on the host's log, when it
// cannot be read or is not a bank.
LoadedBank* bank_from_file(Plugin& p, const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        lv2_log_error(&p.logger, "kelpo: cannot open the bank %s\n", path);
        return nullptr;
    }
    std::vector<std::uint8_t> bytes(kelpo::kFxbSize + 1);
    const std::size_t size = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    LoadedBank* bank = failed ? nullptr : bank_from_bytes(bytes.data(), size, path);
    if (bank == nullptr) lv2_log_error(&p.logger, "kelpo: %s is not a bank file made by kelpo\n", path);
    return bank;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    auto p = std::unique_ptr<Plugin>(new (std::nothrow) Plugin);
    if (!p) return nullptr;
    LV2_Log_Log* log = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) p->map = static_cast<LV2_URID_Map*>(features[i]->data);
        if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0) {
            p->schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
        }
        if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0) log = static_cast<LV2_Log_Log*>(features[i]->data);
    }
    if (p->map == nullptr || p->schedule == nullptr) return nullptr;
    lv2_log_logger_init(&p->logger, p->map, log);
    const double whole = std::floor(rate + 0.5);
    if (!(whole >= 0 && whole < 4294967296.0) || !kelpo::plugin::core_rate_valid(static_cast<std::uint32_t>(whole))) {
        lv2_log_error(&p->logger, "kelpo: cannot play at %.0f Hz\n", rate);
        return nullptr;
    }
    p->core = std::unique_ptr<Core>(new (std::nothrow) Core);
    if (!p->core || !kelpo::plugin::core_start(*p->core, static_cast<std::uint32_t>(whole))) return nullptr;
    LV2_URID_Map* m = p->map;
    Uris& u = p->uris;
    u.atom_Path = m->map(m->handle, LV2_ATOM__Path);
    u.atom_Chunk = m->map(m->handle, LV2_ATOM__Chunk);
    u.atom_Object = m->map(m->handle, LV2_ATOM__Object);
    u.atom_Blank = m->map(m->handle, LV2_ATOM__Blank);
    u.atom_URID = m->map(m->handle, LV2_ATOM__URID);
    u.atom_Sequence = m->map(m->handle, LV2_ATOM__Sequence);
    u.midi_Event = m->map(m->handle, LV2_MIDI__MidiEvent);
    u.patch_Set = m->map(m->handle, LV2_PATCH__Set);
    u.patch_Get = m->map(m->handle, LV2_PATCH__Get);
    u.patch_property = m->map(m->handle, LV2_PATCH__property);
    u.patch_value = m->map(m->handle, LV2_PATCH__value);
    u.bank = m->map(m->handle, KELPO_LV2_URI "#bank");
    u.bank_bytes = m->map(m->handle, KELPO_LV2_URI "#bankFile");
    lv2_atom_forge_init(&p->forge, m);
    return p.release();
}

void connect_port(LV2_Handle instance, std::uint32_t port, void* data) {
    Plugin& p = *static_cast<Plugin*>(instance);
    switch (port) {
        case kControl: p.control = static_cast<const LV2_Atom_Sequence*>(data); break;
        case kNotify: p.notify = static_cast<LV2_Atom_Sequence*>(data); break;
        case kLeft: p.left = static_cast<float*>(data); break;
        case kRight: p.right = static_cast<float*>(data); break;
        case kGain: p.gain = static_cast<const float*>(data); break;
        case kLatency: p.latency = static_cast<float*>(data); break;
        default:
            if (port >= kMute1 && port < kLatency) p.mute[port - kMute1] = static_cast<const float*>(data);
            break;
    }
}

void activate(LV2_Handle instance) {
    Plugin& p = *static_cast<Plugin*>(instance);
    free_retired(p);
    kelpo::plugin::core_start(*p.core, p.core->rate);
}

// The value of the bank parameter on the notify port, as patch:Set.
void send_bank(Plugin& p) {
    const LoadedBank* bank = p.current.load();
    const char* path = bank != nullptr ? bank->path.c_str() : "";
    LV2_Atom_Forge& forge = p.forge;
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &frame, 0, p.uris.patch_Set);
    lv2_atom_forge_key(&forge, p.uris.patch_property);
    lv2_atom_forge_urid(&forge, p.uris.bank);
    lv2_atom_forge_key(&forge, p.uris.patch_value);
    lv2_atom_forge_path(&forge, path, static_cast<std::uint32_t>(std::strlen(path)));
    lv2_atom_forge_pop(&forge, &frame);
}

// A patch message for the bank parameter: Set hands its path to the worker,
// Get asks for its value.
void patch_message(Plugin& p, const LV2_Atom_Object* object) {
    const Uris& u = p.uris;
    if (object->body.otype == u.patch_Get) {
        p.tell_bank = true;
        return;
    }
    if (object->body.otype != u.patch_Set) return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, u.patch_property, &property, u.patch_value, &value, 0);
    if (property == nullptr || property->type != u.atom_URID ||
        reinterpret_cast<const LV2_Atom_URID*>(property)->body != u.bank) {
        return;
    }
    if (value == nullptr || value->type != u.atom_Path || value->size == 0) return;
    // The path and its NUL, copied by the host.
    p.schedule->schedule_work(p.schedule->handle, lv2_atom_total_size(value), value);
}

void run(LV2_Handle instance, std::uint32_t frames) {
    Plugin& p = *static_cast<Plugin*>(instance);
    Core& core = *p.core;
    if (p.gain != nullptr && *p.gain != p.gain_db) {
        p.gain_db = *p.gain;
        core.gain = std::pow(10.0, std::fmax(-90.0, std::fmin(24.0, static_cast<double>(p.gain_db))) / 20);
    }
    std::uint8_t heard = 0;
    for (int c = 0; c < kelpo::preview::kChipChannels; ++c) {
        if (p.mute[c] == nullptr || *p.mute[c] <= 0.5f) heard = static_cast<std::uint8_t>(heard | 1 << c);
    }
    kelpo::plugin::core_set_heard(core, heard);
    if (p.latency != nullptr) *p.latency = static_cast<float>(core.latency);

    kelpo::plugin::core_begin(core, p.left, p.right, frames);
    LV2_ATOM_SEQUENCE_FOREACH (p.control, event) {
        if (event->body.type == p.uris.midi_Event) {
            const auto offset = static_cast<std::uint32_t>(event->time.frames < 0 ? 0 : event->time.frames);
            kelpo::plugin::core_midi(core, offset, reinterpret_cast<const std::uint8_t*>(event + 1), event->body.size);
        } else if (event->body.type == p.uris.atom_Object || event->body.type == p.uris.atom_Blank) {
            patch_message(p, reinterpret_cast<const LV2_Atom_Object*>(&event->body));
        }
    }
    kelpo::plugin::core_end(core);

    if (p.notify != nullptr) {
        const std::uint32_t capacity = p.notify->atom.size;
        lv2_atom_forge_set_buffer(&p.forge, reinterpret_cast<std::uint8_t*>(p.notify), capacity);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&p.forge, &frame, 0);
        if (p.tell_bank) {
            send_bank(p);
            p.tell_bank = false;
        }
        lv2_atom_forge_pop(&p.forge, &frame);
    }
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle instance) {
    Plugin* p = static_cast<Plugin*>(instance);
    free_retired(*p);
    delete p->current.load();
    delete p;
}

// ---- the worker ----------------------------------------------------------

// A path (a patch:Set's atom:Path) in: the bank read and handed back as a
// pointer; an answer that cannot be sent is freed here.
LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       std::uint32_t size, const void* data) {
    Plugin& p = *static_cast<Plugin*>(instance);
    const auto* atom = static_cast<const LV2_Atom*>(data);
    if (size < sizeof(LV2_Atom) || atom->type != p.uris.atom_Path || atom->size > size - sizeof(LV2_Atom)) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    const std::string path(reinterpret_cast<const char*>(atom + 1), strnlen(reinterpret_cast<const char*>(atom + 1), atom->size));
    LoadedBank* bank = bank_from_file(p, path.c_str());
    if (bank == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    if (respond(handle, sizeof bank, &bank) != LV2_WORKER_SUCCESS) {
        delete bank;
        return LV2_WORKER_ERR_NO_SPACE;
    }
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status work_response(LV2_Handle instance, std::uint32_t size, const void* data) {
    Plugin& p = *static_cast<Plugin*>(instance);
    if (size != sizeof(LoadedBank*)) return LV2_WORKER_ERR_UNKNOWN;
    LoadedBank* bank = nullptr;
    std::memcpy(&bank, data, sizeof bank);
    install(p, bank);
    return LV2_WORKER_SUCCESS;
}

// ---- the state -------------------------------------------------------------

// The host's path mapping for the state, when it offers one, and how a
// mapped path is to be freed.
struct PathFeatures {
    const LV2_State_Map_Path* map = nullptr;
    const LV2_State_Free_Path* free = nullptr;
};

PathFeatures path_features(const LV2_Feature* const* features) {
    PathFeatures paths;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_STATE__mapPath) == 0) {
            paths.map = static_cast<const LV2_State_Map_Path*>(features[i]->data);
        }
        if (std::strcmp(features[i]->URI, LV2_STATE__freePath) == 0) {
            paths.free = static_cast<const LV2_State_Free_Path*>(features[i]->data);
        }
    }
    return paths;
}

void free_mapped(const PathFeatures& paths, char* path) {
    if (paths.free != nullptr) {
        paths.free->free_path(paths.free->handle, path);
    } else {
        std::free(path);
    }
}

// The bank's path (as the host maps it) and the file's bytes, so that a
// saved project plays the same voices when the file has moved or changed.
LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t,
                      const LV2_Feature* const* features) {
    Plugin& p = *static_cast<Plugin*>(instance);
    const LoadedBank* bank = p.current.load();
    if (bank == nullptr) return LV2_STATE_SUCCESS;
    const PathFeatures paths = path_features(features);
    const std::uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    LV2_State_Status status = store(handle, p.uris.bank_bytes, bank->bytes.data(), bank->bytes.size(),
                                    p.uris.atom_Chunk, flags);
    if (status != LV2_STATE_SUCCESS || bank->path.empty()) return status;
    if (paths.map != nullptr) {
        char* abstract = paths.map->abstract_path(paths.map->handle, bank->path.c_str());
        if (abstract == nullptr) return LV2_STATE_ERR_UNKNOWN;
        status = store(handle, p.uris.bank, abstract, std::strlen(abstract) + 1, p.uris.atom_Path, flags);
        free_mapped(paths, abstract);
        return status;
    }
    return store(handle, p.uris.bank, bank->path.c_str(), bank->path.size() + 1, p.uris.atom_Path, flags);
}

// The bank from the saved bytes; from the saved path when there are none;
// the default voices when the state names no bank.
LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         std::uint32_t, const LV2_Feature* const* features) {
    Plugin& p = *static_cast<Plugin*>(instance);
    const PathFeatures paths = path_features(features);
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::string path;
    const void* value = retrieve(handle, p.uris.bank, &size, &type, &flags);
    if (value != nullptr && type == p.uris.atom_Path && size > 0) {
        const std::string stored(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
        if (paths.map != nullptr) {
            char* absolute = paths.map->absolute_path(paths.map->handle, stored.c_str());
            if (absolute != nullptr) {
                path = absolute;
                free_mapped(paths, absolute);
            }
        } else {
            path = stored;
        }
    }
    LoadedBank* bank = nullptr;
    value = retrieve(handle, p.uris.bank_bytes, &size, &type, &flags);
    if (value != nullptr && type == p.uris.atom_Chunk) {
        bank = bank_from_bytes(static_cast<const std::uint8_t*>(value), size, path.c_str());
        if (bank == nullptr) {
            lv2_log_error(&p.logger, "kelpo: the saved bank is damaged\n");
            return LV2_STATE_ERR_UNKNOWN;
        }
    } else if (!path.empty()) {
        bank = bank_from_file(p, path.c_str());
        if (bank == nullptr) return LV2_STATE_ERR_UNKNOWN;
    }
    install(p, bank);
    free_retired(p);
    return LV2_STATE_SUCCESS;
}

const void* extension_data(const char* uri) {
    static const LV2_Worker_Interface worker = {work, work_response, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    KELPO_LV2_URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data,
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
