// The newest picture of each PC as an object URL, one per PC at most.

/** A 'T' frame: one PC's thumbnail as the hub forwards it. */
export type Picture = {
  deviceId: string;
  takenAt: number;
  width: number;
  height: number;
  mime: "image/jpeg" | "image/webp" | "image/png";
  image: Uint8Array;
};

const FORMATS = { 1: "image/jpeg", 2: "image/webp", 3: "image/png" } as const;

/** Reads a picture frame; none for anything that is not a well-formed one. */
export function parsePictureFrame(data: ArrayBuffer): Picture | null {
  const bytes = new Uint8Array(data);
  if (bytes.length < 3 || bytes[0] !== 0x54 || bytes[1] !== 1) return null;
  const n = bytes[2]!;
  if (n === 0 || bytes.length < 16 + n) return null;
  const view = new DataView(data);
  const mime = FORMATS[bytes[15 + n] as keyof typeof FORMATS];
  if (!mime) return null;
  let deviceId: string;
  try {
    deviceId = new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(3, 3 + n));
  } catch {
    return null;
  }
  return {
    deviceId,
    takenAt: Number(view.getBigUint64(3 + n)),
    width: view.getUint16(11 + n),
    height: view.getUint16(13 + n),
    mime,
    image: bytes.subarray(16 + n),
  };
}

/** A PC's newest picture: its object URL for the tiles, and its bytes for a view that decodes them itself. */
export type PictureEntry = { url: string; takenAt: number; blob: Blob };

export type ObjectUrls = {
  create: (blob: Blob) => string;
  revoke: (url: string) => void;
};

const browserUrls: ObjectUrls = {
  create: (blob) => URL.createObjectURL(blob),
  revoke: (url) => URL.revokeObjectURL(url),
};

export class PictureStore {
  private readonly entries = new Map<string, PictureEntry>();
  private readonly listeners = new Map<string, Set<() => void>>();

  constructor(private readonly urls: ObjectUrls = browserUrls) {}

  put(picture: Picture): void {
    // The old picture goes first, so that no more URLs live than PCs with a
    // picture; a tile that still shows it keeps its decoded image meanwhile.
    const old = this.entries.get(picture.deviceId);
    if (old) this.urls.revoke(old.url);
    const blob = new Blob([picture.image as Uint8Array<ArrayBuffer>], { type: picture.mime });
    const url = this.urls.create(blob);
    this.entries.set(picture.deviceId, { url, takenAt: picture.takenAt, blob });
    this.notify(picture.deviceId);
  }

  get(id: string): PictureEntry | undefined {
    return this.entries.get(id);
  }

  drop(id: string): void {
    const old = this.entries.get(id);
    if (!old) return;
    this.entries.delete(id);
    this.urls.revoke(old.url);
    this.notify(id);
  }

  /** Drops every picture whose device fails the test. */
  retain(keep: (id: string) => boolean): void {
    for (const id of [...this.entries.keys()]) if (!keep(id)) this.drop(id);
  }

  clear(): void {
    this.retain(() => false);
  }

  get size(): number {
    return this.entries.size;
  }

  subscribe(id: string, listener: () => void): () => void {
    let set = this.listeners.get(id);
    if (!set) {
      set = new Set();
      this.listeners.set(id, set);
    }
    set.add(listener);
    return () => {
      const current = this.listeners.get(id);
      if (!current) return;
      current.delete(listener);
      if (current.size === 0) this.listeners.delete(id);
    };
  }

  notify(id: string): void {
    for (const l of this.listeners.get(id) ?? []) l();
  }
}
