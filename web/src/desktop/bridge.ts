// The only module that talks to the native side. The desktop program injects
// window.__KINETROPE__ into its own pages; in a plain browser (and in tests)
// it is absent and every call here reports the bridge as unavailable.

export interface DesktopChannel {
  id: number;
  toJSON(): string;
}

interface InjectedBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  createChannel(onMessage: (message: unknown) => void): DesktopChannel;
  /** Present only when the app traces call stages for its benchmark. */
  trace?(id: string, stage: string): void;
}

declare global {
  interface Window {
    __KINETROPE__?: InjectedBridge;
  }
}

export const BRIDGE_UNAVAILABLE = "The desktop bridge is unavailable.";

function injected(): InjectedBridge | null {
  if (typeof window === "undefined") return null;
  const bridge = window.__KINETROPE__;
  return bridge && typeof bridge.invoke === "function" && typeof bridge.createChannel === "function" ? bridge : null;
}

export function isDesktopAvailable(): boolean {
  return injected() !== null;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = injected();
  if (!bridge) return Promise.reject(BRIDGE_UNAVAILABLE);
  try {
    return bridge.invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** A stage stamp of a forwarded call, kept only when the app traces them. */
export function traceStage(id: unknown, stage: string): void {
  const trace = typeof window === "undefined" ? undefined : window.__KINETROPE__?.trace;
  if (trace && typeof id === "string") trace(id, stage);
}

/** Throws when there is no bridge to create the channel on. */
export function createChannel(onMessage: (message: unknown) => void): DesktopChannel {
  const bridge = injected();
  if (!bridge) throw new Error(BRIDGE_UNAVAILABLE);
  return bridge.createChannel(onMessage);
}

/** Turns a rejection value of the bridge into a sentence to show. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

// ----- events -----

export interface DesktopEvent<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

/** Listens to a native event; the returned function stops listening. */
export async function listen<P>(event: string, handler: (event: DesktopEvent<P>) => void): Promise<() => void> {
  const channel = createChannel((message) => handler(message as DesktopEvent<P>));
  const eventId = await invoke<number>("plugin:event|listen", { event, handler: channel });
  return () => {
    void invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

// ----- the calling window -----

export const desktopWindow = {
  minimize: () => invoke<void>("plugin:window|minimize"),
  toggleMaximize: () => invoke<void>("plugin:window|toggle_maximize"),
  /** The title bar's double click, as the platform's own title bars do it. */
  internalToggleMaximize: () => invoke<void>("plugin:window|internal_toggle_maximize"),
  close: () => invoke<void>("plugin:window|close"),
  startDragging: () => invoke<void>("plugin:window|start_dragging"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  onResize: (handler: (size: { width: number; height: number }) => void) =>
    listen<{ width: number; height: number }>("window://resize", (event) => handler(event.payload)),
};

// ----- updates -----

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const updater = {
  check: () => invoke<UpdateInfo | null>("plugin:updater|check"),
  download: (onEvent: (event: DownloadEvent) => void) =>
    invoke<null>("plugin:updater|download", { onEvent: createChannel((message) => onEvent(message as DownloadEvent)) }),
  install: () => invoke<null>("plugin:updater|install"),
  restart: () => invoke<void>("plugin:process|restart"),
};

// ----- the program's own commands -----

export interface McpStatus {
  running: boolean;
  url?: string | null;
  command?: string | null;
  token?: string | null;
  error?: string | null;
}

export interface SignInResult {
  code: string;
  verifier: string;
}

export const commands = {
  registerEditor: (connectionId: string, tools: unknown[], channel: DesktopChannel) =>
    invoke<null>("register_editor", { connectionId, tools, channel }),
  unregisterEditor: (connectionId: string) => invoke<null>("unregister_editor", { connectionId }),
  finishEditorCall: (connectionId: string, id: string, result: unknown) =>
    invoke<null>("finish_editor_call", { connectionId, id, result }),
  mcpStatus: () => invoke<McpStatus>("mcp_status"),
  setMcpEnabled: (enabled: boolean) => invoke<McpStatus>("set_mcp_enabled", { enabled }),
  desktopSignIn: (url: string) => invoke<SignInResult>("desktop_sign_in", { url }),
};
