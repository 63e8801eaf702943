// The player model: MIDI events and a voice bank into register writes of a
// YM2151, as the plug-in is meant to be driven by the bank and the MIDI file
// that the tool writes. It knows nothing of time or of the chip's emulation:
// it answers each event with the writes that event causes, so that its
// behaviour can be checked write by write.
//
// MIDI channel n (1..8) plays the chip's channel n - 1, one voice at a time;
// channels 9..16 are not played. Per channel:
//   program change   the voice of that bank slot, all its parameters, into the
//                    channel's registers (and the LFO waveform, and on channel
//                    8 the noise, which the chip has only there)
//   note on / off    KC and KF of the key, then key on with the voice's slot
//                    mask; a note on while a note sounds glides to the new key
//                    without a new attack (the tool's tie to another note);
//                    a note off for another key than the one sounding is ignored
//   pitch bend       over the range RPN 0 sets (2 semitones until it does)
//   CC7  volume      attenuation of the voice's carriers (volume_offset)
//   CC10 pan         0..42 left, 43..84 both, 85..127 right
//   CC76, CC13, CC12 LFRQ (twice the value), PMD and AMD: the chip has one
//                    LFO, so these act on every channel
// Velocity is not used: the tool sends 64 on every note.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bank/voice_bank.h"
#include "preview/score.h"

namespace kelpo::preview {

inline constexpr int kChipChannels = 8;

struct RegisterWrite {
    std::uint64_t frame = 0;   // native sample the write comes before
    std::uint8_t address = 0;
    std::uint8_t value = 0;

    friend bool operator==(const RegisterWrite&, const RegisterWrite&) = default;
};

// Attenuation of the carriers, in TL steps of 0.75 dB, for a CC7 value:
// the inverse of the tool's curve from an MDX volume to CC7 (interpret/commands.h),
// so that the volume lands on the loudness it had in the song. 127: none;
// 0: silent (the channel is switched off at the outputs as well).
std::uint8_t volume_offset(std::uint8_t cc7);

// The carriers of algorithm `con` as bits 0..3 for M1, M2, C1, C2 (the
// register order of the operators).
std::uint8_t carrier_slots(std::uint8_t con);

// KC and KF for a MIDI key bent by `cents64` (1/64 semitone steps), in equal
// temperament with key 69 at 440 Hz on a chip clocked at 4 MHz; keys out of
// the chip's eight octaves are held at its lowest or highest note.
struct KeyCode {
    std::uint8_t kc = 0;   // register 0x28: -OOONNNN
    std::uint8_t kf = 0;   // register 0x30: KKKKKK--
};
KeyCode key_code(int key, std::int32_t bend64);

struct PlayerChannel {
    std::uint8_t program = 0;
    std::uint8_t volume = 127;          // CC7
    std::uint8_t pan = 64;              // CC10
    std::uint8_t rpn_msb = 127;         // CC101, 127: none selected
    std::uint8_t rpn_lsb = 127;         // CC100
    std::uint16_t bend = 0x2000;
    std::uint16_t bend_range = 200;     // cents, from RPN 0 (CC6 semitones, CC38 cents)
    std::uint8_t key = 0;               // the key sounding, or last sounded
    bool sounding = false;
};

struct Player {
    const VoiceBank* bank = nullptr;
    std::uint8_t channel_mask = 0xFF;   // bit n: chip channel n is heard
    std::array<PlayerChannel, kChipChannels> channels{};
    // What each register was last set to, so that a write that changes
    // nothing is left out.
    std::array<std::uint8_t, 256> shadow{};
    std::array<bool, 256> known{};
};

// The chip from its power-on state to the song's start: every channel with
// bank slot 0, centre pan, no attenuation, keys off, the LFO at rest.
void player_start(Player& player, const VoiceBank& bank, std::uint8_t channel_mask, std::uint64_t frame,
                  std::vector<RegisterWrite>& out);

// The writes one event causes, at `frame`. Tempo events cause none.
void player_event(Player& player, const ScoreEvent& event, std::uint64_t frame, std::vector<RegisterWrite>& out);

// Every key off: the file has ended, the notes are released.
void player_stop(Player& player, std::uint64_t frame, std::vector<RegisterWrite>& out);

}  // namespace kelpo::preview
