import { DotLottie } from "@lottiefiles/dotlottie-web";
import wasmUrl from "@lottiefiles/dotlottie-web/dotlottie-player.wasm?url";
import type { StageRenderer } from "./core";
import type { LottieAnimation } from "./lottie";
import { pageFaces, withoutPageFacePaths } from "./model/text";

// The player's WebAssembly comes from our own assets, never from a CDN.
DotLottie.setWasmUrl(wasmUrl);

let facesRegistered: Promise<void> | null = null;

/**
 * Gives the player the page's faces once, by the names text documents use.
 * The player keeps registered faces for good, whereas a face it loads from a
 * document's font list can lose glyphs it has not drawn yet once it loads
 * the next document, so the stage hands it documents that name our faces only.
 */
function registerPageFaces(): Promise<void> {
  facesRegistered ??= Promise.all(
    pageFaces().map(async ({ fName, dataUrl }) => {
      const bytes = Uint8Array.from(atob(dataUrl.slice(dataUrl.indexOf(",") + 1)), (c) => c.charCodeAt(0));
      if (!(await DotLottie.registerFont(fName, bytes)))
        console.warn(`[Kinetrope stage] The player did not take the face ${fName}.`);
    }),
  ).then(() => undefined);
  return facesRegistered;
}

/** Longest side of the render canvas; larger compositions render scaled down. */
const RENDER_MAX_SIDE = 2048;
const LOAD_LIMIT_MS = 10_000;

/**
 * Renders the document with the dotLottie player into a canvas of the
 * composition's size that stays out of the page (so the player never resizes
 * it to its box), and copies each rendered frame onto the visible stage.
 */
export class StagePlayer implements StageRenderer {
  private readonly renderCanvas = document.createElement("canvas");
  private player: DotLottie | null = null;
  /** The document loaded last: versions are immutable, so the same object needs no reload. */
  private loadedAnimation: LottieAnimation | null = null;
  private loadedText: string | null = null;
  private loading: Promise<void> | null = null;
  private animation: LottieAnimation | null = null;
  private frame = 0;
  display: HTMLCanvasElement | null = null;

  private starting: Promise<DotLottie> | null = null;

  /** The player takes a moment to start its WebAssembly; it ignores loads until then. */
  private ensurePlayer(): Promise<DotLottie> {
    this.starting ??= new Promise<DotLottie>((resolve, reject) => {
      const player = new DotLottie({
        canvas: this.renderCanvas,
        autoplay: false,
        loop: false,
        useFrameInterpolation: true,
        renderConfig: { autoResize: false, devicePixelRatio: 1, freezeOnOffscreen: false },
      });
      this.player = player;
      player.addEventListener("render", () => this.copyToDisplay());
      const timer = setTimeout(() => reject(new Error("The animation player did not start in time.")), LOAD_LIMIT_MS);
      const started = () => {
        clearTimeout(timer);
        resolve(player);
      };
      player.addEventListener("ready", started);
      if (player.isReady) started();
    }).catch((error) => {
      this.player?.destroy();
      this.player = null;
      this.starting = null;
      throw error;
    });
    return this.starting;
  }

  private load(animation: LottieAnimation): Promise<void> {
    // Seeking and playing show the same version: only an edit reloads the
    // player. A document built afresh for a capture is compared by its text.
    if (animation === this.loadedAnimation && this.loading) return this.loading;
    const text = JSON.stringify(withoutPageFacePaths(animation));
    if (text === this.loadedText && this.loading) {
      this.loadedAnimation = animation;
      return this.loading;
    }
    this.loadedAnimation = animation;
    this.loadedText = text;
    this.loading = Promise.all([this.ensurePlayer(), registerPageFaces()]).then(([player]) =>
      this.loadInto(player, text),
    );
    this.loading.catch(() => {
      if (this.loadedText === text) {
        this.loadedAnimation = null;
        this.loadedText = null;
        this.loading = null;
      }
    });
    return this.loading;
  }

  private loadInto(player: DotLottie, text: string): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const done = (error?: unknown) => {
        clearTimeout(timer);
        player.removeEventListener("load", onLoad);
        player.removeEventListener("loadError", onError);
        if (error) reject(error);
        else resolve();
      };
      const onLoad = () => done();
      const onError = (event: { error?: unknown }) =>
        done(event.error ?? new Error("The player could not load the animation."));
      const timer = setTimeout(() => done(new Error("The player did not load the animation in time.")), LOAD_LIMIT_MS);
      player.addEventListener("load", onLoad);
      player.addEventListener("loadError", onError);
      player.load({ data: text, autoplay: false, loop: false, useFrameInterpolation: true });
    });
  }

  private wanted: { animation: LottieAnimation; frame: number } | null = null;
  private working: Promise<void> | null = null;
  /** The stage's draws and the captures take turns on the one player. */
  private turn: Promise<unknown> = Promise.resolve();
  /** While a capture draws, the visible stage keeps what it showed. */
  private capturing = false;
  private readonly captureCanvas = document.createElement("canvas");

  private inTurn<T>(job: () => Promise<T>): Promise<T> {
    const run = this.turn.then(job);
    this.turn = run.catch(() => undefined);
    return run;
  }

  /**
   * Shows the animation at a frame of its timeline. Requests made while one is
   * drawn collapse into the latest, so playback never queues up stale frames.
   */
  show(animation: LottieAnimation, frame: number): Promise<void> {
    this.wanted = { animation, frame };
    this.working ??= this.inTurn(() => this.drain()).finally(() => {
      this.working = null;
    });
    return this.working;
  }

  private async drain(): Promise<void> {
    let failure: unknown = null;
    while (this.wanted) {
      const { animation, frame } = this.wanted;
      this.wanted = null;
      try {
        this.animation = animation;
        this.frame = frame;
        await this.draw(animation, frame);
        this.copyToDisplay();
        failure = null;
      } catch (error) {
        failure = error;
      }
    }
    if (failure) throw failure;
  }

  private sizeCanvases(animation: LottieAnimation): void {
    const scale = Math.min(1, RENDER_MAX_SIDE / Math.max(animation.w, animation.h));
    const width = Math.max(1, Math.round(animation.w * scale));
    const height = Math.max(1, Math.round(animation.h * scale));
    // Assigning a size clears a canvas even when it is unchanged.
    if (this.renderCanvas.width !== width) this.renderCanvas.width = width;
    if (this.renderCanvas.height !== height) this.renderCanvas.height = height;
  }

  /** Renders the animation at a frame of its timeline into the render canvas. */
  private async draw(animation: LottieAnimation, frame: number): Promise<void> {
    this.sizeCanvases(animation);
    if (animation.layers.length === 0) {
      // The player refuses animations without layers; an empty stage is simply clear.
      this.renderCanvas.getContext("2d")?.clearRect(0, 0, this.renderCanvas.width, this.renderCanvas.height);
      this.loadedAnimation = null;
      this.loadedText = null;
      this.loading = null;
      return;
    }
    await this.load(animation);
    const player = await this.ensurePlayer();
    const total = player.totalFrames;
    const local = Math.min(Math.max(frame - animation.ip, 0), Math.max(0, total - 1));
    player.setFrame(local);
  }

  /**
   * Renders exactly this animation at this frame, for a capture: a copy that
   * later draws cannot change. A capture of something else than the stage
   * shows (an entered precomp) leaves the stage as it was.
   */
  renderFrame(animation: LottieAnimation, frame: number): Promise<{ canvas: HTMLCanvasElement }> {
    return this.inTurn(async () => {
      this.capturing = true;
      try {
        await this.draw(animation, frame);
      } finally {
        this.capturing = false;
      }
      const canvas = this.captureCanvas;
      canvas.width = this.renderCanvas.width;
      canvas.height = this.renderCanvas.height;
      canvas.getContext("2d")?.drawImage(this.renderCanvas, 0, 0);
      if (animation === this.animation || !this.animation) {
        this.animation = animation;
        this.frame = frame;
        this.copyToDisplay();
      } else if (!this.wanted) {
        void this.show(this.animation, this.frame).catch(() => undefined);
      }
      return { canvas };
    });
  }

  private copyToDisplay(): void {
    const display = this.display;
    if (!display || !this.animation || this.capturing) return;
    const ctx = display.getContext("2d");
    if (!ctx) return;
    const dpr = window.devicePixelRatio || 1;
    const rect = display.getBoundingClientRect();
    const width = Math.max(1, Math.round(rect.width * dpr));
    const height = Math.max(1, Math.round(rect.height * dpr));
    if (display.width !== width || display.height !== height) {
      display.width = width;
      display.height = height;
    }
    ctx.clearRect(0, 0, width, height);
    ctx.drawImage(this.renderCanvas, 0, 0, width, height);
  }

  refreshDisplay(): void {
    this.copyToDisplay();
  }

  get shownFrame(): number {
    return this.frame;
  }

  destroy(): void {
    this.player?.destroy();
    this.player = null;
    this.starting = null;
    this.loadedAnimation = null;
    this.loadedText = null;
    this.loading = null;
  }
}
