#include "assembler.h"

#include <array>
#include <cstdlib>
#include <map>
#include <sstream>

namespace mdxasm {

namespace {

struct Operator {
    int tl = 0, ar = 0, d1r = 0, d2r = 0, rr = 0, d1l = 0, ks = 0, mul = 0, dt1 = 0, dt2 = 0, amsen = 0;
};

struct Voice {
    int number = 0;
    int con = 0, fl = 0, mask = 0;
    std::array<Operator, 4> ops{};
};

struct Track {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> open_repeats;                  // index of each F6
    std::vector<std::vector<std::size_t>> open_escapes;     // F4s waiting for their ]
    bool auto_end = true;
};

struct Song {
    std::string title;
    std::string pcm;
    std::vector<Track> tracks;
    std::vector<Voice> voices;
    std::vector<std::uint8_t> raw;
};

bool parse_number(const std::string& token, long& value) {
    if (token.empty()) return false;
    char* end = nullptr;
    value = std::strtol(token.c_str(), &end, 0);
    return *end == '\0';
}

// Note names: c4 is MIDI key 60; sharps as c#4, flats as db4.
bool parse_key(const std::string& token, int& key) {
    static const std::map<char, int> kSemitone = {{'c', 0}, {'d', 2}, {'e', 4}, {'f', 5},
                                                  {'g', 7}, {'a', 9}, {'b', 11}};
    if (token.size() < 2 || kSemitone.count(token[0]) == 0) return false;
    int semitone = kSemitone.at(token[0]);
    std::size_t pos = 1;
    if (token[pos] == '#') {
        ++semitone;
        ++pos;
    } else if (token[pos] == 'b' && token.size() > 2) {
        --semitone;
        ++pos;
    }
    long octave = 0;
    if (!parse_number(token.substr(pos), octave)) return false;
    key = static_cast<int>(12 * (octave + 1) + semitone);
    return true;
}

void put16(std::vector<std::uint8_t>& bytes, long value) {
    bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void patch16(std::vector<std::uint8_t>& bytes, std::size_t at, long value) {
    bytes[at] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::string quoted(std::istringstream& line) {
    std::string rest;
    std::getline(line, rest);
    std::size_t first = rest.find('"');
    std::size_t last = rest.rfind('"');
    if (first == std::string::npos || last == first) return rest;
    return rest.substr(first + 1, last - first - 1);
}

class Parser {
public:
    bool run(const std::string& text, Song& song, std::string& error) {
        std::istringstream input(text);
        std::string raw_line;
        while (std::getline(input, raw_line)) {
            ++line_number_;
            std::size_t comment = raw_line.find_first_of("#;");
            // A '#' inside a note name (c#4) is no comment: comments start a word.
            while (comment != std::string::npos && comment > 0 && raw_line[comment - 1] != ' ' &&
                   raw_line[comment - 1] != '\t') {
                comment = raw_line.find_first_of("#;", comment + 1);
            }
            if (comment != std::string::npos) raw_line.erase(comment);
            std::istringstream line(raw_line);
            std::string word;
            while (line >> word) {
                if (!statement(word, line, song)) {
                    error = "line " + std::to_string(line_number_) + ": " + problem_;
                    return false;
                }
            }
        }
        for (Track& track : song.tracks) {
            if (!track.open_repeats.empty()) {
                error = "a repeat is not closed";
                return false;
            }
        }
        return true;
    }

private:
    bool fail(const std::string& what) {
        problem_ = what;
        return false;
    }

    bool number(std::istringstream& line, long& value) {
        std::string token;
        if (!(line >> token) || !parse_number(token, value)) return fail("number expected");
        return true;
    }

    bool statement(const std::string& word, std::istringstream& line, Song& song) {
        if (word == "title") {
            song.title = quoted(line);
            return true;
        }
        if (word == "pcm") {
            song.pcm = quoted(line);
            return true;
        }
        if (word == "track") {
            song.tracks.emplace_back();
            std::string option;
            if (line >> option) {
                if (option != "noend") return fail("unknown track option " + option);
                song.tracks.back().auto_end = false;
            }
            in_voice_ = false;
            return true;
        }
        if (word == "voice") {
            long n = 0;
            if (!number(line, n)) return false;
            song.voices.emplace_back();
            song.voices.back().number = static_cast<int>(n);
            in_voice_ = true;
            return true;
        }
        if (word == "data") {
            std::string hex;
            line >> hex;
            return bytes(line, song.raw);
        }
        if (in_voice_) return voice_field(word, line, song.voices.back());
        if (song.tracks.empty()) return fail("command outside a track: " + word);
        return command(word, line, song.tracks.back());
    }

    bool bytes(std::istringstream& line, std::vector<std::uint8_t>& out) {
        std::string token;
        while (line >> token) {
            char* end = nullptr;
            unsigned long value = std::strtoul(token.c_str(), &end, 16);
            if (*end != '\0' || value > 0xFF) return fail("hex byte expected: " + token);
            out.push_back(static_cast<std::uint8_t>(value));
        }
        return true;
    }

    // "name value" pairs; `name` is the first name when the caller has read it.
    bool fields(std::istringstream& line, std::string name, const std::map<std::string, int*>& names) {
        while (!name.empty() || (line >> name)) {
            auto it = names.find(name);
            if (it == names.end()) return fail("unknown field " + name);
            long value = 0;
            if (!number(line, value)) return false;
            *it->second = static_cast<int>(value);
            name.clear();
        }
        return true;
    }

    bool voice_field(const std::string& word, std::istringstream& line, Voice& voice) {
        if (word == "op") {
            std::string which;
            line >> which;
            static const std::map<std::string, int> kOps = {{"m1", 0}, {"m2", 1}, {"c1", 2}, {"c2", 3}};
            auto it = kOps.find(which);
            if (it == kOps.end()) return fail("operator m1, m2, c1 or c2 expected");
            Operator& op = voice.ops[static_cast<std::size_t>(it->second)];
            return fields(line, "", {{"tl", &op.tl}, {"ar", &op.ar}, {"d1r", &op.d1r}, {"d2r", &op.d2r},
                                 {"rr", &op.rr}, {"d1l", &op.d1l}, {"ks", &op.ks}, {"mul", &op.mul},
                                 {"dt1", &op.dt1}, {"dt2", &op.dt2}, {"amsen", &op.amsen}});
        }
        return fields(line, word, {{"con", &voice.con}, {"fl", &voice.fl}, {"mask", &voice.mask}});
    }

    bool command(const std::string& word, std::istringstream& line, Track& track) {
        std::vector<std::uint8_t>& out = track.bytes;
        long a = 0;
        if (word[0] == '@' && word.size() > 1) {
            if (!parse_number(word.substr(1), a)) return fail("voice number expected");
            out.insert(out.end(), {0xFD, static_cast<std::uint8_t>(a)});
            return true;
        }
        static const std::map<std::string, std::uint8_t> kOneByte = {
            {"t", 0xFF}, {"v", 0xFB}, {"pan", 0xFC}, {"noise", 0xED}};
        if (auto it = kOneByte.find(word); it != kOneByte.end()) {
            if (!number(line, a)) return false;
            out.insert(out.end(), {it->second, static_cast<std::uint8_t>(a)});
            return true;
        }
        if (word == "detune" || word == "porta") {
            if (!number(line, a)) return false;
            out.push_back(word == "detune" ? 0xF3 : 0xF2);
            put16(out, a);
            return true;
        }
        if (word == "n") {
            std::string name;
            int key = 0;
            if (!(line >> name) || !parse_key(name, key) || key < 3 || key > 98) {
                return fail("note name from d#-1 to d7 expected");
            }
            if (!number(line, a) || a < 1 || a > 256) return fail("note length 1..256 expected");
            out.insert(out.end(), {static_cast<std::uint8_t>(key - 3 + 0x80), static_cast<std::uint8_t>(a - 1)});
            return true;
        }
        if (word == "r") {
            if (!number(line, a) || a < 1) return fail("rest length expected");
            for (; a > 0; a -= 128) out.push_back(static_cast<std::uint8_t>((a > 128 ? 128 : a) - 1));
            return true;
        }
        if (word == "tie" || word == "&") {
            out.push_back(0xF7);
            return true;
        }
        if (word == "end") {
            out.push_back(0xF1);
            track.auto_end = false;
            return true;
        }
        if (word == "hex") return bytes(line, out);
        if (word == "lfo") {
            std::string first;
            line >> first;
            if (first == "off") {
                out.insert(out.end(), {0xEA, 0x80});
                return true;
            }
            if (!parse_number(first, a)) return fail("lfo waveform expected");
            out.insert(out.end(), {0xEA, static_cast<std::uint8_t>(a)});
            for (int i = 0; i < 4; ++i) {
                if (!number(line, a)) return false;
                out.push_back(static_cast<std::uint8_t>(a));
            }
            return true;
        }
        if (word == "[") {
            if (!number(line, a)) return false;
            track.open_repeats.push_back(out.size());
            track.open_escapes.emplace_back();
            out.insert(out.end(), {0xF6, static_cast<std::uint8_t>(a), 0x00});
            return true;
        }
        if (word == "/") {
            if (track.open_repeats.empty()) return fail("'/' outside a repeat");
            track.open_escapes.back().push_back(out.size());
            out.insert(out.end(), {0xF4, 0x00, 0x00});
            return true;
        }
        if (word == "]") {
            if (track.open_repeats.empty()) return fail("']' without '['");
            std::size_t body = track.open_repeats.back() + 3;
            std::size_t end = out.size();
            out.push_back(0xF5);
            put16(out, static_cast<long>(body) - static_cast<long>(end + 3));
            for (std::size_t escape : track.open_escapes.back()) {
                patch16(out, escape + 1, static_cast<long>(end + 3) - static_cast<long>(escape + 5));
            }
            track.open_repeats.pop_back();
            track.open_escapes.pop_back();
            return true;
        }
        return fail("unknown command " + word);
    }

    int line_number_ = 0;
    bool in_voice_ = false;
    std::string problem_;
};

void put_voice(std::vector<std::uint8_t>& out, const Voice& v) {
    out.push_back(static_cast<std::uint8_t>(v.number));
    out.push_back(static_cast<std::uint8_t>(((v.fl & 7) << 3) | (v.con & 7)));
    out.push_back(static_cast<std::uint8_t>(v.mask & 0x0F));
    for (const Operator& op : v.ops) out.push_back(static_cast<std::uint8_t>(((op.dt1 & 7) << 4) | (op.mul & 15)));
    for (const Operator& op : v.ops) out.push_back(static_cast<std::uint8_t>(op.tl));
    for (const Operator& op : v.ops) out.push_back(static_cast<std::uint8_t>(((op.ks & 3) << 6) | (op.ar & 31)));
    for (const Operator& op : v.ops) out.push_back(static_cast<std::uint8_t>((op.amsen ? 0x80 : 0) | (op.d1r & 31)));
    for (const Operator& op : v.ops) out.push_back(static_cast<std::uint8_t>(((op.dt2 & 3) << 6) | (op.d2r & 31)));
    for (const Operator& op : v.ops) out.push_back(static_cast<std::uint8_t>(((op.d1l & 15) << 4) | (op.rr & 15)));
}

}  // namespace

bool assemble(const std::string& text, std::vector<std::uint8_t>& out, std::string& error) {
    Song song;
    Parser parser;
    if (!parser.run(text, song, error)) return false;
    if (song.tracks.empty()) {
        error = "a song needs at least one track";
        return false;
    }
    if (song.tracks.size() > 16) {
        error = "a song has at most 16 tracks";
        return false;
    }
    out.assign(song.title.begin(), song.title.end());
    out.insert(out.end(), {0x0D, 0x0A, 0x1A});
    out.insert(out.end(), song.pcm.begin(), song.pcm.end());
    out.push_back(0x00);

    std::vector<std::uint8_t> block(2 + 2 * song.tracks.size());
    for (std::size_t i = 0; i < song.tracks.size(); ++i) {
        Track& track = song.tracks[i];
        if (track.auto_end) track.bytes.push_back(0xF1);
        patch16(block, 2 + 2 * i, static_cast<long>(block.size()));
        block.insert(block.end(), track.bytes.begin(), track.bytes.end());
    }
    patch16(block, 0, static_cast<long>(block.size()));
    for (const Voice& voice : song.voices) put_voice(block, voice);
    block.insert(block.end(), song.raw.begin(), song.raw.end());
    if (block.size() > 65535) {
        error = "the data block is larger than 64 KiB";
        return false;
    }
    out.insert(out.end(), block.begin(), block.end());
    return true;
}

}  // namespace mdxasm
