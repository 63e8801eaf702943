// Every recorded case of a folder (NAME.writes and NAME.s16, see
// checks/opm_reference.h) through src/opm, one line each: the frames that
// agree sample for sample, the first that does not, and the RMS error of
// the 1/3-octave band levels.
//
//   kelpo_opm_reference FOLDER [NAME...]
//
// KELPO_OPM_DUMP=FOLDER also writes src/opm's output, aligned with the
// recording, as FOLDER/NAME.s16.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "opm_reference.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelpo_opm_reference FOLDER [NAME...]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i) names.emplace_back(argv[i]);
    if (names.empty()) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".writes") names.push_back(entry.path().stem().string());
        }
        std::sort(names.begin(), names.end());
    }
    int exact = 0;
    double worst = 0;
    std::string worst_name;
    std::printf("%-22s %8s %8s %8s %9s\n", "case", "frames", "equal", "first", "bands dB");
    for (const std::string& name : names) {
        const auto script = kelpo::test::read_opm_script((folder / (name + ".writes")).string());
        const auto chip = kelpo::test::read_s16((folder / (name + ".s16")).string());
        const std::size_t lead = 4;
        const auto ours = kelpo::test::play_opm_script(script, lead);
        const auto e = kelpo::test::compare_exact(ours, chip, lead);
        if (const char* dump = std::getenv("KELPO_OPM_DUMP")) {
            std::FILE* f = std::fopen((std::filesystem::path(dump) / (name + ".s16")).string().c_str(), "wb");
            if (f != nullptr) {
                std::fwrite(ours.data(), 2, ours.size(), f);
                std::fclose(f);
            }
        }
        const double bands = kelpo::test::band_error_db(ours, chip, lead);
        if (e.equal == e.total) ++exact;
        if (bands > worst) {
            worst = bands;
            worst_name = name;
        }
        std::printf("%-22s %8zu %8zu %8zu %9.3f\n", name.c_str(), e.total, e.equal, e.first_difference, bands);
    }
    std::printf("%d of %zu exact; worst band error %.3f dB (%s)\n", exact, names.size(), worst, worst_name.c_str());
    return 0;
}
