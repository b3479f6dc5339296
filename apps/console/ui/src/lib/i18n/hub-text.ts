import type { Dictionary } from "@/lib/i18n/en";

/**
 * The hub writes its refusals and reasons in English: the dictionary's exact
 * entry for the text, else the first pattern matching the whole text applied
 * to its parts, else the text unchanged.
 */
export function translateHubText(dictionary: Dictionary, text: string): string {
  if (Object.hasOwn(dictionary.hub, text)) return dictionary.hub[text] ?? text;
  for (const [pattern, build] of dictionary.hubPatterns) {
    const match = pattern.exec(text);
    if (match) return build(...match.slice(1));
  }
  return text;
}
