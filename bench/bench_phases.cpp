// Each phase of a run in process, on the example song and on a large
// generated one, in bytes per second; and the baseline the track pass is
// measured against: a plain loop appending as many bytes one at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "bank/fxb.h"
#include "driver/run.h"
#include "mdx/voices.h"

namespace {

using namespace kelpo;

std::vector<std::uint8_t> example_song() {
    std::ifstream in(KELPO_EXAMPLE_SONG, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Eight tracks filling a 64 KiB data block: notes, ties, long portamento
// notes, volume and pan changes, nested repeats; 64 voice records at the end.
std::vector<std::uint8_t> large_song() {
    constexpr int kTracks = 8;
    constexpr std::size_t kVoiceBytes = 64 * 27;
    constexpr std::size_t kTrackBytes = (65536 - 2 - 2 * kTracks - kVoiceBytes) / kTracks;
    std::vector<std::uint8_t> block(2 + 2 * kTracks);
    for (int t = 0; t < kTracks; ++t) {
        std::size_t start = block.size();
        block[2 + 2 * t] = static_cast<std::uint8_t>(start >> 8);
        block[3 + 2 * t] = static_cast<std::uint8_t>(start);
        const std::uint8_t head[] = {0xFF, 0xC8, 0xFD, static_cast<std::uint8_t>(t), 0xFB, 0x0D, 0xFC, 0x03};
        block.insert(block.end(), std::begin(head), std::end(head));
        // Figures of 32 bytes until the track's share is used.
        static const std::uint8_t kFigure[] = {
            0xF6, 0x02, 0x00,                    // repeat twice
            0xF6, 0x02, 0x00,                    //   repeat twice
            0xA0, 0x0B, 0xF7, 0xA4, 0x0B, 0xA4, 0x0B,  // note, tie, joined note
            0xF5, 0xFF, 0xF7,                    //   end (back 9 bytes)
            0xF2, 0x00, 0x40, 0xA7, 0x7F,        //   glide over 128 clocks
            0x17, 0xFB, 0x85,                    //   rest, volume
            0xF5, 0xFF, 0xE8,                    // end (back 24 bytes)
            0xFC, 0x01, 0x80, 0x05, 0x17,        // pan, note, rest
        };
        while (block.size() - start + sizeof kFigure + 1 <= kTrackBytes) {
            block.insert(block.end(), std::begin(kFigure), std::end(kFigure));
        }
        block.push_back(0xF1);
    }
    block[0] = static_cast<std::uint8_t>(block.size() >> 8);
    block[1] = static_cast<std::uint8_t>(block.size());
    for (int v = 0; v < 64; ++v) {
        for (int i = 0; i < 27; ++i) block.push_back(static_cast<std::uint8_t>(i == 0 ? v : 0x11 * i + v));
    }
    block.resize(65536, 0xF1);
    static const std::uint8_t kHeader[] = {'B', 'i', 'g', 0x0D, 0x0A, 0x1A, 0x00};
    std::vector<std::uint8_t> song(sizeof kHeader + block.size());
    std::copy(std::begin(kHeader), std::end(kHeader), song.begin());
    std::copy(block.begin(), block.end(), song.begin() + sizeof kHeader);
    return song;
}

const std::vector<std::uint8_t>& song_for(int which) {
    static const std::vector<std::uint8_t> example = example_song();
    static const std::vector<std::uint8_t> large = large_song();
    return which == 0 ? example : large;
}

// A run that has read its song, ready for the phase under test.
std::unique_ptr<Run> loaded_run(const std::vector<std::uint8_t>& song) {
    auto run = std::make_unique<Run>();
    start_run(*run);
    run->input.memory = song.data();
    run->input.memory_size = song.size();
    scan_header(run->input, run->layout, run->log);
    load_data(run->input, run->layout, run->data, run->log);
    return run;
}

void label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "example song" : "large song"); }

void BM_ScanAndLoad(benchmark::State& state) {
    const auto& song = song_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        InputReader input;
        input.memory = song.data();
        input.memory_size = song.size();
        MdxLayout layout;
        DataBlock data;
        Sink log;
        scan_header(input, layout, log);
        load_data(input, layout, data, log);
        benchmark::DoNotOptimize(data.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * song.size()));
    label(state);
}

void BM_DecodeVoices(benchmark::State& state) {
    auto run = loaded_run(song_for(static_cast<int>(state.range(0))));
    std::size_t voice_bytes = run->data.bytes.size() - run->layout.voice_offset;
    for (auto _ : state) {
        decode_voices(run->data, run->layout, "song.mdx", run->bank);
        benchmark::DoNotOptimize(run->bank.slots.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * voice_bytes));
    label(state);
}

// MIDI bytes produced by one track pass, for the baseline below.
std::size_t midi_bytes(int which) {
    auto run = loaded_run(song_for(which));
    int tracks = std::min(run->layout.track_count, kMaxTracks);
    TrackPass pass{run->data, run->track, run->state, run->bank, run->log};
    translate_tracks(pass, run->layout, tracks, true, run->out);
    return run->out.pending.size();
}

void BM_TrackPass(benchmark::State& state) {
    auto run = loaded_run(song_for(static_cast<int>(state.range(0))));
    int tracks = std::min(run->layout.track_count, kMaxTracks);
    std::size_t produced = 0;
    for (auto _ : state) {
        run->state = TranslatorState{};
        run->out.pending.clear();
        run->log.pending.clear();
        TrackPass pass{run->data, run->track, run->state, run->bank, run->log};
        translate_tracks(pass, run->layout, tracks, true, run->out);
        produced = run->out.pending.size();
        benchmark::DoNotOptimize(run->out.pending.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * produced));
    state.counters["midi_bytes"] = static_cast<double>(produced);
    label(state);
}

// The baseline: the same number of bytes, appended one at a time.
void BM_PushBackBaseline(benchmark::State& state) {
    const std::size_t count = midi_bytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count));
    label(state);
}

void BM_WriteFxb(benchmark::State& state) {
    auto run = loaded_run(song_for(static_cast<int>(state.range(0))));
    decode_voices(run->data, run->layout, "song.mdx", run->bank);
    for (auto _ : state) {
        Sink out;
        write_fxb(run->bank, out);
        benchmark::DoNotOptimize(out.pending.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFxbSize));
    label(state);
}

}  // namespace

BENCHMARK(BM_ScanAndLoad)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeVoices)->Arg(0)->Arg(1);
BENCHMARK(BM_TrackPass)->Arg(0)->Arg(1);
BENCHMARK(BM_PushBackBaseline)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteFxb)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
