import { describe, expect, it } from "vitest";
import { agentConfiguration, offersChoice, type ConnectionChoice } from "../src/ui/mcpConfig";
import type { McpStatus } from "../src/desktop/bridge";

const url = "http://127.0.0.1:17845/mcp";
const both: McpStatus = { running: true, url, command: "/opt/kinetrope/kinetrope-desktop", token: "tok", error: null };
const local = { mcpServers: { kinetrope: { command: "/opt/kinetrope/kinetrope-desktop", args: ["--mcp-stdio"] } } };
const http = { mcpServers: { kinetrope: { url, headers: { Authorization: "Bearer tok" } } } };

describe("agentConfiguration", () => {
  it.each<[string, McpStatus, ConnectionChoice, object | null, boolean]>([
    ["both doors, local chosen", both, "local", local, true],
    ["both doors, HTTP chosen", both, "http", http, true],
    ["only the pipe", { ...both, token: null }, "http", local, false],
    ["only HTTP", { running: true, url, token: "tok" }, "local", http, false],
    ["stopped", { ...both, running: false }, "local", null, true],
    ["running with neither", { running: true, url, error: "Could not start MCP. x" }, "local", null, false],
  ])("%s", (_, status, choice, expected, choice2) => {
    const text = agentConfiguration(status, choice);
    expect(text === null ? null : JSON.parse(text)).toEqual(expected);
    if (expected) expect(text).toBe(JSON.stringify(expected, null, 2));
    expect(offersChoice(status)).toBe(choice2);
  });
});
