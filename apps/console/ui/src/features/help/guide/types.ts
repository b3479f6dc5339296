// The in-app guide's record: one per language, the same keys in each.
import type { System } from "@/features/help/lib/markup";

export const SHOTS = ["setup", "add-pcs", "help-queue", "add-teacher", "room-start", "room", "grid"] as const;
export type Shot = (typeof SHOTS)[number];

export type Picture = { shot: Shot; caption: string };
export type Command = { title: string; body?: string; code?: string; shell?: string };
export type Way = { system: System; label: string; body: string[]; commands?: Command[]; after?: string[] };
export type Step = {
  id: string;
  title: string;
  body: string[];
  ways?: Way[];
  commands?: Command[];
  after?: string[];
  pictures?: Picture[];
  lockPreview?: boolean;
  tip?: string;
};
export type Section = {
  id: string;
  title: string;
  body?: string[];
  list?: string[];
  table?: { head: [string, string]; rows: [string, string][] };
  pictures?: Picture[];
  after?: string[];
};

export type Guide = {
  ui: { setupTab: string; teachTab: string; copy: string; copied: string; draft: string | null };
  setup: {
    title: string;
    intro: string;
    needTitle: string;
    need: string[];
    steps: Step[];
    doneTitle: string;
    done: string[];
  };
  teach: { title: string; intro: string; sections: Section[] };
  lockPreview: { date: string; context: string; caption: string };
};
