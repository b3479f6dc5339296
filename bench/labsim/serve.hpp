#pragma once

// labsim's serve mode: N PCs kept online at a running hub for a test that
// scripts them. One JSON instruction per line on `in` changes one PC:
//
//   {"pc": 2, "state": {"user": "dara", "app": "Typing Tutor", "student_app": false, "can_control": true,
//                       "locked": false, "internet_off": false, "user_admin": false, "blocked": [],
//                       "power": {"op": "restart", "ms_left": 30000} | null}}
//   {"pc": 2, "answer": "ok" | "none" | {"error": "PC is too busy to answer"}, "delay_ms": 1000}
//   {"pc": 2, "hand": {"note": "Help"}}   {"pc": 2, "hand": null}
//   {"pc": 2, "online": false}            {"pc": 2, "online": true}
//   {"pc": 2, "pictures": false}          (watched, it sends no picture)
//   {"pc": 2, "device": {"agent_version": "0.1.9", "mac": "aa:bb:cc:dd:ee:02",
//                        "hardware": {"maker": "Acme", "model": "Mini 3", "serial": "S2"}}}
//     (said in the PC's next hello: give it before the PC goes online again)
//   {"pc": 2, "files": "delivered" | "waiting" | {"error": "disk is full"}}
//   {"pc": 5, "pair": "123456"}           {"pc": 5, "pair": null}
//     (a PC outside the lab pairs with that code through the agent's pairing
//     client and waits for a lab admin; null withdraws it. The outcome is one
//     line {"pc": ..., "message": {"type": "paired", "paired": {"ok": true,
//     "error": null}}}, or ok false with the agent's error text or
//     "withdrawn"; an approved PC joins the lab with the certificate it got)
//
// ("pc" counts from 1; every field but "pc" may be left out.) Each message a
// PC receives goes to `out` as one line: {"pc": "SIM-0002", "message": {...}}.
// A PC that answers a command ok reports its new state at once: locked after
// a lock, a pending power action after a power command, and so on. Every PC
// starts with its student app running and open to remote control. A share
// offered to a PC is fetched whole from the hub and reported as one line
// {"pc": ..., "message": {"type": "fetched", "fetched": {"share_id", "bytes",
// "sha256"}}} before the PC answers it as told (delivered unless told).

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace lab::labsim {

struct ServeSettings {
  std::uint16_t agent_port = 0;
  std::filesystem::path data_folder;
  std::size_t pcs = 4;
  // PCs numbered after the `pcs` ones that are not in the lab: each stays
  // away until it is told to pair and an admin approves it.
  std::size_t unpaired = 0;
  // Host names in PC order; the others are "host-SIM-000k".
  std::vector<std::string> hostnames;
  std::size_t thumb_bytes = 4'000;
  // A JPEG sent in place of the padded grey one whenever a PC is asked for
  // pictures wider than 640 px (the live view); empty: the grey one.
  std::string live_jpeg;
};

// Runs until `in` ends; the exit status for main.
int serve(const ServeSettings& settings, std::istream& in, std::ostream& out);

}  // namespace lab::labsim
