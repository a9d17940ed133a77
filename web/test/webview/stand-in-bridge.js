// Loaded before the page's own script: a stand-in for the desktop bridge that
// registers like the native side, runs the steps the test asks for through
// the page's channel and posts every reply back to the test's server.
(function () {
  const post = (path, body) => fetch(path, { method: "POST", body: JSON.stringify(body) });
  document.addEventListener("securitypolicyviolation", (e) =>
    post("/report/csp", { directive: e.violatedDirective, blocked: e.blockedURI }),
  );
  window.addEventListener("error", (e) => post("/report/error", { message: String(e.message) }));
  localStorage.setItem(
    "kinetrope.session",
    JSON.stringify({
      accessToken: "a",
      refreshToken: "r",
      expiresAt: Date.now() + 3600e3,
      user: { id: "webview-test" },
    }),
  );
  const channels = new Map();
  const pending = new Map();
  let nextChannel = 1;
  let editor = null;
  let calls = 0;
  const call = (name, input) =>
    new Promise((resolve) => {
      const id = `call-${++calls}`;
      pending.set(id, resolve);
      editor({ type: "call", id, name, input });
    });
  async function run() {
    const steps = await (await fetch("/steps.json")).json();
    // Each report is waited for, so "done" cannot overtake the last reply.
    for (const [name, input] of steps) await post("/report/reply", { name, reply: await call(name, input) });
    // list_projects waits for the last save; then the projects as stored.
    await call("list_projects", {});
    await post("/report/projects", await storedProjects());
    await post("/report/done", {});
  }
  const storedProjects = () =>
    new Promise((resolve) => {
      const open = indexedDB.open("kinetrope-desktop");
      open.onerror = () => resolve([]);
      open.onsuccess = () => {
        const all = open.result.transaction("projects", "readonly").objectStore("projects").getAll();
        all.onsuccess = () => resolve(all.result);
        all.onerror = () => resolve([]);
      };
    });
  window.__KINETROPE__ = {
    createChannel(onMessage) {
      const id = nextChannel++;
      channels.set(id, onMessage);
      return { id, toJSON: () => `__CHANNEL__:${id}` };
    },
    async invoke(cmd, args) {
      if (cmd === "register_editor") {
        editor = channels.get(args.channel.id);
        setTimeout(run, 0);
        return null;
      }
      if (cmd === "finish_editor_call") {
        pending.get(args.id)?.(args.result);
        return null;
      }
      if (cmd === "plugin:window|is_maximized") return false;
      if (cmd === "plugin:event|listen") return 1;
      return null;
    },
  };
})();
