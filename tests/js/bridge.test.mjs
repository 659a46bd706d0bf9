import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, jsonResponse, settle, INVOKE_KEY } from './page.mjs';

describe('injected objects', () => {
  test('flag, internals, metadata, pattern, dispatcher, path values and page API', () => {
    const page = makePage();
    const { window, internals } = page;
    assert.equal(window.isCorvid, true);
    assert.equal(Object.getOwnPropertyDescriptor(window, 'isCorvid').writable, false);
    assert.equal(internals.metadata.currentWindow.label, 'main');
    assert.equal(internals.metadata.currentWebview.label, 'main');
    assert.equal(internals.__CORVID_PATTERN__.pattern, 'brownfield');
    assert.ok(Object.isFrozen(internals.__CORVID_PATTERN__));
    assert.ok(Object.isFrozen(internals.ipc));
    assert.deepEqual({ ...internals.plugins.path }, { sep: '/', delimiter: ':' });
    for (const name of ['convertFileSrc', 'transformCallback', 'unregisterCallback', 'runCallback', 'invoke', 'postMessage']) {
      assert.equal(typeof internals[name], 'function', name);
    }
    assert.equal(typeof window.__CORVID_EVENT_PLUGIN_INTERNALS__.unregisterListener, 'function');
    assert.ok(Object.isFrozen(window.ipc));
    assert.equal(typeof window.ipc.postMessage, 'function');
    const names = ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview', 'webviewWindow', 'window'];
    assert.deepEqual(Object.keys(page.api), names);
    for (const name of names) {
      assert.equal(Object.getOwnPropertyDescriptor(page.api, name).writable, false, name);
    }
    assert.equal(page.api.core.SERIALIZE_TO_IPC_FN, '__CORVID_TO_IPC_KEY__');
    assert.equal(page.api.core.isCorvid(), true);
    // The key is on no page object.
    assert.ok(!JSON.stringify(Object.keys(internals)).includes(INVOKE_KEY));
  });

  test('labels with quotes stay data', () => {
    const page = makePage({ labels: 'a"); throw 1; ("' });
    assert.equal(page.internals.metadata.currentWindow.label, 'a"); throw 1; ("');
  });

  test('convertFileSrc uses the custom scheme form', () => {
    const { internals } = makePage();
    assert.equal(internals.convertFileSrc('plugin:notification|notify', 'ipc'), 'ipc://localhost/plugin%3Anotification%7Cnotify');
    assert.equal(internals.convertFileSrc('/a b'), 'asset://localhost/%2Fa%20b');
  });
});

describe('callback registry', () => {
  test('once callbacks remove themselves, others stay, unknown ids warn', () => {
    const page = makePage();
    const { internals } = page;
    const seen = [];
    const once = internals.transformCallback((data) => seen.push(['once', data]), true);
    const many = internals.transformCallback((data) => seen.push(['many', data]));
    for (const id of [once, many]) {
      assert.ok(Number.isInteger(id) && id >= 0 && id <= 0xffffffff);
    }
    assert.notEqual(once, many);
    internals.runCallback(once, 1);
    internals.runCallback(once, 2);
    internals.runCallback(many, 3);
    internals.runCallback(many, 4);
    assert.deepEqual(seen, [['once', 1], ['many', 3], ['many', 4]]);
    assert.equal(page.warnings.length, 1);
    assert.match(page.warnings[0], new RegExp(`\\b${once}\\b`));
    internals.unregisterCallback(many);
    assert.equal(internals.callbacks.size, 0);
  });
});

describe('invoke over the custom scheme', () => {
  test('request form and answer kinds', async () => {
    const requests = [];
    const answers = [
      jsonResponse({ a: 1 }),
      jsonResponse('Command plugin:window|set_title not allowed by ACL', 'error'),
      new Response('plain failure', { headers: { 'Corvid-Response': 'error', 'Content-Type': 'text/plain' } }),
      new Response(new Uint8Array([1, 2, 3]), { headers: { 'Corvid-Response': 'ok', 'Content-Type': 'application/octet-stream' } }),
      jsonResponse(5, 'ok', 'application/json,text/plain'),
      new Response('only POST and OPTIONS are allowed', { status: 405, headers: { 'Content-Type': 'text/plain' } }),
    ];
    const page = makePage({
      fetch: (url, init) => {
        requests.push({ url, init });
        return answers.shift();
      },
    });
    const { internals } = page;

    assert.deepEqual(await internals.invoke('plugin:notification|notify'), { a: 1 });
    await assert.rejects(internals.invoke('plugin:window|set_title', { value: 'x' }), (e) => e === 'Command plugin:window|set_title not allowed by ACL');
    await assert.rejects(internals.invoke('x', {}, { headers: { 'X-Extra': '1', 'Corvid-Invoke-Key': 'forged' } }), (e) => e === 'plain failure');
    const bytes = await internals.invoke('y');
    assert.equal(Object.prototype.toString.call(bytes), '[object ArrayBuffer]');
    assert.deepEqual([...new Uint8Array(bytes)], [1, 2, 3]);
    assert.equal(await internals.invoke('z'), 5);
    await assert.rejects(internals.invoke('w'), (e) => e === 'only POST and OPTIONS are allowed');

    const first = requests[0];
    assert.equal(first.url, 'ipc://localhost/plugin%3Anotification%7Cnotify');
    assert.equal(first.init.method, 'POST');
    assert.equal(first.init.body, '{}');
    // A plain record when the call brings no headers, a Headers object
    // when it does: the request sees the same fields either way.
    const headers = new Headers(first.init.headers);
    assert.equal(headers.get('Content-Type'), 'application/json');
    assert.equal(headers.get('Corvid-Invoke-Key'), INVOKE_KEY);
    assert.match(headers.get('Corvid-Callback'), /^\d+$/);
    assert.match(headers.get('Corvid-Error'), /^\d+$/);
    const extra = new Headers(requests[2].init.headers);
    assert.equal(extra.get('X-Extra'), '1');
    assert.equal(extra.get('Corvid-Invoke-Key'), INVOKE_KEY);
    assert.match(extra.get('Corvid-Callback'), /^\d+$/);
    // Every call's pair of callbacks is gone once it settled.
    assert.equal(internals.callbacks.size, 0);
  });

  test('a failed custom-scheme request switches the page to message posts for good', async () => {
    let fetches = 0;
    let probes = 0;
    const page = makePage({
      fetch: (_url, init) => {
        if (init.method === 'POST') {
          fetches += 1;
        } else {
          probes += 1;
        }
        throw new TypeError('blocked by content security policy');
      },
    });
    const { internals } = page;
    const first = internals.invoke('plugin:notification|is_permission_granted', page.run("({ a: new Map([['k', 1]]) })"));
    await settle();
    assert.equal(fetches, 1);
    assert.equal(probes, 1);
    assert.deepEqual(page.warnings, ['IPC custom protocol failed, Corvid will now use the postMessage interface instead']);
    assert.equal(page.posted.length, 1);
    const envelope = JSON.parse(page.posted[0]);
    assert.deepEqual(Object.keys(envelope), ['cmd', 'callback', 'error', 'options', 'payload', '__CORVID_INVOKE_KEY__']);
    assert.equal(envelope.cmd, 'plugin:notification|is_permission_granted');
    assert.equal(envelope.__CORVID_INVOKE_KEY__, INVOKE_KEY);
    assert.equal(envelope.options.customProtocolIpcBlocked, true);
    assert.deepEqual(envelope.payload, { a: { k: 1 } });
    // The shell answers by running the callback in the page.
    internals.runCallback(envelope.callback, true);
    assert.equal(await first, true);

    const second = internals.invoke('plugin:notification|request_permission');
    await settle();
    assert.equal(fetches, 1);
    assert.equal(page.posted.length, 2);
    const next = JSON.parse(page.posted[1]);
    internals.runCallback(next.error, 'Command plugin:notification|request_permission not allowed by ACL');
    await assert.rejects(second, (e) => e === 'Command plugin:notification|request_permission not allowed by ACL');
  });

  test('a call the shell drops unanswered keeps the custom scheme and stays pending', async () => {
    const methods = [];
    const page = makePage({
      fetch: (_url, init) => {
        methods.push(init.method);
        if (init.method === 'POST') {
          throw new TypeError('the request was not answered');
        }
        return jsonResponse('only POST and OPTIONS are allowed', null);
      },
    });
    const { internals } = page;
    let settled = false;
    internals.invoke('plugin:notification|is_permission_granted').then(
      () => (settled = true),
      () => (settled = true),
    );
    await settle();
    assert.deepEqual(methods, ['POST', 'GET']);
    assert.equal(settled, false);
    assert.deepEqual(page.warnings, []);
    assert.deepEqual(page.posted, []);
    // The next call still goes over the custom scheme.
    internals.invoke('plugin:notification|request_permission').catch(() => {});
    await settle();
    assert.deepEqual(methods, ['POST', 'GET', 'POST', 'GET']);
    assert.deepEqual(page.posted, []);
  });

  test('a call too long for the message path is refused in the page', async () => {
    const page = makePage({
      fetch: () => {
        throw new TypeError('blocked by content security policy');
      },
    });
    const { internals } = page;
    const big = internals.invoke('plugin:notification|notify', { options: { body: 'x'.repeat(1024 * 1024) } });
    await assert.rejects(big, (e) => e === 'request body too large');
    assert.deepEqual(page.posted, []);
    const small = internals.invoke('plugin:notification|is_permission_granted');
    await settle();
    assert.equal(page.posted.length, 1);
    internals.runCallback(JSON.parse(page.posted[0]).callback, true);
    assert.equal(await small, true);
  });

  test('invoke never throws: an unencodable payload rejects', async () => {
    const page = makePage({ fetch: () => jsonResponse(null) });
    const circular = page.run('const o = {}; o.self = o; o');
    await assert.rejects(page.internals.invoke('x', circular), (e) => e.name === 'TypeError');
    assert.equal(page.internals.callbacks.size, 0);
  });
});

describe('payload encoding', () => {
  test('bytes go raw, everything else as JSON through the replacer', async () => {
    const bodies = [];
    const page = makePage({
      fetch: (_url, init) => {
        bodies.push({ type: new Headers(init.headers).get('Content-Type'), body: init.body });
        return jsonResponse(null);
      },
    });
    const payloads = page.run(`[
      new Uint8Array([1, 2]).buffer,
      new Uint8Array([3]),
      [4, 5],
      { map: new Map([['a', 1], ['b', [2]]]), bytes: new Uint8Array([6, 7]), buffer: new Uint8Array([8]).buffer,
        custom: { __CORVID_TO_IPC_KEY__() { return 'custom-form'; } }, plain: 'text' },
    ]`);
    for (const payload of payloads) {
      await page.internals.invoke('x', payload);
    }
    const channel = new page.api.core.Channel();
    await page.internals.invoke('x', { handler: channel });

    assert.deepEqual(bodies.map((b) => b.type), [
      'application/octet-stream', 'application/octet-stream', 'application/octet-stream', 'application/json', 'application/json',
    ]);
    assert.deepEqual([...new Uint8Array(bodies[0].body)], [1, 2]);
    assert.deepEqual([...bodies[1].body], [3]);
    assert.deepEqual([...bodies[2].body], [4, 5]);
    assert.deepEqual(JSON.parse(bodies[3].body), {
      map: { a: 1, b: [2] }, bytes: [6, 7], buffer: [8], custom: 'custom-form', plain: 'text',
    });
    assert.deepEqual(JSON.parse(bodies[4].body), { handler: `__CHANNEL__:${channel.id}` });
  });

  test('no payload sends an empty object', async () => {
    let body = null;
    const page = makePage({ fetch: (_url, init) => ((body = init.body), jsonResponse(null)) });
    await page.internals.invoke('x');
    assert.equal(body, '{}');
  });
});

describe('calls before the dispatcher exists', () => {
  test('are queued and run in order by the 50 ms poll', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    const urls = [];
    const page = makePage({ hideDispatcher: true, fetch: (url) => (urls.push(url), jsonResponse(url)) });
    const calls = [page.internals.invoke('first'), page.internals.invoke('second')];
    t.mock.timers.tick(50);
    await settle();
    assert.deepEqual(urls, []);
    page.showDispatcher();
    const third = page.internals.invoke('third');
    t.mock.timers.tick(49);
    await settle();
    assert.deepEqual(urls, []);
    t.mock.timers.tick(1);
    await settle();
    assert.deepEqual(urls, ['ipc://localhost/first', 'ipc://localhost/second', 'ipc://localhost/third']);
    assert.deepEqual(await Promise.all([...calls, third]), urls);
    // Once it exists, calls go straight out.
    await page.internals.invoke('fourth');
    assert.equal(urls.length, 4);
  });
});

describe('Channel', () => {
  test('hands 1, 0, 2, end over as 0, 1, 2 and then forgets its callback', () => {
    const page = makePage();
    const seen = [];
    const channel = new page.api.core.Channel((message) => seen.push(message));
    const { runCallback, callbacks } = page.internals;
    runCallback(channel.id, { message: 'b', index: 1 });
    assert.deepEqual(seen, []);
    runCallback(channel.id, { message: 'a', index: 0 });
    assert.deepEqual(seen, ['a', 'b']);
    runCallback(channel.id, { end: true, index: 3 });
    assert.ok(callbacks.has(channel.id));
    runCallback(channel.id, { message: 'c', index: 2 });
    assert.deepEqual(seen, ['a', 'b', 'c']);
    assert.ok(!callbacks.has(channel.id));
    assert.equal(channel.toJSON(), `__CHANNEL__:${channel.id}`);
  });

  test('a throwing handler does not stop delivery; onmessage can be set later', async () => {
    const page = makePage();
    const channel = new page.api.core.Channel();
    const seen = [];
    channel.onmessage = (message) => {
      seen.push(message);
      if (message === 0) {
        throw new Error('handler failed');
      }
    };
    page.internals.runCallback(channel.id, { message: 0, index: 0 });
    page.internals.runCallback(channel.id, { message: 1, index: 1 });
    page.internals.runCallback(channel.id, { message: 1, index: 1 });
    await settle();
    assert.deepEqual(seen, [0, 1]);
    assert.equal(page.errors.length, 1);
    assert.equal(page.errors[0].message, 'handler failed');
  });
});

describe('plugin listeners', () => {
  function pageAnswering(answer) {
    const calls = [];
    const page = makePage({
      fetch: (url, init) => {
        const cmd = decodeURIComponent(url.slice('ipc://localhost/'.length));
        const args = JSON.parse(init.body);
        calls.push({ cmd, args });
        const [kind, value] = answer(cmd);
        return jsonResponse(value, kind);
      },
    });
    return { page, calls };
  }

  test('register_listener answered: registerListener is never called', async () => {
    const { page, calls } = pageAnswering(() => ['ok', null]);
    const listener = await page.api.core.addPluginListener('notification', 'actionPerformed', () => {});
    assert.deepEqual(calls.map((c) => c.cmd), ['plugin:notification|register_listener']);
    assert.equal(calls[0].args.event, 'actionPerformed');
    assert.equal(calls[0].args.handler, `__CHANNEL__:${listener.channelId}`);
    assert.equal(listener.plugin, 'notification');
    assert.equal(listener.event, 'actionPerformed');
    await listener.unregister();
    assert.deepEqual(calls[1], {
      cmd: 'plugin:notification|remove_listener',
      args: { event: 'actionPerformed', channelId: listener.channelId },
    });
  });

  test('register_listener refused: falls back to registerListener', async () => {
    const { page, calls } = pageAnswering((cmd) => (cmd.endsWith('|register_listener') ? ['error', 'Command register_listener not found'] : ['ok', null]));
    await page.api.core.addPluginListener('other', 'x', () => {});
    assert.deepEqual(calls.map((c) => c.cmd), ['plugin:other|register_listener', 'plugin:other|registerListener']);
    assert.equal(calls[1].args.handler, calls[0].args.handler);
  });
});

describe('page API wrappers', () => {
  test('event commands carry their arguments', async () => {
    const calls = [];
    const page = makePage({
      fetch: (url, init) => {
        calls.push({ cmd: decodeURIComponent(url.slice(16)), args: JSON.parse(init.body) });
        return jsonResponse(7);
      },
    });
    const { event } = page.api;
    const unlisten = await event.listen('corvid://focus', () => {});
    await event.listen('x', () => {}, { target: 'main' });
    await event.emit('e', { a: 1 });
    await event.emitTo('main', 'e', 2);
    await unlisten();
    assert.deepEqual(calls.map((c) => c.cmd), ['plugin:event|listen', 'plugin:event|listen', 'plugin:event|emit', 'plugin:event|emit_to', 'plugin:event|unlisten']);
    assert.deepEqual(calls[0].args.target, { kind: 'Any' });
    assert.equal(typeof calls[0].args.handler, 'number');
    assert.deepEqual(calls[1].args.target, { kind: 'AnyLabel', label: 'main' });
    assert.deepEqual(calls[2].args, { event: 'e', payload: { a: 1 } });
    assert.deepEqual(calls[3].args, { target: { kind: 'AnyLabel', label: 'main' }, event: 'e', payload: 2 });
    assert.deepEqual(calls[4].args, { event: 'corvid://focus', eventId: 7 });
  });

  test('core module calls get the shell refusal, not a TypeError', async () => {
    const refuse = (url) => jsonResponse(`Command ${decodeURIComponent(url.slice(16))} not allowed by ACL`, 'error');
    const page = makePage({ fetch: refuse });
    const api = page.api;
    const attempts = [
      () => api.window.getCurrentWindow().setTitle('x'),
      () => api.webviewWindow.getCurrentWebviewWindow().minimize(),
      () => api.webview.getCurrentWebview().setZoom(2),
      () => api.app.getVersion(),
      () => api.path.appDataDir(),
      () => api.image.Image.fromBytes([1]),
      () => api.menu.Menu.new(),
      () => api.tray.TrayIcon.new(),
      () => new api.core.Resource(3).close(),
      () => api.core.checkPermissions('notification'),
    ];
    for (const attempt of attempts) {
      await assert.rejects(attempt(), (e) => typeof e === 'string' && e.endsWith(' not allowed by ACL'), attempt.toString());
    }
  });
});
