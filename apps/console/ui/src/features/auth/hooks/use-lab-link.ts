import { useEffect, useState } from "react";
import { inDesktopApp, type LabLink, labLink } from "@/lib/bridge";

const POLL_MS = 2000;

/** The program's lab link, asked again every 2 s until it is local or connected; none in a browser. */
export function useLabLink(): LabLink | null {
  const [link, setLink] = useState<LabLink | null>(null);
  useEffect(() => {
    if (!inDesktopApp()) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = () => {
      labLink().then(
        (answer) => {
          if (stopped) return;
          setLink(answer);
          if (answer.state !== "local" && answer.state !== "connected") timer = setTimeout(ask, POLL_MS);
        },
        () => undefined,
      );
    };
    ask();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, []);
  return link;
}
