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

#include "convert/bank_writer.h"
#include "bank/fxb.h"
#include "convert/conversion.h"
#include "convert/scan_and_load.h"
#include "interpret/interpreter.h"
#include "interpret/sink_pair.h"
#include "mdx/voices.h"
#include "smf/chunk_writer.h"
#include "songs.h"

namespace {

using namespace kelpo;
using bench::dense_song;
using bench::large_song;

std::vector<std::uint8_t> file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

// A conversion that has read its song, ready for the phase under test.
std::unique_ptr<Conversion> loaded_run(const std::vector<std::uint8_t>& song) {
    auto run = std::make_unique<Conversion>();
    prepare_conversion(*run);
    run->input.memory = song.data();
    run->input.memory_size = song.size();
    scan_and_load(run->input, run->layout, run->data, run->log);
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
        Log log;
        scan_and_load(input, layout, data, log);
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
        run->track.write_index = 0;   // each chunk from the start, as the tool builds them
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
        run->log.text.pending.clear();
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
        run->log.text.pending.clear();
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
        ByteOutput out;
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
