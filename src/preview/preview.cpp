#include "preview/preview.h"

#include <memory>

#include "bank/fxb.h"
#include "preview/smf.h"
#include "preview/stream.h"

namespace kelpo::preview {

namespace {

// All of a started stream into `out`.
void read_whole(Stream& stream, const RenderOptions& options, Rendering& out) {
    out.rate = options.rate;
    out.cut = stream.cut;
    out.samples.resize(static_cast<std::size_t>(2 * stream.length));
    out.samples.resize(2 * stream_read(stream, out.samples.data(), static_cast<std::size_t>(stream.length)));
}

}  // namespace

PreviewResult render_song(const std::uint8_t* song, std::size_t size, const char* name, const RenderOptions& options,
                          const TrackLimits& limits, Log& log, Rendering& out) {
    out = Rendering{};
    auto s = std::make_unique<SongStream>();
    const PreviewResult started = song_stream_start(*s, song, size, name, options, limits, log, false);
    if (started != PreviewResult::ok) return started;
    read_whole(s->stream, options, out);
    return PreviewResult::ok;
}

PreviewResult files_stream_start(FilesStream& s, const std::uint8_t* bank_bytes, std::size_t bank_size,
                                 const std::uint8_t* midi, std::size_t midi_size, const RenderOptions& options,
                                 Log& log, const char** problem) {
    *problem = nullptr;
    if (!render_options_valid(options)) return PreviewResult::bad_options;
    s.bank = std::make_unique<VoiceBank>();
    init_bank(*s.bank);
    if (!read_fxb(bank_bytes, bank_size, *s.bank)) return PreviewResult::not_bank;
    if ((*problem = read_smf(midi, midi_size, s.score)) != nullptr) return PreviewResult::not_midi;
    if (!stream_start(s.stream, s.score, *s.bank, options, false)) return PreviewResult::out_of_memory;
    stream_warnings(s.stream, s.score.cut_short, log);
    return PreviewResult::ok;
}

PreviewResult render_files(const std::uint8_t* bank_bytes, std::size_t bank_size, const std::uint8_t* midi,
                           std::size_t midi_size, const RenderOptions& options, Log& log, Rendering& out,
                           const char** problem) {
    out = Rendering{};
    auto s = std::make_unique<FilesStream>();
    const PreviewResult started = files_stream_start(*s, bank_bytes, bank_size, midi, midi_size, options, log, problem);
    if (started != PreviewResult::ok) return started;
    read_whole(s->stream, options, out);
    return PreviewResult::ok;
}

}  // namespace kelpo::preview
