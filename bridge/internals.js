// The first script of every page: the presence flag, the internals object and
// the labels of the page's window and web view.
//
// ORVANE_WINDOW_LABEL and ORVANE_WEBVIEW_LABEL are replaced by JSON string
// literals when the shell prepares the script.
(function () {
  'use strict';

  Object.defineProperty(window, 'isCorvid', {
    value: true,
    writable: false,
    configurable: false,
    enumerable: true,
  });

  if (!window.__CORVID_INTERNALS__) {
    Object.defineProperty(window, '__CORVID_INTERNALS__', {
      value: { plugins: {} },
      writable: false,
      configurable: false,
      enumerable: false,
    });
  }
  const internals = window.__CORVID_INTERNALS__;
  if (!internals.plugins) {
    internals.plugins = {};
  }

  internals.metadata = {
    currentWindow: { label: ORVANE_WINDOW_LABEL },
    currentWebview: { label: ORVANE_WEBVIEW_LABEL },
  };
})();
