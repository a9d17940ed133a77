import { Copy, Download, Minus, Square, X } from "lucide-react";
import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { desktopWindow, isDesktopAvailable } from "../desktop/bridge";

/** The frameless window's title bar: a drag region with the window buttons. */
export function TitleBar({ children, onOpenUpdates }: { children?: ReactNode; onOpenUpdates: () => void }) {
  const [maximized, setMaximized] = useState(false);
  const desktop = isDesktopAvailable();

  useEffect(() => {
    if (!desktop) return;
    let stop: (() => void) | null = null;
    let gone = false;
    const refresh = () => {
      desktopWindow.isMaximized().then(
        (value) => !gone && setMaximized(value === true),
        () => undefined,
      );
    };
    refresh();
    desktopWindow.onResize(refresh).then(
      (unlisten) => (gone ? unlisten() : (stop = unlisten)),
      (error) => console.warn("Could not follow the window size.", error),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [desktop]);

  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (!desktop || event.button !== 0) return;
    if ((event.target as HTMLElement).closest("[data-no-drag]")) return;
    if (event.detail === 2) void desktopWindow.internalToggleMaximize().catch(() => undefined);
    else void desktopWindow.startDragging().catch(() => undefined);
  };

  return (
    <div className="titlebar" onMouseDown={onMouseDown}>
      <div className="titlebar-brand">
        <img src="/brand/kinetrope-symbol.svg" alt="" width={18} height={18} />
        <span>Kinetrope</span>
      </div>
      <div className="titlebar-middle" data-no-drag>
        {children}
      </div>
      <div className="titlebar-actions" data-no-drag>
        <button className="titlebar-button" title="Updates" aria-label="Updates" onClick={onOpenUpdates}>
          <Download size={15} />
        </button>
        {desktop && (
          <>
            <button
              className="titlebar-button"
              title="Minimize"
              aria-label="Minimize"
              onClick={() => void desktopWindow.minimize().catch(() => undefined)}
            >
              <Minus size={15} />
            </button>
            <button
              className="titlebar-button"
              title={maximized ? "Restore" : "Maximize"}
              aria-label={maximized ? "Restore" : "Maximize"}
              onClick={() => void desktopWindow.toggleMaximize().catch(() => undefined)}
            >
              {maximized ? <Copy size={13} /> : <Square size={13} />}
            </button>
            <button
              className="titlebar-button close"
              title="Close"
              aria-label="Close"
              onClick={() => void desktopWindow.close().catch(() => undefined)}
            >
              <X size={16} />
            </button>
          </>
        )}
      </div>
    </div>
  );
}
