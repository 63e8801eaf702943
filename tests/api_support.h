// The songs the API is checked on, and a conversion held in C++ strings.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assembler.h"
#include "kelpo/kelpo.h"
#include "songs.h"
#include "support.h"

namespace kelpo::test {

struct Converted {
    kelpo_status status = KELPO_BAD_ARGUMENT;
    std::string bank, midi, log;
    bool has_bank = false, has_midi = false, has_log = false;
};

// One buffer of a result as a string, and whether there was one.
template <class Byte>
void take(const Byte* bytes, std::size_t size, std::string& out, bool& present) {
    present = bytes != nullptr;
    if (present) out.assign(reinterpret_cast<const char*>(bytes), size);
}

inline Converted convert(const std::string& song, const char* name, unsigned flags) {
    kelpo_conversion c;
    Converted out;
    out.status = kelpo_convert(song.data(), song.size(), name, flags, &c);
    take(c.bank, c.bank_size, out.bank, out.has_bank);
    take(c.midi, c.midi_size, out.midi, out.has_midi);
    take(c.log, c.log_size, out.log, out.has_log);
    kelpo_conversion_free(&c);
    return out;
}

struct Inspected {
    kelpo_status status = KELPO_BAD_ARGUMENT;
    std::string json, svg, log;
    bool has_json = false, has_svg = false, has_log = false;
};

inline Inspected inspect(const std::string& song, const char* name) {
    kelpo_inspection c;
    Inspected out;
    out.status = kelpo_inspect(song.data(), song.size(), name, 0, &c);
    take(c.json, c.json_size, out.json, out.has_json);
    take(c.svg, c.svg_size, out.svg, out.has_svg);
    take(c.log, c.log_size, out.log, out.has_log);
    kelpo_inspection_free(&c);
    return out;
}

struct TestSong {
    std::string label;   // a file name for it
    std::string bytes;
};

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The example song; the test fixtures, the fuzzer's seeds and the end-to-end
// tests' songs assembled from their sources; every file of the fuzzer's
// corpus and regressions.
inline std::vector<TestSong> test_songs() {
    namespace fs = std::filesystem;
    std::vector<TestSong> songs;
    songs.push_back({"demo.mdx", file_bytes(KELPO_EXAMPLE_SONG)});
    std::vector<fs::path> sources, files;
    for (const char* dir : {KELPO_FIXTURES, KELPO_FUZZ_DIR "/seeds"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() == ".txt") sources.push_back(entry.path());
        }
    }
    for (const char* dir : {KELPO_FUZZ_DIR "/corpus", KELPO_FUZZ_DIR "/regressions"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file() && entry.path().filename() != "README") files.push_back(entry.path());
        }
    }
    std::sort(sources.begin(), sources.end());
    std::sort(files.begin(), files.end());
    for (const fs::path& source : sources) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!mdxasm::assemble(file_bytes(source), bytes, error)) {
            ADD_FAILURE() << source << ": " << error;
            continue;
        }
        songs.push_back({"asm_" + source.stem().string() + ".mdx", std::string(bytes.begin(), bytes.end())});
    }
    for (const auto& [label, source] : {std::pair{"e2e_simple.mdx", kSimple}, std::pair{"e2e_no_voices.mdx", kNoVoices},
                                        std::pair{"e2e_two_voices.mdx", kTwoVoices}}) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(mdxasm::assemble(source, bytes, error)) << label << ": " << error;
        songs.push_back({label, std::string(bytes.begin(), bytes.end())});
    }
    std::istringstream damaged(file_bytes(KELPO_FUZZ_DIR "/seeds/damaged.hex"));
    int n = 0;
    for (std::string line; std::getline(damaged, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::uint8_t> bytes = hex(line);
        songs.push_back({"seed_" + std::to_string(++n) + ".mdx", std::string(bytes.begin(), bytes.end())});
    }
    for (const fs::path& file : files) songs.push_back({"corpus_" + file.filename().string(), file_bytes(file)});
    return songs;
}

}  // namespace kelpo::test
