import type { McpStatus } from "../desktop/bridge";

export type ConnectionChoice = "local" | "http";

const present = (value: string | null | undefined): value is string => typeof value === "string";

/** Both ways to connect exist only while both the pipe (command) and HTTP (token) are up. */
export function offersChoice(status: McpStatus): boolean {
  return present(status.command) && present(status.token);
}

/** The agent configuration to show, or null when there is nothing to show. */
export function agentConfiguration(status: McpStatus, choice: ConnectionChoice): string | null {
  if (!status.running) return null;
  let server: Record<string, unknown>;
  if (present(status.command) && (choice === "local" || !present(status.token))) {
    server = { command: status.command, args: ["--mcp-stdio"] };
  } else if (present(status.token)) {
    server = { url: status.url, headers: { Authorization: "Bearer " + status.token } };
  } else {
    return null;
  }
  return JSON.stringify({ mcpServers: { kinetrope: server } }, null, 2);
}
