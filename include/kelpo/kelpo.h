/* libkelpo: MDX songs to VST banks (.fxb) and Standard MIDI Files, in memory.
 *
 * The same conversion as the kelpo program, and the same reports as the
 * kelpo-dump inspector, byte for byte, for programs that want them without
 * spawning a process. Usable from C99 and C++. The library keeps no global
 * state: every call works only on what it is handed, so any number of
 * threads may call it at once on different songs.
 *
 * Ownership: each call fills a result struct that the caller provides; the
 * buffers in it belong to the caller from then on and are all released by one
 * call to the matching kelpo_..._free function. Input buffers are only read,
 * never kept past the call.
 */
#ifndef KELPO_KELPO_H
#define KELPO_KELPO_H

#include <stddef.h>

/* Marks the library's calls: the shared library, built with every other
 * symbol hidden, exports these and nothing else. Harmless in a program that
 * includes the header, and for the static archive. */
#if defined(__GNUC__) && !defined(__MINGW32__) && !defined(__CYGWIN__)
#define KELPO_API __attribute__((visibility("default")))
#else
#define KELPO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this header; kelpo_version() gives the library's. */
#define KELPO_VERSION_MAJOR 2
#define KELPO_VERSION_MINOR 0
#define KELPO_VERSION_PATCH 0
#define KELPO_VERSION_STRING "2.0.0"
/* major * 10000 + minor * 100 + patch, for #if comparisons. */
#define KELPO_VERSION_NUMBER 20000

/* The library's version as "MAJOR.MINOR.PATCH", a static string (do not free). */
KELPO_API const char* kelpo_version(void);

/* What a call did. Every result carries one of these in its `status`. */
typedef enum kelpo_status {
    KELPO_OK = 0,             /* the conversion (or inspection) completed */
    KELPO_NO_HEADER = 1,      /* no MDX header within the first 65,535 bytes */
    KELPO_OUT_OF_MEMORY = 2,  /* memory ran out; nothing is returned */
    KELPO_BAD_ARGUMENT = 3    /* a null pointer, an oversized input or an unknown flag */
} kelpo_status;

/* A short lower-case word for a status ("ok", "no-header", "out-of-memory",
 * "bad-argument"; "unknown" for any other number); a static string (do not free). */
KELPO_API const char* kelpo_status_name(int status);

/* Input limits. A song is taken from its first byte; only its first 65,535
 * bytes (the header) and the 65,536 bytes of its data block are ever read, so
 * a longer buffer costs nothing extra. Sizes beyond KELPO_MAX_SONG_SIZE and
 * names longer than KELPO_MAX_NAME_LENGTH bytes are bad arguments. */
#define KELPO_MAX_SONG_SIZE ((size_t)0x7FFFFFFF)
#define KELPO_MAX_NAME_LENGTH 4096
/* The bytes of a song that can matter to a result: the header within the
 * first 65,535, the data block of 65,536 behind it, and one more that tells
 * that the block was cut. A reader may stop there. */
#define KELPO_INPUT_LIMIT ((size_t)131072)

/* Flags of kelpo_convert. */
#define KELPO_MIDI 0x1u  /* also produce the MIDI file, as the tool's "-midi" does */

typedef struct kelpo_conversion {
    kelpo_status status;       /* the same value kelpo_convert returns */
    unsigned char* bank;       /* the 9,248-byte bank file; NULL unless KELPO_OK */
    size_t bank_size;
    unsigned char* midi;       /* the Standard MIDI File; NULL unless KELPO_OK with KELPO_MIDI */
    size_t midi_size;
    char* log;                 /* the messages, NUL-terminated; NULL for out of memory and bad arguments */
    size_t log_size;           /* bytes of `log` before its terminator */
} kelpo_conversion;

/* Converts the song of `song_size` bytes at `song` (NULL only when the size is
 * 0). `name` is the file name the voices are named after, by the tool's rule
 * for its input file (UTF-8, directories allowed); NULL names them as the tool
 * does when it reads standard input ("stdin"). `flags`: 0 or KELPO_MIDI.
 *
 * The bank and MIDI bytes are those the tool writes for the same song and
 * name, and the log is exactly what it prints on standard error, in the run
 *     kelpo -midi - NAME -o BANK > MIDI    (with KELPO_MIDI)
 *     kelpo NAME -o BANK                   (without)
 * with a bank file that opens: the log has no "KELPO:Write for Stdout." line.
 * For KELPO_NO_HEADER it holds the scan's lines and "KELPO:no header!!".
 *
 * Returns the status and stores it in `result`, whose fields are all set
 * (a non-null `result` is always safe to pass to kelpo_conversion_free); what
 * `result` held before is overwritten, not freed. */
KELPO_API kelpo_status kelpo_convert(const void* song, size_t song_size, const char* name, unsigned flags,
                                     kelpo_conversion* result);

/* Releases every buffer of `result` and empties it; NULL and an emptied
 * result are fine. */
KELPO_API void kelpo_conversion_free(kelpo_conversion* result);

typedef struct kelpo_inspection {
    kelpo_status status;       /* the same value kelpo_inspect returns */
    char* json;                /* the report as "kelpo-dump --json" prints it; NULL unless KELPO_OK */
    size_t json_size;          /* bytes of `json` before its NUL terminator */
    char* svg;                 /* the piano roll as "kelpo-dump --svg" prints it; NULL unless KELPO_OK */
    size_t svg_size;
    char* log;                 /* what kelpo-dump prints on standard error (nothing when it completes),
                                  NUL-terminated; NULL for out of memory and bad arguments */
    size_t log_size;
} kelpo_inspection;

/* Inspects a song: the JSON report and the SVG piano roll of what it holds
 * and of the MIDI the tool writes for it. The song, its size and the name
 * are taken as by kelpo_convert (NULL: "stdin"); `flags` must be 0. The texts
 * are those of "kelpo-dump --json NAME" and "kelpo-dump --svg NAME" for the
 * song in the file NAME; like kelpo-dump, the call looks at no more than the
 * first KELPO_INPUT_LIMIT bytes (all that can matter), and that is the file size its
 * report gives for a longer song. Results as for kelpo_convert: the status is
 * returned and stored, and a non-null `result` is always safe to free. */
KELPO_API kelpo_status kelpo_inspect(const void* song, size_t song_size, const char* name, unsigned flags,
                                     kelpo_inspection* result);

/* Releases every buffer of `result` and empties it; NULL and an emptied
 * result are fine. */
KELPO_API void kelpo_inspection_free(kelpo_inspection* result);

/* What the inspector warns of in a song, counted: for programs that convert
 * many songs and want to say which ones need a look (kelpo-batch's summary),
 * without the whole report. Each count is of every warning of that kind, as
 * kelpo-dump's warnings list would give them without its limit of 1,000. */
typedef struct kelpo_warning_counts {
    kelpo_status status;                        /* the same value kelpo_count_warnings returns */
    unsigned long long voices_overwritten;      /* voice records that fill a bank slot an earlier record filled */
    unsigned long long voices_cut_short;        /* voice records cut short by the end of the data */
    unsigned long long data_cut;                /* 1 when the data block was cut at 65,536 bytes */
    unsigned long long channels_read_past_data; /* converted channels that read past the loaded data */
    unsigned long long channels_cut;            /* converted channels cut as runaways ("KELPO:track N cut.") */
    unsigned long long notes_left_sounding;     /* notes still sounding at their channel's end (no note-off) */
    unsigned long long zero_length_notes;       /* note-offs on the tick of their note-on */
} kelpo_warning_counts;

/* Counts the warnings of a song, taken as by kelpo_inspect (the voice names
 * do not matter here, so there is no name); `flags` must be 0. Fills every
 * field of `result` (all counts 0 unless KELPO_OK); there is nothing to free.
 * Returns the status and stores it in `result`. */
KELPO_API kelpo_status kelpo_count_warnings(const void* song, size_t song_size, unsigned flags,
                                            kelpo_warning_counts* result);

/* Channels of a song the tool converts: A to H, MIDI channels 1 to 8. */
#define KELPO_CHANNELS 8

/* The counts of kelpo_count_warnings and the warnings added since, with the
 * notes of each channel: a struct of its own, so that kelpo_warning_counts
 * keeps its size for the programs built with it.
 *
 * Silent notes: the tool sends controller 7 = 0 for more than a zero volume
 * (the bank's volume curve takes MDX volumes 0 to 8 to 0, a pan to one side
 * halves a level of 1 to 0, and the relative volume commands are stepped
 * over, so a fade-in from a low volume stays at 0). A note at controller 7 =
 * 0 from its note-on to its end is not heard: in a DAW, raise that track's
 * controller 7 to hear it. */
typedef struct kelpo_warning_details {
    kelpo_warning_counts counts;                        /* as kelpo_count_warnings fills it, status included */
    unsigned long long silent_notes;                    /* warnings of that kind: channels with silent notes */
    unsigned long long silent_channels;                 /* of them, channels whose every note is silent */
    unsigned long long channel_notes[KELPO_CHANNELS];   /* notes of channel A + n (0 when not converted) */
    unsigned long long channel_silent_notes[KELPO_CHANNELS]; /* of them, the silent ones */
} kelpo_warning_details;

/* Counts the warnings of a song as kelpo_count_warnings does, with the
 * silent notes of each channel; `flags` must be 0. Fills every field of
 * `result` (all 0 unless KELPO_OK); there is nothing to free. Returns the
 * status and stores it in result->counts.status. */
KELPO_API kelpo_status kelpo_count_warning_details(const void* song, size_t song_size, unsigned flags,
                                                   kelpo_warning_details* result);

/* Rendering: the song played on an emulated YM2151 sound chip, as the
 * plug-in is meant to play the bank and the MIDI file the tool writes for it
 * (a preview: the chip is emulated, the plug-in is not used), into a 16-bit
 * stereo PCM WAV file, the same bytes as
 *     kelpo-render NAME -o OUT.wav  [--rate R] [--channels ...] [--max-seconds N]
 * writes for the song in the file NAME. */
#define KELPO_WAV_HEADER_SIZE 44

typedef struct kelpo_render_options {
    unsigned rate;          /* 48000 or 44100; 0: 48000 */
    unsigned channels;      /* bit n: channel A + n (MIDI channel n + 1) is heard; 0: all eight */
    unsigned max_seconds;   /* the WAV ends after this many seconds at most, 1..3600; 0: 600 */
} kelpo_render_options;

typedef struct kelpo_rendering {
    kelpo_status status;    /* the same value kelpo_render returns */
    unsigned char* wav;     /* the WAV file; NULL unless KELPO_OK. Its samples, interleaved left and
                               right, signed 16-bit little-endian, start at byte KELPO_WAV_HEADER_SIZE */
    size_t wav_size;
    char* log;              /* the messages, NUL-terminated: the tool's for the song, then any
                               warning of the renderer's; NULL for out of memory and bad arguments */
    size_t log_size;
    size_t frames;          /* stereo frames in the WAV file */
    unsigned rate;          /* its sample rate */
} kelpo_rendering;

/* Renders a song. The song, its size and the name are taken as by
 * kelpo_convert (NULL: "stdin"); `options` NULL takes every default. Bad
 * options (a rate other than 48000 or 44100, channels beyond bit 7, more than
 * 3600 seconds) are bad arguments. Results as for kelpo_convert: the status
 * is returned and stored, and a non-null `result` is always safe to free. */
KELPO_API kelpo_status kelpo_render(const void* song, size_t song_size, const char* name,
                                    const kelpo_render_options* options, kelpo_rendering* result);

/* Releases every buffer of `result` and empties it; NULL and an emptied
 * result are fine. */
KELPO_API void kelpo_rendering_free(kelpo_rendering* result);


/* Streaming: a song played block by block, for a player that must sound at
 * once (the browser page), a program that writes its WAV as it goes, or a
 * render into a callback that holds a block and never the song. A stream
 * gives the samples kelpo_render's WAV holds for the same options, read in
 * blocks of any size; it seeks exactly (a read after a seek gives what a
 * read from the start gives there); its channels can be muted and heard
 * again while it plays. One stream is not to be used by two threads at once;
 * any number of streams may play side by side. */

/* Sample formats of kelpo_stream_read and kelpo_wav_header. */
#define KELPO_FORMAT_S16 0u  /* int16_t samples, 16-bit PCM */
#define KELPO_FORMAT_S24 1u  /* int32_t samples within -8388608..8388607, 24-bit PCM */
#define KELPO_FORMAT_F32 2u  /* float samples, full scale at 1.0, 32-bit float; keeps what would clip */

/* Flags of kelpo_stream_options. */
#define KELPO_NO_DC_FILTER 0x1u   /* no high-pass of 5 Hz against the chip's DC offset */
#define KELPO_TRIM 0x2u           /* the silence before the first sound left out */
#define KELPO_NORMALIZE 0x4u      /* peak at -1 dBFS (gain_db then adds to that); opening plays the song
                                     once to measure it, so the length is known from the start */
#define KELPO_CHIP_LEVEL 0x8u     /* the channels summed at the chip's own level, clipped to 16 bits as
                                     its DAC delivers them (the default mixes 6 dB below, where no song clips) */

typedef struct kelpo_stream_options {
    unsigned rate;          /* 48000 or 44100; 0: 48000 */
    unsigned channels;      /* bit n: channel A + n (MIDI channel n + 1) is heard; 0: all eight */
    unsigned max_seconds;   /* the stream ends after this many seconds at most, 1..3600; 0: 600 */
    unsigned format;        /* KELPO_FORMAT_S16, _S24 or _F32 */
    unsigned flags;         /* KELPO_NO_DC_FILTER, KELPO_TRIM, KELPO_NORMALIZE, KELPO_CHIP_LEVEL */
    double gain_db;         /* -96..96 */
    double tail_seconds;    /* the release after the song's end, up to 60; 0: 2 seconds; below 0: none */
    double fade_seconds;    /* a fade to silence over the last seconds before the tail's end or the
                               cap, 0..3600; 0: none */
} kelpo_stream_options;

typedef struct kelpo_stream {
    kelpo_status status;    /* the same value kelpo_stream_open returns */
    char* log;              /* the messages, NUL-terminated, as kelpo_render's log; NULL for out of
                               memory and bad arguments */
    size_t log_size;
    unsigned rate;          /* the sample rate */
    unsigned format;        /* what kelpo_stream_read writes */
    size_t length;          /* frames the stream gives at most: the song, its tail or the cap (it ends
                               sooner when the release falls silent); exact with KELPO_NORMALIZE */
    size_t song_end;        /* the frame at which the song's last track ends (its tail follows) */
    void* player;           /* the library's; NULL unless KELPO_OK */
} kelpo_stream;

/* Opens a stream of the song. The song, its size and the name are taken as by
 * kelpo_convert (NULL: "stdin"); `options` NULL takes every default. Options
 * out of range are bad arguments. The log holds the tool's messages and the
 * renderer's warnings. The status is returned and stored; a non-null
 * `stream` is always safe to close. */
KELPO_API kelpo_status kelpo_stream_open(const void* song, size_t song_size, const char* name,
                                         const kelpo_stream_options* options, kelpo_stream* stream);

/* Up to `frames` stereo frames into `samples` (interleaved left and right, in
 * the stream's format); fewer only at the end, 0 once it is over or for a
 * stream that is not open. */
KELPO_API size_t kelpo_stream_read(kelpo_stream* stream, void* samples, size_t frames);

/* The same frames as the WAV file holds them: little-endian, 2, 3 or 4 bytes
 * a sample by the stream's format (4, 6 or 8 bytes a frame). */
KELPO_API size_t kelpo_stream_read_wav(kelpo_stream* stream, unsigned char* bytes, size_t frames);

/* To frame `frame` (the end at most). Fast once kelpo_stream_prepare has run
 * past it (at most a second of rendering), else it renders up to it without
 * output. KELPO_BAD_ARGUMENT for a stream that is not open. */
KELPO_API kelpo_status kelpo_stream_seek(kelpo_stream* stream, size_t frame);

/* The frame the next read starts at. */
KELPO_API size_t kelpo_stream_tell(const kelpo_stream* stream);

/* Renders `frames` frames ahead of what is prepared (at least up to the next
 * seek point, a second of sound), keeping seek points, without changing what
 * the next read gives: for idle time, so that any seek is fast. Returns the
 * frame up to which it is prepared (`length` once it reached the end). */
KELPO_API size_t kelpo_stream_prepare(kelpo_stream* stream, size_t frames);

/* Which channels are heard from now on (bit n: channel A + n; 0 mutes all),
 * within 16 ms of the last frame read. KELPO_BAD_ARGUMENT for bits beyond 7 or
 * a stream that is not open. */
KELPO_API kelpo_status kelpo_stream_hear(kelpo_stream* stream, unsigned channels);

/* Releases everything of `stream` and empties it; NULL and a closed stream
 * are fine. */
KELPO_API void kelpo_stream_close(kelpo_stream* stream);

/* The 44-byte header of a WAV file of `frames` stereo frames at `rate` in
 * `format` (KELPO_FORMAT_*); SIZE_MAX for a length not known yet (the sizes
 * then say 0xFFFFFFFF, which readers take as "up to the end"). Its samples
 * follow as kelpo_stream_read gives them, little-endian, 24-bit ones in three
 * bytes. KELPO_BAD_ARGUMENT for a null `header` or an unknown format. */
KELPO_API kelpo_status kelpo_wav_header(unsigned char* header, unsigned rate, unsigned format, size_t frames);

#ifdef __cplusplus
}
#endif

#endif /* KELPO_KELPO_H */
