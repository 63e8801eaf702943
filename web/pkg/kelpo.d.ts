/** What the library reports: `ok` when the run completed. */
export type KelpoStatus = 'ok' | 'no-header' | 'out-of-memory' | 'bad-argument' | 'not-available';

export interface ConvertOptions {
    /** The file name the voices are named after, by the tool's rule ("song.mdx" gives "song.mdx-@5");
     *  without one they are named as the tool names them for standard input ("stdin-@5"). */
    name?: string;
    /** Make the Standard MIDI File too, as the tool's -midi does (default false). */
    midi?: boolean;
}

/** A conversion that completed. `M` says whether MIDI was asked for. */
export interface ConvertDone<M extends boolean = boolean> {
    ok: true;
    status: 'ok';
    /** The 9,248-byte VST bank. */
    bank: Uint8Array;
    /** The Standard MIDI File with `midi: true`; null without. */
    midi: M extends true ? Uint8Array : M extends false ? null : Uint8Array | null;
    /** The messages the tool prints on standard error for this song. */
    log: string;
}

/** A conversion that stopped (no header, no memory, a bad argument). */
export interface ConvertFailed {
    ok: false;
    status: Exclude<KelpoStatus, 'ok'>;
    bank: null;
    midi: null;
    /** The messages the tool prints on standard error for this song. */
    log: string;
}

/** What convert gives: test `ok` and the bank (and the MIDI asked for) are there. */
export type ConvertResult<M extends boolean = boolean> = ConvertDone<M> | ConvertFailed;

/** Whether the options ask for MIDI: true, false, or not known until run time. */
export type MidiAsked<O> = O extends { midi: true } ? true : O extends { midi?: false | undefined } ? false : boolean;

export interface InspectOptions {
    /** Name the voices are named after, as for convert. */
    name?: string;
}

/** One operator of a voice record, by its YM2151 field names. */
export interface InspectOperator {
    operator: 'M1' | 'M2' | 'C1' | 'C2';
    DT1: number; MUL: number; TL: number; KS: number; AR: number; 'AMS-EN': 0 | 128;
    D1R: number; DT2: number; D2R: number; D1L: number; RR: number;
}

/** A voice record of the song, in file order. */
export interface InspectVoice {
    offset: number;
    number: number;
    /** Bank slot: the voice number with bit 7 cleared. */
    slot: number;
    /** The name the bank gives the slot for this record. */
    program_name: string;
    bytes: number;
    cut_short: boolean;
    /** Index in `voices` of the earlier record this one overwrites. */
    overwrites: number | null;
    FL: number; CON: number; slot_mask: number;
    operators: InspectOperator[];
}

/** Offset of the command that caused something; null for a track's prologue. */
export type InspectSource = number | null;

/** A MIDI event the track pass wrote, with the offset of the command behind it. */
export interface InspectEvent {
    tick: number;
    kind: 'note_on' | 'note_off' | 'control_change' | 'pitch_bend' | 'program_change' | 'tempo' | 'lfo' | 'noise';
    source: InspectSource;
    [field: string]: number | string | null;
}

/** A channel of the offset table; the first eight are converted. */
export interface InspectChannel {
    index: number;
    letter: string;
    offset: number;
    length: number;
    converted: boolean;
    midi_channel?: number;
    end?: 'end_command' | 'past_data' | 'cut';
    end_tick?: number;
    commands?: number;
    notes?: number;
    /** Of the notes, those at controller 7 = 0 from note-on to end: not heard. */
    silent_notes?: number;
    events?: number;
    chunk_bytes?: number;
    reads_past_end?: number;
    voices?: number[];
    prologue?: InspectEvent[];
    lines?: { offset: number; tick: number; command: string; events: InspectEvent[] }[];
    lines_left_out?: number;
}

export interface InspectWarning {
    kind: 'voice_overwritten' | 'voice_cut_short' | 'data_cut' | 'read_past_data' | 'channel_cut'
        | 'note_left_sounding' | 'zero_length_note' | 'notes_left_out' | 'silent_notes';
    channel: number | null;
    offset: InspectSource;
    tick: number;
    text: string;
}

/** The inspector's report, as `kelpo-dump --json` prints it (schema: docs/kelpo-dump.schema.json). */
export interface InspectReport {
    format: 'kelpo-dump';
    version: number;
    name: string;
    max_lines: number;
    header: {
        title: string; title_hex: string; title_undecoded_bytes: number;
        pcm_name: string; pcm_name_hex: string;
        file_size: number; data_start: number; data_size: number; data_cut: boolean;
        voice_offset: number; channel_offsets: number[]; converted_channels: number;
    };
    voices: InspectVoice[];
    /** The bank's 128 slots in order: the name each carries, and the number of the voice record
     *  that filled it (the last for the slot), or null for the bank's default voice. */
    slots: { name: string; voice: number | null }[];
    channels: InspectChannel[];
    /** `silent`: at controller 7 = 0 from note-on to end, so not heard. */
    notes: { channel: number; key: number; name: string; program: number; start: number; end: number; ended: boolean; silent: boolean; source: InspectSource }[];
    notes_total: number;
    notes_left_out: number;
    tempos: { channel: number; tick: number; usec_per_quarter: number; source: InspectSource }[];
    /** Tempo changes in all; the list keeps the first 200,000. */
    tempos_total: number;
    programs: { channel: number; tick: number; program: number; source: InspectSource }[];
    /** Program changes in all; the list keeps the first 200,000. */
    programs_total: number;
    warnings: InspectWarning[];
    warnings_total: number;
}

/** An inspection that completed. */
export interface InspectDone {
    ok: true;
    status: 'ok';
    /** The inspector's report, parsed. */
    data: InspectReport;
    /** The piano roll of the song's MIDI as SVG text. */
    svg: string;
    /** Messages of the run. */
    log: string;
    /** The channels with notes at controller 7 = 0, which are not heard (the report's silent_notes
     *  warnings), in channel order: `throughout` when none of its notes is; the cure in a DAW is to
     *  raise that track's controller 7. */
    silent: SilentChannel[];
}

/** A channel with silent notes. */
export interface SilentChannel {
    /** 'A' to 'H'. */
    channel: string;
    notes: number;
    silentNotes: number;
    throughout: boolean;
    /** The warning's words, as kelpo-dump gives them. */
    text: string;
}

/** An inspection that stopped, or a build without the inspector ('not-available'). */
export interface InspectFailed {
    ok: false;
    status: Exclude<KelpoStatus, 'ok'>;
    data: null;
    svg: null;
    silent: [];
    /** Messages of the run (for instance the tool's "no header" message). */
    log: string;
}

/** What inspect gives: test `ok` and the report and the roll are there. */
export type InspectResult = InspectDone | InspectFailed;

/** Converts an MDX song; the bytes are exactly those the kelpo tool writes for the same song and name. */
export function convert<O extends ConvertOptions = {}>(bytes: Uint8Array | ArrayBuffer, options?: O): Promise<ConvertResult<MidiAsked<O>>>;

/** The inspector's view of a song: what kelpo-dump --json and --svg give. */
export function inspect(bytes: Uint8Array | ArrayBuffer, options?: InspectOptions): Promise<InspectResult>;

/** The library's version, "MAJOR.MINOR.PATCH". */
/** Channel letters, A to H. */
export type ChannelLetter = 'A' | 'B' | 'C' | 'D' | 'E' | 'F' | 'G' | 'H';

export interface RenderOptions {
    /** The file name the song's voices are named after, as for convert (it changes no sample). */
    name?: string;
    /** The channels to hear, as letters ("A,C,H", "ach" or ['A', 'C', 'H']); all eight by default. */
    channels?: string | ChannelLetter[];
    /** Samples a second: 48000 (default) or 44100. */
    rate?: 48000 | 44100;
    /** The sound ends after this many seconds at most, 1 to 3600 (default 600). */
    maxSeconds?: number;
}

export interface RenderResult {
    /** True when the song was played. */
    ok: boolean;
    status: KelpoStatus;
    /** The 16-bit stereo PCM WAV file, the bytes `kelpo-render NAME -o OUT.wav` writes; null when the run stopped. */
    wav: Uint8Array | null;
    /** The samples, interleaved left and right: a view into `wav` past its 44-byte header. */
    samples: Int16Array | null;
    /** Samples a second (0 when the run stopped). */
    rate: number;
    /** Stereo frames: samples.length / 2. */
    frames: number;
    /** The tool's messages for the song, then any warning of the renderer's (a song longer than maxSeconds). */
    log: string;
}

/** The song played on an emulated YM2151, as the plug-in is meant to play the bank and MIDI that convert makes
 *  of it: a preview, not the plug-in itself. Throws a RangeError for a channel letter outside A to H. */
export function render(bytes: Uint8Array | ArrayBuffer, options?: RenderOptions): Promise<RenderResult>;

export function version(): Promise<string>;

/** Bytes of input that can matter (131,072: a header within 65,535 bytes, then a data block of 65,536);
 *  longer input is cut to this before it is copied. */
export const KELPO_INPUT_LIMIT: number;
