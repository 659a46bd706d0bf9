// A page for the Windows end-to-end tests: the stand-in engine runs no
// script, so the scripts the shell injected run here, in a bare script
// context, and their requests go back to the shell through the test.
// One JSON object a line on standard input and output:
//   in:  {cmd: "run", code}                      runs code in the page
//        {cmd: "reply", id, status, headers, body (base64)} or {cmd: "reply", id, failed: true}
//   out: {ev: "fetch", id, url, method, headers, body (base64 or null)}
//        {ev: "report", name, value}             the page called report(name, value)
//        {ev: "error", message}                  a script threw, or a promise was left rejected
import readline from 'node:readline';
import vm from 'node:vm';
import { webcrypto } from 'node:crypto';

const send = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
const fetches = new Map();
let nextFetch = 1;

function pageFetch(url, init = {}) {
  const id = nextFetch++;
  const headers = new Headers(init.headers || {});
  const body = init.body == null ? null : Buffer.from(init.body).toString('base64');
  send({ ev: 'fetch', id, url: String(url), method: init.method || 'GET', headers: [...headers.entries()], body });
  return new Promise((resolve, reject) => fetches.set(id, { resolve, reject }));
}

const page = vm.createContext({
  console, setTimeout, clearTimeout, setInterval, clearInterval, queueMicrotask, URL, Headers, Response,
  TextEncoder, TextDecoder,
});
page.window = page;
page.self = page;
page.top = page;
page.crypto = webcrypto;
page.fetch = pageFetch;
page.location = new URL('https://127.0.0.1/');
page.addEventListener = () => {};
page.removeEventListener = () => {};
page.document = { addEventListener() {}, removeEventListener() {}, dispatchEvent() { return true; } };
page.CustomEvent = class CustomEvent {
  constructor(type, init) {
    this.type = type;
    this.detail = init && init.detail;
  }
};
page.chrome = { webview: { postMessage(text) { send({ ev: 'post', text: String(text) }); }, addEventListener() {} } };
page.report = (name, value) => send({ ev: 'report', name, value: value === undefined ? null : JSON.parse(JSON.stringify(value)) });

process.on('unhandledRejection', (reason) => send({ ev: 'error', message: `unhandled rejection: ${String(reason)}` }));

for await (const line of readline.createInterface({ input: process.stdin })) {
  const message = JSON.parse(line);
  if (message.cmd === 'run') {
    try {
      vm.runInContext(message.code, page);
    } catch (error) {
      send({ ev: 'error', message: String(error) });
    }
  } else if (message.cmd === 'reply') {
    const pending = fetches.get(message.id);
    fetches.delete(message.id);
    if (message.failed) {
      pending.reject(new TypeError('Failed to fetch'));
    } else {
      pending.resolve(new Response(message.status === 204 ? null : Buffer.from(message.body, 'base64'),
        { status: message.status, headers: message.headers }));
    }
  }
}
