// A PC as the hub describes it, online and idle unless the test says otherwise.
import type { DeviceView } from "@/lib/protocol";

export function device(id: string, change: Partial<DeviceView> = {}): DeviceView {
  return {
    id,
    hostname: `${id.toUpperCase()}-HOST`,
    name: null,
    os: "Windows 11",
    agent_version: "0.1.10",
    presence: "online",
    user: null,
    app: null,
    locked: false,
    hand: null,
    cpu_percent: 1,
    mem_used_mb: 1,
    mem_total_mb: 2,
    student_app: true,
    last_seen: 1,
    hardware: null,
    power: null,
    internet_off: false,
    blocked: [],
    can_control: false,
    controlled_by: null,
    user_admin: false,
    ...change,
  };
}
