// The notification replacement script and the notification module, run in a
// bare script context with a recording bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const replacementSource = readFileSync(new URL('../../notify/notification.js', import.meta.url), 'utf8');
const moduleSource = readFileSync(new URL('../../notify/notification_module.js', import.meta.url), 'utf8');

// A page with the bridge's invoke; `answers` maps a command to its result
// (a function of the arguments, or a value).
function makePage({ grantedWithoutAsking = true, answers = {}, withApi = false } = {}) {
  const calls = [];
  const page = vm.createContext({});
  page.window = page;
  const invoke = (cmd, args = {}) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const answer = answers[cmd];
    return Promise.resolve(typeof answer === 'function' ? answer(args) : answer ?? null);
  };
  page.__CORVID_INTERNALS__ = { invoke };
  if (withApi) {
    const listeners = [];
    page.__CORVID__ = {
      core: {
        invoke,
        addPluginListener: async (plugin, event, handler) => {
          listeners.push({ plugin, event, handler });
          return { plugin, event, channelId: listeners.length };
        },
      },
    };
    page.listeners = listeners;
  }
  vm.runInContext(replacementSource.replaceAll('__NOTIFICATION_GRANTED_WITHOUT_ASKING__', String(grantedWithoutAsking)), page);
  if (withApi) {
    vm.runInContext(moduleSource, page);
  }
  return { page, calls };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('the constructor copies the title into frozen options and sends notify without waiting', () => {
  const { page, calls } = makePage();
  const options = { body: 'B', tag: 'kept' };
  const made = vm.runInContext('(o) => new Notification("T", o)', page)(options);
  assert.deepEqual(calls, [{ cmd: 'plugin:notification|notify', args: { options: { body: 'B', tag: 'kept', title: 'T' } } }]);
  assert.equal(options.title, 'T');
  assert.ok(Object.isFrozen(options));
  assert.equal(Object.getPrototypeOf(made), page.Notification.prototype);
  assert.equal(made.close, undefined);
  assert.equal(made.title, undefined);
  assert.equal(made.onclick, undefined);

  // Without new, without options, with an empty title.
  vm.runInContext('Notification("plain"); new Notification(); new Notification("")', page);
  assert.deepEqual(calls.slice(1).map((c) => c.args), [{ options: { title: 'plain' } }, { options: {} }, { options: { title: '' } }]);
  assert.equal(page.Notification.maxActions, undefined);
});

test('permission reads default, settles to granted with no bridge call, and is read-only', async () => {
  const { page, calls } = makePage();
  assert.equal(page.Notification.permission, 'default');
  assert.ok(Object.getOwnPropertyDescriptor(page.Notification, 'permission').enumerable);
  await settle();
  assert.equal(page.Notification.permission, 'granted');
  assert.deepEqual(calls, []);
  assert.throws(() => { page.Notification.permission = 'denied'; }, (error) => error.message === 'Readonly property');
  assert.equal(page.Notification.permission, 'granted');
});

test('without the platform grant the check asks the shell', async () => {
  const cases = [
    { answer: true, permission: 'granted' },
    { answer: false, permission: 'denied' },
    { answer: null, permission: 'default' },
  ];
  for (const c of cases) {
    const { page, calls } = makePage({ grantedWithoutAsking: false, answers: { 'plugin:notification|is_permission_granted': c.answer } });
    await settle();
    assert.equal(page.Notification.permission, c.permission, JSON.stringify(c));
    assert.deepEqual(calls.map((call) => call.cmd), ['plugin:notification|is_permission_granted']);
  }
});

test('requestPermission resolves the answer and maps prompts to default', async () => {
  const cases = [
    { answer: 'granted', permission: 'granted' },
    { answer: 'denied', permission: 'denied' },
    { answer: 'prompt', permission: 'default' },
    { answer: 'prompt-with-rationale', permission: 'default' },
  ];
  for (const c of cases) {
    const { page, calls } = makePage({ answers: { 'plugin:notification|request_permission': c.answer } });
    await settle();
    assert.equal(await page.Notification.requestPermission(() => assert.fail('legacy callback called')), c.answer);
    assert.equal(page.Notification.permission, c.permission);
    assert.deepEqual(calls, [{ cmd: 'plugin:notification|request_permission', args: {} }]);
  }
});

test('the module is a non-writable member with the constants of the interface', () => {
  const { page } = makePage({ withApi: true });
  const descriptor = Object.getOwnPropertyDescriptor(page.__CORVID__, 'notification');
  assert.equal(descriptor.writable, false);
  const n = page.__CORVID__.notification;
  assert.deepEqual(structuredClone({ ...n.ScheduleEvery }), {
    Year: 'year', Month: 'month', TwoWeeks: 'twoWeeks', Week: 'week', Day: 'day', Hour: 'hour', Minute: 'minute', Second: 'second',
  });
  assert.equal(n.Importance.High, 4);
  assert.equal(n.Importance[0], 'None');
  assert.equal(n.Visibility.Secret, -1);
  assert.equal(n.Visibility[-1], 'Secret');
  assert.deepEqual(JSON.parse(JSON.stringify(n.Schedule.at('2024-01-01T00:00:00.000Z'))),
    { at: { date: '2024-01-01T00:00:00.000Z', repeating: false, allowWhileIdle: false } });
  assert.ok('interval' in n.Schedule.at('d') && n.Schedule.at('d').interval === undefined);
  assert.deepEqual(structuredClone(n.Schedule.interval({ hour: 1 }, true)), { at: undefined, interval: { interval: { hour: 1 }, allowWhileIdle: true }, every: undefined });
  assert.deepEqual(structuredClone(n.Schedule.every('day', 3)), { at: undefined, interval: undefined, every: { interval: 'day', count: 3, allowWhileIdle: false } });
});

test('the module sends the commands with their arguments', async () => {
  const { page, calls } = makePage({ withApi: true });
  const n = page.__CORVID__.notification;
  // A page Date travels as its JSON text.
  const date = new Date(Date.UTC(2024, 0, 2, 3, 4, 5));
  assert.equal(n.sendNotification('hello'), undefined);
  n.sendNotification({ title: 'T', body: 'B', schedule: n.Schedule.at(date) });
  await n.registerActionTypes([{ id: 't', actions: [] }]);
  await n.removeActive([{ id: 1 }]);
  await n.removeAllActive();
  await n.active();
  await n.pending();
  await n.channels();
  await n.cancel([1]);
  await n.cancelAll();
  await n.createChannel({ id: 'c', name: 'N' });
  await n.removeChannel('c');
  assert.deepEqual(calls, [
    { cmd: 'plugin:notification|notify', args: { options: { title: 'hello' } } },
    { cmd: 'plugin:notification|notify', args: { options: { title: 'T', body: 'B', schedule: { at: { date: '2024-01-02T03:04:05.000Z', repeating: false, allowWhileIdle: false } } } } },
    { cmd: 'plugin:notification|register_action_types', args: { types: [{ id: 't', actions: [] }] } },
    { cmd: 'plugin:notification|remove_active', args: { notifications: [{ id: 1 }] } },
    { cmd: 'plugin:notification|remove_active', args: {} },
    { cmd: 'plugin:notification|get_active', args: {} },
    { cmd: 'plugin:notification|get_pending', args: {} },
    { cmd: 'plugin:notification|list_channels', args: {} },
    { cmd: 'plugin:notification|cancel', args: { notifications: [1] } },
    { cmd: 'plugin:notification|cancel', args: {} },
    { cmd: 'plugin:notification|create_channel', args: { id: 'c', name: 'N' } },
    { cmd: 'plugin:notification|delete_channel', args: { id: 'c' } },
  ]);
});

test('the module listens and checks permission through the replaced constructor', async () => {
  const { page, calls } = makePage({ withApi: true, answers: { 'plugin:notification|request_permission': 'granted', 'plugin:notification|is_permission_granted': true } });
  const n = page.__CORVID__.notification;
  assert.equal(await n.isPermissionGranted(), true);
  assert.deepEqual(calls.map((c) => c.cmd), ['plugin:notification|is_permission_granted']);
  await settle();
  assert.equal(await n.isPermissionGranted(), true);
  assert.equal(calls.length, 1);
  assert.equal(await n.requestPermission(), 'granted');

  const handler = () => {};
  const listener = await n.onAction(handler);
  await n.onNotificationReceived(handler);
  assert.deepEqual(page.listeners.map((l) => [l.plugin, l.event, l.handler === handler]),
    [['notification', 'actionPerformed', true], ['notification', 'notification', true]]);
  assert.equal(listener.event, 'actionPerformed');
});

test('the module stays out of a page without the global API object', () => {
  const { page } = makePage();
  vm.runInContext(moduleSource, page);
  assert.equal(page.__CORVID__, undefined);
});
