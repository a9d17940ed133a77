// Runs inside the harness's page (served from the app's own scheme) and
// reports what it saw through the program command "report".
(async () => {
  const params = new URLSearchParams(location.search);
  const role = params.get('role');
  const K = window.__KINETROPE__;
  const results = {};
  async function attempt(name, fn) {
    console.log('step ' + name);
    try {
      results[name] = { ok: true, value: await fn() };
    } catch (error) {
      results[name] = { ok: false, value: error instanceof Error ? 'Error: ' + error.message : error };
    }
  }
  function waitFor(check) {
    return new Promise((resolve) => {
      const tick = () => (check() ? resolve() : setTimeout(tick, 10));
      tick();
    });
  }

  if (role === 'other') {
    await attempt('other_is_maximized', () => K.invoke('plugin:window|is_maximized'));
    await attempt('other_echo', () => K.invoke('echo', { text: 'from other' }));
    await K.invoke('report', { role, results });
    return;
  }

  results.bridge_frozen = Object.isFrozen(K);
  results.inline_hashed_ran = window.__inlineHashedRan === true;
  results.inline_unhashed_ran = window.__inlineUnhashedRan === true;
  results.secure_context = window.isSecureContext === true && !!(crypto && crypto.subtle);
  await attempt('indexed_db', () => new Promise((resolve, reject) => {
    const open = indexedDB.open('harness', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('s');
    open.onsuccess = () => { open.result.close(); resolve(true); };
    open.onerror = () => reject(String(open.error));
  }));
  await attempt('digest', async () => {
    const bytes = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
    return new Uint8Array(bytes)[0];
  });
  await attempt('wasm_streaming', async () => {
    const module = await WebAssembly.compileStreaming(fetch('/empty.wasm'));
    return module instanceof WebAssembly.Module;
  });
  await attempt('missing_status', async () => (await fetch('/missing.txt')).status);
  await attempt('json_type', async () => (await fetch('/data.json')).headers.get('content-type'));

  await attempt('echo', () => K.invoke('echo', { text: 'hi', n: 3 }));
  await attempt('echo_no_args', () => K.invoke('echo'));
  await attempt('reject_json', () => K.invoke('fail', {}));
  await attempt('dropped', () => K.invoke('drop', {}));
  await attempt('unknown', () => K.invoke('no_such_command'));
  await attempt('is_maximized', () => K.invoke('plugin:window|is_maximized'));
  await attempt('title', () => K.invoke('plugin:window|title'));
  await attempt('inner_size', () => K.invoke('plugin:window|inner_size'));
  await attempt('app_name', () => K.invoke('plugin:app|name'));
  await attempt('app_version', () => K.invoke('plugin:app|version'));
  await attempt('app_identifier', () => K.invoke('plugin:app|identifier'));
  await attempt('set_title', () => K.invoke('plugin:window|set_title', { title: 'x' }));
  await attempt('maximize', () => K.invoke('plugin:window|maximize'));
  await attempt('print', () => K.invoke('plugin:webview|print'));
  await attempt('download_and_install', () => K.invoke('plugin:updater|download_and_install'));
  await attempt('process_exit', () => K.invoke('plugin:process|exit', { code: 3 }));
  await attempt('deep_link_current', () => K.invoke('plugin:deep-link|get_current'));
  await attempt('menu_new', () => K.invoke('plugin:menu|new'));
  await attempt('minimize', () => K.invoke('plugin:window|minimize'));
  await attempt('toggle_maximize', () => K.invoke('plugin:window|toggle_maximize'));
  await attempt('internal_toggle_maximize', () => K.invoke('plugin:window|internal_toggle_maximize'));
  await attempt('drag_without_press', () => K.invoke('plugin:window|start_dragging'));

  // Channel order: messages sent from a worker thread and the main thread.
  const received = [];
  const channel = K.createChannel((message) => received.push(message));
  await attempt('stream', () => K.invoke('stream', { count: 300, channel }));
  await waitFor(() => received.length >= 300);
  results.stream_in_order = received.length === 300 && received.every((m, i) => m.seq === i);
  await attempt('bad_channel', () => K.invoke('stream', { count: 1, channel: 'not a channel' }));

  // Events: a page listener, an unlisten, and a barrier event behind it.
  const pings = [];
  const barrier = [];
  const pingId = await K.invoke('plugin:event|listen', { event: 'test://ping', handler: K.createChannel((m) => pings.push(m)) });
  await K.invoke('plugin:event|listen', { event: 'test://barrier', handler: K.createChannel((m) => barrier.push(m)) });
  await K.invoke('plugin:event|emit', { event: 'test://ping', payload: { n: 1 } });
  await K.invoke('plugin:event|unlisten', { event: 'test://ping', eventId: pingId });
  await K.invoke('plugin:event|emit', { event: 'test://ping', payload: { n: 2 } });
  await K.invoke('plugin:event|emit', { event: 'test://barrier', payload: null });
  await waitFor(() => barrier.length === 1);
  results.events = pings.map((m) => ({ event: m.event, payload: m.payload, same_id: m.id === pingId }));
  await attempt('native_saw_ping', () => K.invoke('native_pings'));

  await K.invoke('report', { role, results });

  // A script sends the page elsewhere: the view refuses, the system browser
  // gets the address, and this page is still here to say so.
  await K.invoke('plugin:event|listen', {
    event: 'test://opened',
    handler: K.createChannel((message) => {
      void K.invoke('report', { role: 'stayed', results: { opened: message.payload, href: location.href } });
    }),
  });
  location.href = params.get('remote') + '?via=script';
})();
