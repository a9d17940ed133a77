import { commands, createChannel, traceStage, type DesktopChannel } from "../desktop/bridge";
import type { Toolkit } from "../toolkit/registry";
import { ToolRunner } from "../toolkit/runner";
import type { EditorReply } from "../toolkit/types";
import { randomUuidV4 } from "../util/uuid";

export interface EditorConnectionPort {
  createChannel(onMessage: (message: unknown) => void): DesktopChannel;
  registerEditor(connectionId: string, tools: unknown[], channel: DesktopChannel): Promise<unknown>;
  unregisterEditor(connectionId: string): Promise<unknown>;
  finishEditorCall(connectionId: string, id: string, result: EditorReply): Promise<unknown>;
}

const desktopPort: EditorConnectionPort = {
  createChannel,
  registerEditor: commands.registerEditor,
  unregisterEditor: commands.unregisterEditor,
  finishEditorCall: commands.finishEditorCall,
};

export interface EditorConnection {
  readonly connectionId: string;
  takeDown(): void;
}

/**
 * One mount of the workspace view as the native side sees it: a fresh
 * connection id and channel, registered once; taken down, it stops answering
 * first and unregisters only what was registered.
 */
export function connectEditor(
  toolkit: Toolkit,
  port: EditorConnectionPort = desktopPort,
  options: { callTimeLimitMs?: number } = {},
): EditorConnection {
  const connectionId = randomUuidV4();
  let registered = false;
  let down = false;

  const runner = new ToolRunner({
    execute: (name, input, signal) => toolkit.execute(name, input, signal),
    answer: (id, reply) => {
      traceStage(id, "page_out");
      port.finishEditorCall(connectionId, id, reply).catch(() => {
        if (!down) console.error("Could not return the MCP tool result.");
      });
    },
    callTimeLimitMs: options.callTimeLimitMs,
  });

  let channel: DesktopChannel;
  try {
    channel = port.createChannel((message) => {
      traceStage((message as { id?: unknown } | null)?.id, "page_in");
      runner.receive(message);
    });
  } catch {
    console.error("The desktop bridge is unavailable.");
    runner.takeDown();
    return { connectionId, takeDown: () => undefined };
  }

  const unregister = () => {
    port.unregisterEditor(connectionId).catch(() => undefined);
  };

  port.registerEditor(connectionId, toolkit.descriptors, channel).then(
    () => {
      registered = true;
      // The view may have left while the registration was on its way.
      if (down) unregister();
    },
    () => {
      console.error("Could not register the desktop editor.");
    },
  );

  return {
    connectionId,
    takeDown() {
      if (down) return;
      down = true;
      runner.takeDown();
      if (registered) unregister();
    },
  };
}
