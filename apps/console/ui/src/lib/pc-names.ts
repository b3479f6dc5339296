import { pcLabel } from "@/lib/pcs";
import type { DeviceView } from "@/lib/protocol";

const NUMBERED = /^pc( ?)(\d+)$/i;

/**
 * The name offered for a PC without one: the smallest free number after
 * "PC", spelled "PC 3" when most numbered PCs have the space, else "PC3".
 */
export function nextPcName(devices: readonly Pick<DeviceView, "name" | "hostname">[]): string {
  const used = new Set<number>();
  let spaced = 0;
  let joined = 0;
  for (const d of devices) {
    const m = NUMBERED.exec(pcLabel(d).trim());
    if (!m) continue;
    used.add(Number(m[2]));
    if (m[1]) spaced++;
    else joined++;
  }
  let n = 1;
  while (used.has(n)) n++;
  return spaced > joined ? `PC ${n}` : `PC${n}`;
}
