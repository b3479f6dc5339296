import { describe, expect, it } from "vitest";
import { en } from "@/lib/i18n/en";
import { translateHubText } from "@/lib/i18n/hub-text";
import { km } from "@/lib/i18n/km";

// The hub's exact texts that the Khmer dictionary translates.
const HUB_TEXTS = [
  "Only lab admins can do this.",
  "This PC needs a newer PLOVEN Lab. Update it in Settings → Student PCs.",
  "A class is already running in this lab. End it first.",
  "Start a class to see the students' screens.",
  "Show this PC full screen first.",
  "Another teacher has control of this PC.",
  "Take Control does not work on this PC yet.",
  "Enter a class name of up to 60 characters.",
  "Enter website names such as example.com.",
  "Block at most 50 websites at once.",
  "Internet Off did not work on this PC: Windows Firewall is turned off. Turn it on, then try again.",
  "Internet rules work only when PLOVEN Lab runs as the PC's service.",
  "There is no signed update in the updates folder.",
  "Every online PC already has this version.",
  "Updates come from Settings → Student PCs.",
  "No internet connection. PLOVEN Lab tries again every hour.",
  "PLOVEN's server did not answer. PLOVEN Lab tries again every hour.",
  "PLOVEN's server refused the report. PLOVEN Lab tries again every hour.",
  "Could not save the setting.",
  "Your session ended. Log in again.",
  "Log in first.",
  "This lab is already set up. Log in instead.",
  "Enter a name of up to 40 characters.",
  "Set up PLOVEN Lab on the teacher's computer itself first.",
  "Use a PIN or password of at least 6 characters.",
  "Use at most 64 characters.",
  "That PIN is too easy to guess.",
  "Could not save the account.",
  "Name or PIN is not right.",
  "That name is already taken.",
  "You cannot remove your own account.",
  "There is no account with that name.",
  "The lab needs at least one admin.",
  "Could not remove the account.",
  "Change your own PIN with Change PIN.",
  "Could not save the new PIN.",
  "Your current PIN is not right.",
  "Enter a lab name of up to 60 characters.",
  "Could not save the lab name.",
  "Enter a PC name of up to 32 characters.",
  "Another PC already has this name.",
  "Send at most 20 files at a time.",
  "Send at most 200 MB at a time.",
  "Choose at least one file.",
  "A file name is not allowed. Rename the file and try again.",
  "This PC needs a newer PLOVEN Lab to receive files.",
  "The student app on this PC is too old to receive files.",
  "No PC is online to receive the files.",
  "Other files are still on their way. Try again in a moment.",
  "The PC did not answer in time.",
  "The files did not finish uploading.",
  "These files cannot be sent. Try again.",
  "the student app is busy; send the files again",
  "this PC cannot give files to students",
  "the files took too long to arrive",
  "the files stopped arriving",
  "Could not save the PC name.",
  "That PC is no longer waiting.",
  "unknown PC",
  "PC is offline",
  "PC disconnected",
  "PC did not answer",
  "PC is too busy to answer",
  "PC is already on",
  "network card address not known yet",
  "command expired before it arrived",
  "Restart and shut down are turned off on this PC. Run PLOVEN Lab setup on it again and tick “Let the teacher restart”.",
  "Restart and shut down are turned off on this PC (enable_power in /etc/ploven-lab/agent.toml).",
  "the student app is not running on this PC (is anyone logged in?)",
  "Another teacher is presenting. Wait until they stop.",
  "Only the teacher who is presenting can stop it.",
  "power actions work on PLOVEN OS / Linux and Windows only",
  "message is empty",
  "website address is not valid",
  "only http:// and https:// websites can be opened",
  "All online PCs",
  "All offline PCs",
  "Login",
];

const KHMER = /[\u1780-\u17ff]/;

describe("translateHubText", () => {
  it("has exactly the hub's texts as its table, each translated into Khmer", () => {
    expect(HUB_TEXTS).toHaveLength(78);
    expect(Object.keys(km.hub).sort()).toEqual([...HUB_TEXTS].sort());
    for (const text of HUB_TEXTS) expect(translateHubText(km, text)).toMatch(KHMER);
  });

  it.each([
    ["Only lab admins can do this.", "មានតែអ្នកគ្រប់គ្រងបន្ទប់ ទើបធ្វើបាន។"],
    ["Your session ended. Log in again.", "វគ្គចូលបានបញ្ចប់។ ចូលម្ដងទៀត។"],
    ["Name or PIN is not right.", "ឈ្មោះ ឬលេខសម្ងាត់មិនត្រឹមត្រូវ។"],
    ["PC is offline", "កុំព្យូទ័រក្រៅបណ្ដាញ"],
    ["Login", "ការចូល"],
  ])("gives %s as %s", (text, khmer) => {
    expect(translateHubText(km, text)).toBe(khmer);
  });

  it.each([
    ["Ann (admin)", "Ann (អ្នកគ្រប់គ្រង)"],
    ["Mr. Sok (teacher)", "Mr. Sok (គ្រូ)"],
    ["Too many wrong PINs. Try again in 5 min.", "លេខសម្ងាត់ខុសច្រើនដងពេក។ ព្យាយាមម្ដងទៀតក្នុង 5 នាទី។"],
    ["5 wrong PINs; locked for 15 minutes", "លេខសម្ងាត់ខុស 5 ដង ចាក់សោ 15 នាទី"],
    ["5 wrong PINs on the lab computer; locked for 15 minutes", "លេខសម្ងាត់ខុស 5 ដងលើកុំព្យូទ័របន្ទប់ ចាក់សោ 15 នាទី"],
    ["5 wrong PINs from 10.0.0.7; locked for 15 minutes", "លេខសម្ងាត់ខុស 5 ដងពី 10.0.0.7 ចាក់សោ 15 នាទី"],
    ["1 session ended", "បានបញ្ចប់វគ្គចូល 1"],
    ["3 sessions ended", "បានបញ្ចប់វគ្គចូល 3"],
    ["text is longer than 500 characters", "អត្ថបទវែងជាង 500 តួអក្សរ"],
    ["notes.txt arrived damaged", "notes.txt មកដល់ដោយខូច"],
    ["URL is longer than 2048 characters", "អាសយដ្ឋានវែងជាង 2048 តួអក្សរ"],
    ["could not send: connection reset", "ផ្ញើមិនបាន៖ connection reset"],
    ["could not send: ", "ផ្ញើមិនបាន៖ "],
    ["could not revoke the PC: disk full", "ដកវិញ្ញាបនបត្រកុំព្យូទ័រមិនបាន៖ disk full"],
    ["could not run power action: exit 1", "ដំណើរការមុខងារថាមពលមិនបាន៖ exit 1"],
  ])("translates the pattern text %s", (text, khmer) => {
    expect(translateHubText(km, text)).toBe(khmer);
  });

  it.each([
    ["a text in neither", "Something new happened."],
    ["a pattern matching only a part", "Too many wrong PINs. Try again in 5 min. Soon."],
    ["a count that is not digits", "x wrong PINs; locked for 15 minutes"],
    ["a name of the object prototype", "toString"],
    ["an admin suffix without a name", " (admin)"],
  ])("leaves %s unchanged", (_what, text) => {
    expect(translateHubText(km, text)).toBe(text);
  });

  it("leaves every text unchanged in English", () => {
    for (const text of [...HUB_TEXTS, "Ann (admin)", "could not send: x"]) expect(translateHubText(en, text)).toBe(text);
  });
});
