/** What the library reports: `ok` when the run completed. */
export type KelpoStatus = 'ok' | 'no-header' | 'out-of-memory' | 'bad-argument' | 'not-available';

export interface ConvertOptions {
    /** The file name the voices are named after, by the tool's rule ("song.mdx" gives "song.mdx-@5");
     *  without one they are named as the tool names them for standard input ("stdin-@5"). */
    name?: string;
    /** Make the Standard MIDI File too, as the tool's -midi does (default false). */
    midi?: boolean;
}

export interface ConvertResult {
    /** True when the conversion completed. */
    ok: boolean;
    status: KelpoStatus;
    /** The 9,248-byte VST bank; null when the run stopped. */
    bank: Uint8Array | null;
    /** The Standard MIDI File; null without MIDI or when the run stopped. */
    midi: Uint8Array | null;
    /** The messages the tool prints on standard error for this song. */
    log: string;
}

export interface InspectOptions {
    /** Name the voices are named after, as for convert. */
    name?: string;
}

export interface InspectResult {
    ok: boolean;
    status: KelpoStatus;
    /** The inspector's JSON document, parsed (title, channels, voices, warnings, notes); null when the run stopped. */
    data: Record<string, unknown> | null;
    /** The piano roll of the song's MIDI as SVG text; null when the run stopped. */
    svg: string | null;
    /** Messages of the run (for instance the tool's "no header" message). */
    log: string;
}

/** Converts an MDX song; the bytes are exactly those the kelpo tool writes for the same song and name. */
export function convert(bytes: Uint8Array | ArrayBuffer, options?: ConvertOptions): Promise<ConvertResult>;

/** The inspector's view of a song: what kelpo-dump --json and --svg give. */
export function inspect(bytes: Uint8Array | ArrayBuffer, options?: InspectOptions): Promise<InspectResult>;

/** The library's version, "MAJOR.MINOR.PATCH". */
export function version(): Promise<string>;

/** Bytes of input that can matter (131,072: a header within 65,535 bytes, then a data block of 65,536);
 *  longer input is cut to this before it is copied. */
export const KELPO_INPUT_LIMIT: number;
