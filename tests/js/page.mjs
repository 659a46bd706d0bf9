// Loads the bridge's page scripts into a fresh script context with a fake
// window, the way the shell injects them: values spliced in as JSON literals.
import { readFileSync } from 'node:fs';
import { webcrypto } from 'node:crypto';
import vm from 'node:vm';

const root = new URL('../../', import.meta.url);
const source = (path) => readFileSync(new URL(path, root), 'utf8');

export const INVOKE_KEY = 'k3y<>&"0123456789abc';

export function substitute(text, values) {
  return text.replace(/\bORVANE_[A-Z_]+\b/g, (token) => {
    if (!(token in values)) {
      throw new Error(`no value for ${token}`);
    }
    return JSON.stringify(values[token]);
  });
}

// Builds a page. `fetch(url, init)` answers custom-scheme requests (return a
// Response, or throw to make the scheme fail); `hideDispatcher` makes
// __CORVID_INTERNALS__.ipc read as undefined until `page.showDispatcher()`.
export function makePage({ fetch, hideDispatcher = false, labels = 'main' } = {}) {
  const warnings = [];
  const posted = [];
  const errors = [];
  let hidden = hideDispatcher;

  const context = {
    console: { warn: (text) => warnings.push(String(text)), log() {}, error() {} },
    crypto: webcrypto,
    // Looked up at call time so test mocks of the timers apply.
    setInterval: (...args) => globalThis.setInterval(...args),
    clearInterval: (...args) => globalThis.clearInterval(...args),
    setTimeout: (...args) => globalThis.setTimeout(...args),
    queueMicrotask: (task) =>
      globalThis.queueMicrotask(() => {
        try {
          task();
        } catch (error) {
          errors.push(error);
        }
      }),
    Headers,
    Response,
    fetch: async (url, init) => {
      if (!fetch) {
        throw new TypeError('Load failed');
      }
      return fetch(url, init);
    },
    // The WebKitGTK relay: message posts arrive as events on the document.
    CustomEvent: class {
      constructor(type, init) {
        this.type = type;
        this.detail = init && init.detail;
      }
    },
    document: {
      dispatchEvent(event) {
        if (event.type === 'orvane-message:ipc' && typeof event.detail === 'string') {
          posted.push(event.detail);
        }
        return true;
      },
    },
  };
  context.window = context;
  vm.createContext(context);

  if (hideDispatcher) {
    const target = { plugins: {} };
    context.__CORVID_INTERNALS__ = new Proxy(target, {
      get(object, key, receiver) {
        if (key === 'ipc' && hidden) {
          return undefined;
        }
        return Reflect.get(object, key, receiver);
      },
    });
  }

  const values = {
    ORVANE_WINDOW_LABEL: labels,
    ORVANE_WEBVIEW_LABEL: labels,
    ORVANE_FREEZE_PROTOTYPE: false,
    ORVANE_INVOKE_KEY: INVOKE_KEY,
    ORVANE_SCHEME_FORM: 'scheme',
    ORVANE_MESSAGE_HANDLER: 'ipc',
    ORVANE_PATH_SEP: '/',
    ORVANE_PATH_DELIMITER: ':',
  };
  for (const file of ['bridge/internals.js', 'bridge/core.js', 'bridge/drag_region.js', 'bridge/page_api.js']) {
    if (file === 'bridge/drag_region.js') {
      continue; // needs a document
    }
    vm.runInContext(substitute(source(file), values), context, { filename: file });
  }

  return {
    context,
    window: context,
    internals: context.__CORVID_INTERNALS__,
    api: context.__CORVID__,
    warnings,
    posted,
    errors,
    run: (code) => vm.runInContext(code, context),
    showDispatcher() {
      hidden = false;
    },
  };
}

export function jsonResponse(value, kind = 'ok', contentType = 'application/json') {
  return new Response(JSON.stringify(value), {
    status: 200,
    headers: { 'Corvid-Response': kind, 'Content-Type': contentType },
  });
}

// Lets pending promise callbacks run.
export const settle = () => new Promise((resolve) => setImmediate(resolve));
