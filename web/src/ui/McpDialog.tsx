import { useEffect, useState } from "react";
import { commands, errorText, type McpStatus } from "../desktop/bridge";
import { Dialog } from "./Dialog";
import { agentConfiguration, offersChoice, type ConnectionChoice } from "./mcpConfig";

/** Lets the user switch the agents' endpoints on and off and copy an agent configuration. */
export function McpDialog({ onClose }: { onClose: () => void }) {
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [choice, setChoice] = useState<ConnectionChoice>("local");
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    let gone = false;
    setChoice("local");
    commands.mcpStatus().then(
      (answer) => !gone && setStatus(answer),
      (error) => {
        if (gone) return;
        setStatus(null);
        setFailure(errorText(error));
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const toggle = () => {
    if (!status) return;
    setBusy(true);
    setFailure(null);
    commands
      .setMcpEnabled(!status.running)
      .then(setStatus, (error) => setFailure(errorText(error)))
      .finally(() => setBusy(false));
  };

  const config = status ? agentConfiguration(status, choice) : null;

  const copy = () => {
    if (!config) return;
    navigator.clipboard.writeText(config).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1500);
      },
      (error) => setFailure(`Could not copy: ${errorText(error)}`),
    );
  };

  return (
    <Dialog title="Connect an AI agent" onClose={onClose}>
      <p className="muted">Agents use the Model Context Protocol to read and edit the open animation.</p>
      {failure && (
        <p role="alert" className="alert">
          {failure}
        </p>
      )}
      {status?.error && (
        <p role="alert" className="alert">
          {status.error}
        </p>
      )}
      <div className="mcp-row">
        <span className={status?.running ? "status-dot on" : "status-dot"} />
        <span>{status ? (status.running ? "MCP is running" : "MCP is stopped") : "Status unknown"}</span>
        <button className="primary" onClick={toggle} disabled={busy || !status}>
          {status?.running ? "Stop" : "Start"}
        </button>
      </div>
      {status?.running && config && (
        <>
          {offersChoice(status) && (
            <div className="segmented" role="radiogroup" aria-label="Connection">
              <button
                role="radio"
                aria-checked={choice === "local"}
                className={choice === "local" ? "selected" : ""}
                onClick={() => setChoice("local")}
              >
                Local (stdio)
              </button>
              <button
                role="radio"
                aria-checked={choice === "http"}
                className={choice === "http" ? "selected" : ""}
                onClick={() => setChoice("http")}
              >
                HTTP
              </button>
            </div>
          )}
          <pre className="config-json">{config}</pre>
          <div className="dialog-actions">
            <button onClick={copy}>{copied ? "Copied" : "Copy to clipboard"}</button>
          </div>
        </>
      )}
    </Dialog>
  );
}
