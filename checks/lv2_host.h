// A small LV2 host on lilv for the plug-in's tests and benchmark: it finds
// a plug-in by its URI on LV2_PATH as a DAW does, gives it the features it
// asks for (URID map, a worker, a log), feeds it blocks of MIDI events and
// patch messages, and runs its worker between blocks. What run() reaches of
// the host (the worker's schedule, the buffers) neither allocates nor locks.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelpo::checks {

struct MidiAt {
    std::uint32_t frame = 0;   // within the block
    std::uint8_t bytes[3] = {};
    std::uint32_t size = 3;
};

struct Lv2Host {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names;   // names[id - 1]
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    LV2_Worker_Schedule schedule{};
    LV2_Log_Log log{};
    LV2_Feature map_feature{}, unmap_feature{}, schedule_feature{}, log_feature{};
    const LV2_Feature* features[5] = {};
    const LV2_Worker_Interface* worker = nullptr;
    // One message from run() to the worker, one answer back.
    std::uint8_t work_message[4096] = {};
    std::uint32_t work_size = 0;
    std::uint8_t work_answer[4096] = {};
    std::uint32_t answer_size = 0;
    bool answer_overflow = false;
    // The ports, by the plug-in's symbols.
    std::uint32_t max_block = 0;
    alignas(8) std::uint8_t control[65536] = {};
    alignas(8) std::uint8_t notify[65536] = {};
    std::vector<float> left, right;
    float gain_db = 0;
    float mute[8] = {};
    float latency = 0;
    std::vector<std::uint8_t> pending_patch;   // a patch message for the next block
    std::uint32_t errors_logged = 0;
    std::string last_notified_path;            // the bank parameter's value, as the plug-in sent it

    Lv2Host() = default;
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;
    ~Lv2Host() { close(); }

    static int log_vprintf(LV2_Log_Handle h, LV2_URID, const char* fmt, std::va_list args) {
        ++static_cast<Lv2Host*>(h)->errors_logged;
        return std::vfprintf(stderr, fmt, args);
    }
    static int log_printf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
        std::va_list args;
        va_start(args, fmt);
        const int n = log_vprintf(h, type, fmt, args);
        va_end(args);
        return n;
    }

    LV2_URID id(const char* uri) {
        auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(names.size() + 1));
        if (added) names.emplace_back(uri);
        return it->second;
    }

    void close() {
        if (instance != nullptr) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
            instance = nullptr;
        }
        if (world != nullptr) {
            lilv_world_free(world);
            world = nullptr;
        }
    }

    // Loads every bundle on LV2_PATH and instantiates `uri` at `rate`.
    // Empty when it works, or what failed.
    std::string open(const char* uri, double rate, std::uint32_t block) {
        max_block = block;
        left.assign(block, 0.0f);
        right.assign(block, 0.0f);
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle h, const char* u) { return static_cast<Lv2Host*>(h)->id(u); };
        unmap.handle = this;
        unmap.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID u) -> const char* {
            auto* host = static_cast<Lv2Host*>(h);
            return u >= 1 && u <= host->names.size() ? host->names[u - 1].c_str() : nullptr;
        };
        schedule.handle = this;
        schedule.schedule_work = [](LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data) {
            auto* host = static_cast<Lv2Host*>(h);
            if (size > sizeof host->work_message || host->work_size != 0) return LV2_WORKER_ERR_NO_SPACE;
            std::memcpy(host->work_message, data, size);
            host->work_size = size;
            return LV2_WORKER_SUCCESS;
        };
        log.handle = this;
        log.printf = log_printf;
        log.vprintf = log_vprintf;
        map_feature = {LV2_URID__map, &map};
        unmap_feature = {LV2_URID__unmap, &unmap};
        schedule_feature = {LV2_WORKER__schedule, &schedule};
        log_feature = {LV2_LOG__log, &log};
        features[0] = &map_feature;
        features[1] = &unmap_feature;
        features[2] = &schedule_feature;
        features[3] = &log_feature;
        features[4] = nullptr;

        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* name = lilv_new_uri(world, uri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), name);
        lilv_node_free(name);
        if (plugin == nullptr) return std::string("no plug-in ") + uri + " on LV2_PATH";
        instance = lilv_plugin_instantiate(plugin, rate, features);
        if (instance == nullptr) return "instantiate failed";
        worker = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
        if (worker == nullptr) return "no worker interface";
        for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            void* data = nullptr;
            if (symbol == "control") data = control;
            if (symbol == "notify") data = notify;
            if (symbol == "out_left") data = left.data();
            if (symbol == "out_right") data = right.data();
            if (symbol == "gain") data = &gain_db;
            if (symbol == "latency") data = &latency;
            if (symbol.size() == 6 && symbol.compare(0, 5, "mute_") == 0 && symbol[5] >= 'a' && symbol[5] <= 'h') {
                data = &mute[symbol[5] - 'a'];
            }
            if (data == nullptr) return "unknown port " + symbol;
            lilv_instance_connect_port(instance, i, data);
        }
        lilv_instance_activate(instance);
        return "";
    }

    // A patch:Set of the bank parameter to `path`, sent with the next block.
    void set_bank(const std::string& path) {
        pending_patch.assign(1024 + path.size(), 0);
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &map);
        lv2_atom_forge_set_buffer(&forge, pending_patch.data(), pending_patch.size());
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge, &frame, 0, id(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, id(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, id("http://kelpo.invalid/lv2/kelpo#bank"));
        lv2_atom_forge_key(&forge, id(LV2_PATCH__value));
        lv2_atom_forge_path(&forge, path.c_str(), static_cast<std::uint32_t>(path.size()));
        lv2_atom_forge_pop(&forge, &frame);
        const auto* atom = reinterpret_cast<const LV2_Atom*>(pending_patch.data());
        pending_patch.resize(lv2_atom_total_size(atom));
    }

    // One block of `frames` (at most the block size given to open) with
    // `events`, frames in order; then the worker's work and its answer, as a
    // host's worker thread and audio thread would hand them over.
    // `during_run` brackets run() and the worker's answer (the audio
    // thread's calls).
    template <typename Bracket>
    void block(std::uint32_t frames, const MidiAt* events, std::size_t count, Bracket&& during_run) {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &map);
        lv2_atom_forge_set_buffer(&forge, control, sizeof control);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&forge, &frame, 0);
        if (!pending_patch.empty()) {
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_write(&forge, pending_patch.data(), static_cast<std::uint32_t>(pending_patch.size()));
            pending_patch.clear();
        }
        const LV2_URID midi = id(LV2_MIDI__MidiEvent);
        for (std::size_t i = 0; i < count; ++i) {
            lv2_atom_forge_frame_time(&forge, events[i].frame);
            lv2_atom_forge_atom(&forge, events[i].size, midi);
            lv2_atom_forge_write(&forge, events[i].bytes, events[i].size);
        }
        lv2_atom_forge_pop(&forge, &frame);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(notify);
        out->atom.type = 0;
        out->atom.size = sizeof notify - sizeof(LV2_Atom);
        during_run([&] { lilv_instance_run(instance, frames); });
        read_notify();
        if (work_size != 0) {
            answer_size = 0;
            worker->work(lilv_instance_get_handle(instance),
                         [](LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data) {
                             auto* host = static_cast<Lv2Host*>(h);
                             if (size > sizeof host->work_answer) return LV2_WORKER_ERR_NO_SPACE;
                             std::memcpy(host->work_answer, data, size);
                             host->answer_size = size;
                             return LV2_WORKER_SUCCESS;
                         },
                         this, work_size, work_message);
            work_size = 0;
            if (answer_size != 0) {
                during_run([&] { worker->work_response(lilv_instance_get_handle(instance), answer_size, work_answer); });
                answer_size = 0;
            }
        }
    }

    void block(std::uint32_t frames, const MidiAt* events, std::size_t count) {
        block(frames, events, count, [](auto&& call) { call(); });
    }

    void read_notify() {
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify);
        if (seq->atom.type != id(LV2_ATOM__Sequence)) return;
        LV2_ATOM_SEQUENCE_FOREACH (seq, ev) {
            if (ev->body.type != id(LV2_ATOM__Object)) continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            if (object->body.otype != id(LV2_PATCH__Set)) continue;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, id(LV2_PATCH__value), &value, 0);
            if (value != nullptr && value->type == id(LV2_ATOM__Path)) {
                last_notified_path.assign(reinterpret_cast<const char*>(value + 1), strnlen(reinterpret_cast<const char*>(value + 1), value->size));
            }
        }
    }

    // The plug-in's state saved into `folder` (as a DAW saves a project) and
    // restored into this instance from there. Empty when it works.
    std::string save_state(const std::string& folder) {
        LilvState* state = lilv_state_new_from_instance(plugin, instance, &map, nullptr, nullptr, nullptr,
                                                        folder.c_str(), nullptr, nullptr, 0, features);
        if (state == nullptr) return "no state";
        const int failed = lilv_state_save(world, &map, &unmap, state, nullptr, folder.c_str(), "state.ttl");
        lilv_state_free(state);
        return failed != 0 ? "lilv_state_save failed" : "";
    }

    std::string restore_state(const std::string& folder) {
        const std::string file = folder + "/state.ttl";
        LilvState* state = lilv_state_new_from_file(world, &map, nullptr, file.c_str());
        if (state == nullptr) return "cannot read " + file;
        lilv_state_restore(state, instance, nullptr, nullptr, 0, features);
        lilv_state_free(state);
        return "";
    }
};

}  // namespace kelpo::checks
