import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { chooseLocale, dictionary, getLocale, initLocale, setLocale, useTexts } from "@/lib/i18n/locale";

const storageWith = (value: string | null) => ({ getItem: () => value });
const brokenStorage = {
  getItem: () => {
    throw new Error("denied");
  },
};

describe("the language rule", () => {
  it.each([
    ["empty storage", "", storageWith(null), "km"],
    ["a stored English", "", storageWith("en"), "en"],
    ["a stored language it does not know", "", storageWith("fr"), "km"],
    ["the address's lang over the stored one", "?lang=en", storageWith("km"), "en"],
    ["an address lang it does not know", "?lang=de", storageWith("en"), "en"],
    ["storage that cannot be read", "", brokenStorage, "km"],
    ["no storage at all", "?hub=ws://127.0.0.1:1/console", undefined, "km"],
  ])("%s", (_name, search, storage, expected) => {
    expect(chooseLocale(search, storage)).toBe(expected);
  });
});

describe("switching the language", () => {
  afterEach(() => {
    localStorage.clear();
    window.history.replaceState(null, "", "/");
  });

  it("leaves lab-locale unset when the address asks for English", () => {
    window.history.replaceState(null, "", "/?lang=en");
    expect(initLocale()).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    expect(localStorage.getItem("lab-locale")).toBeNull();
  });

  it("stores the choice, marks the root element and re-draws the views", () => {
    initLocale();
    expect(getLocale()).toBe("km");
    const { result } = renderHook(() => useTexts());
    expect(result.current.common.cancel).toBe(dictionary("km").common.cancel);
    act(() => setLocale("en"));
    expect(result.current.common.cancel).toBe("Cancel");
    expect(document.documentElement.lang).toBe("en");
    expect(localStorage.getItem("lab-locale")).toBe("en");
  });

  it("gives both dictionaries the Khmer and English counts of PCs", () => {
    expect([dictionary("en").pcs(1), dictionary("en").pcs(3), dictionary("en").ofPcs(3, 4)]).toEqual([
      "1 PC",
      "3 PCs",
      "3 of 4 PCs",
    ]);
    expect([dictionary("km").pcs(1), dictionary("km").ofPcs(3, 4)]).toEqual([
      "កុំព្យូទ័រ 1 គ្រឿង",
      "3 ក្នុងចំណោម កុំព្យូទ័រ 4 គ្រឿង",
    ]);
  });
});
