// The opener module of the page API object, run in a bare script context
// with a recording bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const moduleSource = readFileSync(new URL('../../window/opener_module.js', import.meta.url), 'utf8');

function makePage({ withApi = true, answer = null } = {}) {
  const calls = [];
  const page = vm.createContext({});
  page.window = page;
  if (withApi) {
    page.__CORVID__ = {
      core: {
        invoke: (cmd, args) => {
          calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
          return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
        },
      },
    };
  }
  vm.runInContext(moduleSource, page);
  return { page, calls };
}

test('each function calls its command with the documented arguments', async () => {
  const { page, calls } = makePage({ answer: 'ignored' });
  const opener = page.__CORVID__.opener;
  assert.equal(await opener.openUrl('https://example.com/', 'firefox'), undefined);
  assert.equal(await opener.openUrl('mailto:a@b'), undefined);
  assert.equal(await opener.openPath('/home/u/a b', 'inAppBrowser'), undefined);
  await opener.revealItemInDir('/home/u/x');
  await opener.revealItemInDir(['/a', '/b']);
  assert.deepEqual(calls, [
    { cmd: 'plugin:opener|open_url', args: { url: 'https://example.com/', with: 'firefox' } },
    { cmd: 'plugin:opener|open_url', args: { url: 'mailto:a@b' } },
    { cmd: 'plugin:opener|open_path', args: { path: '/home/u/a b', with: 'inAppBrowser' } },
    { cmd: 'plugin:opener|reveal_item_in_dir', args: { paths: ['/home/u/x'] } },
    { cmd: 'plugin:opener|reveal_item_in_dir', args: { paths: ['/a', '/b'] } },
  ]);
});

test('a refusal reaches the caller as a rejection', async () => {
  const { page } = makePage({ answer: new Error('Command plugin:opener|open_url not allowed by ACL') });
  await assert.rejects(page.__CORVID__.opener.openUrl('https://example.com/'), /not allowed by ACL/);
});

test('the module is attached read-only, and only to an existing page API object', () => {
  const { page } = makePage();
  const before = page.__CORVID__.opener;
  assert.throws(() => { page.__CORVID__.opener = {}; }, TypeError);
  assert.equal(page.__CORVID__.opener, before);
  assert.throws(() => { before.openUrl = null; }, TypeError);
  assert.equal(Object.getOwnPropertyDescriptor(page.__CORVID__, 'opener').configurable, false);
  const bare = makePage({ withApi: false });
  assert.equal(bare.page.__CORVID__, undefined);
});
