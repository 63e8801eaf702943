// Conversions and inspections running at once in several threads give the
// bytes they give one after the other: the library keeps no state between
// calls. Run under
// ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "api_support.h"

namespace kelpo::test {
namespace {

bool same(const Converted& a, const Converted& b) {
    return a.status == b.status && a.bank == b.bank && a.midi == b.midi && a.log == b.log;
}

bool same(const Inspected& a, const Inspected& b) {
    return a.status == b.status && a.json == b.json && a.svg == b.svg && a.log == b.log;
}

TEST(ApiThreads, ConcurrentCallsGiveTheSequentialBytes) {
    std::vector<TestSong> songs;
    std::vector<Converted> expected;
    std::vector<Inspected> expected_reports;
    for (TestSong& song : test_songs()) {
        unsigned flags = songs.size() % 2 == 0 ? KELPO_MIDI : 0;
        Converted c = convert(song.bytes, song.label.c_str(), flags);
        // A runaway song runs until its track is cut, a hundred times as
        // long as the others, and adds nothing here.
        if (c.log.find(" cut.\n") != std::string::npos) continue;
        expected_reports.push_back(inspect(song.bytes, song.label.c_str()));
        songs.push_back(std::move(song));
        expected.push_back(std::move(c));
    }
    ASSERT_GT(songs.size(), 8u);

    // Each thread starts at another song, so different songs are converted
    // at the same moment; the results are compared once all have ended.
    constexpr int kThreads = 4;
    constexpr int kRounds = 4;
    std::vector<std::vector<std::size_t>> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t i = 0; i < songs.size(); ++i) {
                    std::size_t k = (i + static_cast<std::size_t>(t) * songs.size() / kThreads) % songs.size();
                    const char* name = songs[k].label.c_str();
                    // Threads take turns at converting and inspecting a song.
                    bool ok = (i + static_cast<std::size_t>(t)) % 2 == 0
                                  ? same(convert(songs[k].bytes, name, k % 2 == 0 ? KELPO_MIDI : 0), expected[k])
                                  : same(inspect(songs[k].bytes, name), expected_reports[k]);
                    if (!ok) wrong[t].push_back(k);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t k : wrong[t]) ADD_FAILURE() << "thread " << t << ": " << songs[k].label << " differs";
    }
}

}  // namespace
}  // namespace kelpo::test
