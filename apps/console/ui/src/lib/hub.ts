// The page's one hub client, created and started when the application module loads.
import { HubClient, hubUrl } from "@/lib/hub-client";

export const hub = new HubClient(hubUrl(window.location.search));
hub.start();
