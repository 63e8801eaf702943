// The generated benchmark songs; see songs.h.
#include "songs.h"

#include <algorithm>
#include <iterator>

namespace kelpo::bench {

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

}  // namespace kelpo::bench
