import { useCallback, useSyncExternalStore } from "react";
import type { HubClient, HubState } from "@/lib/hub-client";
import type { PictureEntry } from "@/lib/pictures";

/** The client's UI state; the view draws again on every change. */
export function useHubState(client: HubClient): HubState {
  return useSyncExternalStore(client.subscribe, client.getState);
}

/** The object URL of one PC's newest picture; the view draws again only when that PC's picture changes. */
export function usePicture(client: HubClient, deviceId: string): string | undefined {
  const subscribe = useCallback((l: () => void) => client.pictures.subscribe(deviceId, l), [client, deviceId]);
  const get = useCallback(() => client.pictures.get(deviceId)?.url, [client, deviceId]);
  return useSyncExternalStore(subscribe, get);
}

/** One PC's newest picture entry; the view draws again only when that PC's picture changes. */
export function usePictureEntry(client: HubClient, deviceId: string): PictureEntry | undefined {
  const subscribe = useCallback((l: () => void) => client.pictures.subscribe(deviceId, l), [client, deviceId]);
  const get = useCallback(() => client.pictures.get(deviceId), [client, deviceId]);
  return useSyncExternalStore(subscribe, get);
}
