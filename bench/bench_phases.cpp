// Each phase of a run in process, on the example song and on two generated
// ones (large and command-dense), in bytes per second (and commands per
// second for the track pass); and the baseline the track pass is measured
// against: a plain loop appending as many bytes one at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "bank/fxb.h"
#include "driver/run.h"
#include "midi/interpreter.h"
#include "mdx/voices.h"

namespace {

using namespace kelpo;

std::vector<std::uint8_t> file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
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

// A song shaped like a dense real one of 60 KB: eight tracks of short notes
// (ties to the same and to other notes, rests), voice changes and pans,
// commands that are only stepped over (FE, F9, FA, EC 80), all in repeats
// nested two deep; about 107,000 commands run, 3,800 of them voice changes,
// for 230 KB of MIDI data.
std::vector<std::uint8_t> dense_song() {
    constexpr int kTracks = 8;
    constexpr std::size_t kVoiceBytes = 11 * 27;
    constexpr std::size_t kBlockBytes = 59500;
    constexpr std::size_t kTrackBytes = (kBlockBytes - 2 - 2 * kTracks - kVoiceBytes) / kTracks;
    std::vector<std::uint8_t> block(2 + 2 * kTracks);
    for (int t = 0; t < kTracks; ++t) {
        std::size_t start = block.size();
        block[2 + 2 * t] = static_cast<std::uint8_t>(start >> 8);
        block[3 + 2 * t] = static_cast<std::uint8_t>(start);
        const std::uint8_t head[] = {0xFF, 0xC8, 0xFB, 0x0D, 0xFC, 0x03};
        block.insert(block.end(), std::begin(head), std::end(head));
        std::uint8_t voice = static_cast<std::uint8_t>(t);
        // 113 commands run from 62 bytes, 4 of them voice changes.
        while (block.size() - start + 63 <= kTrackBytes) {
            voice = static_cast<std::uint8_t>((voice + 3) % 11);
            const std::uint8_t figure[] = {
                0xF6, 0x02, 0x00,                    // repeat twice
                0xF6, 0x02, 0x00,                    //   repeat twice
                0xFD, voice,                         //     voice change
                0xF7, 0xA0, 0x05, 0xA0, 0x05,        //     note tied to itself
                0xFE, 0x10, 0x20, 0xF9,              //     stepped over
                0xF7, 0xA4, 0x05, 0xA4, 0x03,        //     note tied to itself
                0xFA, 0xFE, 0x11, 0x21, 0x02,        //     stepped over, rest
                0xF7, 0xA7, 0x05, 0xA9, 0x02,        //     note tied to another
                0xF9, 0xFA, 0xFE, 0x12, 0x22,        //     stepped over
                0xEC, 0x80, 0xAB, 0x03,              //     LFO off (stepped over), note
                0xFE, 0x13, 0x23,                    //     stepped over
                0xF7, 0xB0, 0x03, 0xB0, 0x03,        //     note tied to itself
                0xF5, 0xFF, 0xD2,                    //   end: back to the voice change
                0xFC, 0x03,                          //   pan
                0xF7, 0xA0, 0x02, 0xA0, 0x02,        //   note tied to itself
                0xF5, 0xFF, 0xC5,                    // end: back to the inner repeat
            };
            block.insert(block.end(), std::begin(figure), std::end(figure));
        }
        block.push_back(0xF1);
    }
    block[0] = static_cast<std::uint8_t>(block.size() >> 8);
    block[1] = static_cast<std::uint8_t>(block.size());
    for (int v = 0; v < 11; ++v) {
        for (int i = 0; i < 27; ++i) block.push_back(static_cast<std::uint8_t>(i == 0 ? v : 0x11 * i + v));
    }
    static const std::uint8_t kHeader[] = {'D', 'e', 'n', 's', 'e', 0x0D, 0x0A, 0x1A, 0x00};
    std::vector<std::uint8_t> song(sizeof kHeader + block.size());
    std::copy(std::begin(kHeader), std::end(kHeader), song.begin());
    std::copy(block.begin(), block.end(), song.begin() + sizeof kHeader);
    return song;
}

// SONG_FILE: a song named by KELPO_BENCH_SONG, for measuring songs kept outside
// the project.
enum Song { EXAMPLE = 0, LARGE = 1, DENSE = 2, SONG_FILE = 3 };

const char* song_file() { return std::getenv("KELPO_BENCH_SONG"); }

const std::vector<std::uint8_t>& song_for(int which) {
    static const std::vector<std::uint8_t> example = file_bytes(KELPO_EXAMPLE_SONG);
    static const std::vector<std::uint8_t> large = large_song();
    static const std::vector<std::uint8_t> dense = dense_song();
    static const std::vector<std::uint8_t> file = song_file() != nullptr ? file_bytes(song_file()) : example;
    return which == EXAMPLE ? example : which == LARGE ? large : which == DENSE ? dense : file;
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

void label(benchmark::State& state) {
    static const char* const kNames[] = {"example song", "large song", "dense song", song_file()};
    state.SetLabel(kNames[state.range(0)]);
}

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

// Commands the track pass fetches on a song, over all its tracks.
std::uint64_t commands_run(int which) {
    auto run = loaded_run(song_for(which));
    int tracks = std::min(run->layout.track_count, kMaxTracks);
    MidiChunkWriter chunk{run->track};
    BankWriter bank{run->bank};
    SinkPair<MidiChunkWriter, BankWriter> sink{chunk, bank};
    std::uint64_t commands = 0;
    for (int j = 0; j < tracks; ++j) {
        interpret_track(run->data, run->layout.track_offsets[static_cast<std::size_t>(j)], j, tracks, run->state, sink,
                        nullptr);
        commands += run->state.channel.fetches;
    }
    return commands;
}

void BM_TrackPass(benchmark::State& state) {
    const std::uint64_t commands = commands_run(static_cast<int>(state.range(0)));
    auto run = loaded_run(song_for(static_cast<int>(state.range(0))));
    int tracks = std::min(run->layout.track_count, kMaxTracks);
    std::size_t produced = 0;
    for (auto _ : state) {
        run->state = PassState{};
        run->out.pending.clear();
        run->log.pending.clear();
        TrackPass pass{run->data, run->track, run->state, run->bank, run->log};
        translate_tracks(pass, run->layout, tracks, true, run->out);
        produced = run->out.pending.size();
        benchmark::DoNotOptimize(run->out.pending.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * produced));
    state.counters["midi_bytes"] = static_cast<double>(produced);
    state.counters["commands"] = static_cast<double>(commands);
    state.counters["commands/s"] =
        benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsIterationInvariantRate);
    label(state);
}

// The track pass of a run that writes no MIDI data (the bank alone): the
// chunks are only counted.
void BM_TrackPassBankOnly(benchmark::State& state) {
    const std::uint64_t commands = commands_run(static_cast<int>(state.range(0)));
    auto run = loaded_run(song_for(static_cast<int>(state.range(0))));
    int tracks = std::min(run->layout.track_count, kMaxTracks);
    for (auto _ : state) {
        run->state = PassState{};
        run->log.pending.clear();
        TrackPass pass{run->data, run->track, run->state, run->bank, run->log};
        translate_tracks(pass, run->layout, tracks, false, run->out);
        benchmark::DoNotOptimize(run->bank.slots.data());
    }
    state.counters["commands"] = static_cast<double>(commands);
    state.counters["commands/s"] =
        benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsIterationInvariantRate);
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

BENCHMARK(BM_ScanAndLoad)->Arg(EXAMPLE)->Arg(LARGE)->Arg(DENSE);
BENCHMARK(BM_DecodeVoices)->Arg(EXAMPLE)->Arg(LARGE)->Arg(DENSE);
BENCHMARK(BM_TrackPass)->Arg(EXAMPLE)->Arg(LARGE)->Arg(DENSE);
BENCHMARK(BM_TrackPassBankOnly)->Arg(EXAMPLE)->Arg(LARGE)->Arg(DENSE);
BENCHMARK(BM_PushBackBaseline)->Arg(EXAMPLE)->Arg(LARGE)->Arg(DENSE);
BENCHMARK(BM_WriteFxb)->Arg(EXAMPLE)->Arg(LARGE)->Arg(DENSE);

int main(int argc, char** argv) {
    if (song_file() != nullptr) {
        for (auto* bench : {benchmark::RegisterBenchmark("BM_ScanAndLoad", BM_ScanAndLoad),
                            benchmark::RegisterBenchmark("BM_DecodeVoices", BM_DecodeVoices),
                            benchmark::RegisterBenchmark("BM_TrackPass", BM_TrackPass),
                            benchmark::RegisterBenchmark("BM_TrackPassBankOnly", BM_TrackPassBankOnly),
                            benchmark::RegisterBenchmark("BM_PushBackBaseline", BM_PushBackBaseline),
                            benchmark::RegisterBenchmark("BM_WriteFxb", BM_WriteFxb)}) {
            bench->Arg(SONG_FILE);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
