// The bridge core: pattern record, dispatcher, call machinery, transport,
// event internals and path values. Runs after the internals script and
// before any page script.
//
// Replaced by JSON literals when the shell prepares the script:
//   ORVANE_FREEZE_PROTOTYPE   whether Object.prototype is frozen first
//   ORVANE_INVOKE_KEY         this run's invoke key; kept in this closure only
//   ORVANE_SCHEME_FORM        "scheme" (ipc://localhost/...) or "host" (http://ipc.localhost/...)
//   ORVANE_MESSAGE_HANDLER    name of the web view's script message handler
//   ORVANE_PATH_SEP, ORVANE_PATH_DELIMITER
(function () {
  'use strict';

  if (ORVANE_FREEZE_PROTOTYPE) {
    Object.freeze(Object.prototype);
  }

  const internals = window.__CORVID_INTERNALS__;
  const INVOKE_KEY = ORVANE_INVOKE_KEY;
  const SCHEME_FORM = ORVANE_SCHEME_FORM;
  const MESSAGE_HANDLER = ORVANE_MESSAGE_HANDLER;
  const SERIALIZE_TO_IPC_FN = '__CORVID_TO_IPC_KEY__';
  const POLL_INTERVAL_MS = 50;
  // The longest call text the message path carries; the host drops longer
  // ones unread.
  const MAX_MESSAGE_LENGTH = 1024 * 1024;

  function deepFreeze(value) {
    for (const key of Object.getOwnPropertyNames(value)) {
      const member = value[key];
      if (member && typeof member === 'object') {
        deepFreeze(member);
      }
    }
    return Object.freeze(value);
  }

  // Pattern record and dispatcher. "brownfield" pages talk to the shell
  // directly: a call message goes straight to the transport.
  Object.defineProperty(internals, '__CORVID_PATTERN__', {
    value: deepFreeze({ pattern: 'brownfield' }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
  Object.defineProperty(internals, 'ipc', {
    value: Object.freeze(function ipc(message) {
      internals.postMessage(message);
    }),
    writable: false,
    configurable: true,
    enumerable: true,
  });

  // Callback registry.
  const callbacks = new Map();

  // One buffer for every id drawn: a call draws two.
  const idBuffer = new Uint32Array(1);

  function uid() {
    do {
      window.crypto.getRandomValues(idBuffer);
    } while (callbacks.has(idBuffer[0]));
    return idBuffer[0];
  }

  function transformCallback(callback, once = false) {
    const id = uid();
    callbacks.set(id, (data) => {
      if (once) {
        unregisterCallback(id);
      }
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
      return;
    }
    console.warn(
      `[Corvid] no callback is registered under id ${id}; the page was probably reloaded while a call was pending`,
    );
  }

  // Calls made before the dispatcher exists wait here; the first one starts
  // a poll that runs them in order once it does.
  const pending = [];
  let pollTimer = null;

  function whenDispatcherReady(action) {
    if (typeof internals.ipc === 'function' && pending.length === 0) {
      action();
      return;
    }
    pending.push(action);
    if (pollTimer !== null) {
      return;
    }
    pollTimer = setInterval(() => {
      if (typeof internals.ipc !== 'function') {
        return;
      }
      clearInterval(pollTimer);
      pollTimer = null;
      for (const queued of pending.splice(0)) {
        queued();
      }
    }, POLL_INTERVAL_MS);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((failure) => {
        reject(failure);
        unregisterCallback(callback);
      }, true);
      // A failure is always a rejection, never an exception out of invoke.
      whenDispatcherReady(() => {
        try {
          internals.ipc({ cmd, callback, error, payload, options });
        } catch (thrown) {
          unregisterCallback(callback);
          unregisterCallback(error);
          reject(thrown);
        }
      });
    });
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encodeURIComponent(filePath);
    return SCHEME_FORM === 'host' ? `http://${protocol}.localhost/${path}` : `${protocol}://localhost/${path}`;
  }

  // Payload encoding.
  function replacer(_key, value) {
    if (value instanceof Map) {
      return Object.fromEntries(value.entries());
    }
    if (value instanceof Uint8Array) {
      return Array.from(value);
    }
    if (value instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(value));
    }
    if (value !== null && typeof value === 'object' && typeof value[SERIALIZE_TO_IPC_FN] === 'function') {
      return value[SERIALIZE_TO_IPC_FN]();
    }
    return value;
  }

  function processIpcMessage(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      return { contentType: 'application/octet-stream', data: payload };
    }
    // A plain array travels as bytes too; a request body built from the
    // array itself would be its comma-joined text.
    if (Array.isArray(payload)) {
      return { contentType: 'application/octet-stream', data: Uint8Array.from(payload) };
    }
    return { contentType: 'application/json', data: JSON.stringify(payload, replacer) };
  }

  // Transport: the custom scheme while it works, message posts from the
  // first failure on.
  let customProtocolIpcFailed = false;

  function sendByMessage(message) {
    const { cmd, callback, error, options, payload } = message;
    const envelope = {
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
      payload,
      __CORVID_INVOKE_KEY__: INVOKE_KEY,
    };
    const text = JSON.stringify(envelope, replacer);
    if (text.length > MAX_MESSAGE_LENGTH) {
      runCallback(error, 'request body too large');
      return;
    }
    window.ipc.postMessage(text);
  }

  // Whether the custom scheme answers at all. A call the shell drops
  // unanswered (a key it did not issue) fails like a blocked request, but
  // then the scheme still answers a plain request: the page keeps its
  // transport, and the dropped call stays unanswered.
  function customSchemeAnswers() {
    return fetch(convertFileSrc('', 'ipc'), { method: 'GET' }).then(
      () => true,
      () => false,
    );
  }

  function readBody(response) {
    const type = (response.headers.get('Content-Type') || '').split(',')[0];
    if (type === 'application/json') {
      return response.json();
    }
    if (type === 'text/plain') {
      return response.text();
    }
    return response.arrayBuffer();
  }

  function postMessage(message) {
    if (customProtocolIpcFailed) {
      sendByMessage(message);
      return;
    }
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    // Most calls bring no headers of their own: a plain record then, which
    // the request turns into its header list once, instead of a Headers
    // object filled one field at a time.
    let headers;
    if (options && options.headers) {
      headers = new Headers(options.headers);
      headers.set('Content-Type', contentType);
      headers.set('Corvid-Callback', String(callback));
      headers.set('Corvid-Error', String(error));
      headers.set('Corvid-Invoke-Key', INVOKE_KEY);
    } else {
      headers = {
        'Content-Type': contentType,
        'Corvid-Callback': String(callback),
        'Corvid-Error': String(error),
        'Corvid-Invoke-Key': INVOKE_KEY,
      };
    }
    fetch(convertFileSrc(cmd, 'ipc'), { method: 'POST', body: data, headers }).then(
      (response) => {
        const id = response.headers.get('Corvid-Response') === 'ok' ? callback : error;
        return readBody(response).then(
          (body) => runCallback(id, body),
          (failure) => runCallback(error, String(failure)),
        );
      },
      () =>
        customSchemeAnswers().then((answers) => {
          if (answers) {
            return;
          }
          console.warn('IPC custom protocol failed, Corvid will now use the postMessage interface instead');
          customProtocolIpcFailed = true;
          try {
            sendByMessage(message);
          } catch (failure) {
            runCallback(error, String(failure));
          }
        }),
    );
  }

  Object.assign(internals, {
    convertFileSrc,
    transformCallback,
    unregisterCallback,
    runCallback,
    callbacks,
    invoke,
    postMessage,
  });

  // Event internals: listeners the shell registered for this page, by event
  // name and event id, each holding the callback id of its handler.
  const eventListeners = new Map();
  Object.defineProperty(window, '__CORVID_EVENT_PLUGIN_INTERNALS__', {
    value: {
      registerListener(event, eventId, handlerId) {
        if (!eventListeners.has(event)) {
          eventListeners.set(event, new Map());
        }
        eventListeners.get(event).set(eventId, handlerId);
      },
      unregisterListener(event, eventId) {
        const listeners = eventListeners.get(event);
        if (!listeners || !listeners.has(eventId)) {
          return;
        }
        unregisterCallback(listeners.get(eventId));
        listeners.delete(eventId);
      },
    },
    writable: false,
    configurable: false,
    enumerable: false,
  });

  internals.plugins.path = { sep: ORVANE_PATH_SEP, delimiter: ORVANE_PATH_DELIMITER };

  // The message-post interface of the web view host. WebKitGTK keeps the
  // message handler out of the page's script world, where every frame of
  // the page, foreign ones included, could post to it: a relay in the
  // top-level document takes the text from an event on the document and
  // posts it. WebView2 takes it directly.
  function postToHost(text) {
    if (SCHEME_FORM === 'host') {
      window.chrome.webview.postMessage(text);
      return;
    }
    window.document.dispatchEvent(new window.CustomEvent(`orvane-message:${MESSAGE_HANDLER}`, { detail: text }));
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: (text) => postToHost(String(text)) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
