/* The header from plain C99, linked by the C linker: the archive must bring
 * everything it needs. Converts, inspects and counts the warnings of the
 * smallest song, and the silent note of another. */
#include <stdio.h>
#include <string.h>

#include <kelpo/kelpo.h>

int main(void) {
    /* A header, the voice-data offset, one track offset, a track that ends at once. */
    static const unsigned char song[] = {0x0D, 0x0A, 0x1A, 0x00, 0x00, 0x04, 0x00, 0x04, 0xF1};
    kelpo_conversion result;
    kelpo_status status = kelpo_convert(song, sizeof song, "tiny.mdx", KELPO_MIDI, &result);
    int ok = status == KELPO_OK && result.status == KELPO_OK && result.bank_size == 9248 &&
             memcmp(result.bank, "CcnK", 4) == 0 && result.midi_size > 14 &&
             memcmp(result.midi, "MThd", 4) == 0 && strlen(result.log) == result.log_size &&
             strcmp(kelpo_version(), KELPO_VERSION_STRING) == 0;
    kelpo_conversion_free(&result);
    if (kelpo_convert(NULL, 1, NULL, 0, &result) != KELPO_BAD_ARGUMENT) ok = 0;
    kelpo_conversion_free(&result);
    {
        kelpo_inspection inspection;
        if (kelpo_inspect(song, sizeof song, "tiny.mdx", 0, &inspection) != KELPO_OK ||
            inspection.json[0] != '{' || strstr(inspection.svg, "</svg>") == NULL || inspection.log_size != 0) {
            ok = 0;
        }
        kelpo_inspection_free(&inspection);
    }
    {
        kelpo_warning_counts counts;
        if (kelpo_count_warnings(song, sizeof song, 0, &counts) != KELPO_OK || counts.status != KELPO_OK ||
            counts.notes_left_sounding != 0 || counts.channels_cut != 0) {
            ok = 0;
        }
    }
    {
        /* One note at volume 5, which the bank's curve takes to 0. */
        static const unsigned char quiet[] = {0x0D, 0x0A, 0x1A, 0x00, 0x00, 0x09, 0x00, 0x04,
                                              0xFB, 0x05, 0xA8, 0x17, 0xF1};
        kelpo_warning_details details;
        if (kelpo_count_warning_details(quiet, sizeof quiet, 0, &details) != KELPO_OK ||
            details.counts.status != KELPO_OK || details.silent_notes != 1 || details.silent_channels != 1 ||
            details.channel_notes[0] != 1 || details.channel_silent_notes[0] != 1) {
            ok = 0;
        }
    }
    printf("%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
