// Replays every file of the given folders (the seed corpus and the inputs
// that ever made a fuzzer fail) through the fuzzers' checks: the core's
// conversion, the public API with the file's name as the song's name, the
// inspector with its reports, the warning counts against the inspector, and
// the renderer on the song and on the bytes taken as a bank and MIDI file,
// the plug-in's core on the bytes taken as MIDI messages.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "api_one.h"
#include "convert_one.h"
#include "dump_one.h"
#include "plugin_one.h"
#include "render_one.h"
#include "warnings_one.h"

int main(int argc, char** argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            kelpo::fuzz::convert_one(bytes.data(), bytes.size());
            kelpo::fuzz::api_one(bytes.data(), bytes.size(), entry.path().filename().string().c_str());
            kelpo::fuzz::dump_one(bytes.data(), bytes.size());
            kelpo::fuzz::warnings_one(bytes.data(), bytes.size());
            kelpo::fuzz::render_song_one(bytes.data(), bytes.size());
            kelpo::fuzz::render_files_one(bytes.data(), bytes.size());
            kelpo::fuzz::plugin_one(bytes.data(), bytes.size());
            ++files;
        }
    }
    std::printf("replayed %d inputs\n", files);
    return files > 0 ? 0 : 1;
}
