// The opener module of the global page API object: opens addresses and paths
// with the desktop's default handler or a named program, and shows items in
// the file manager. Injected after the global page API object, into every
// page of the main window.
(function () {
  'use strict';

  const api = window.__CORVID__;
  if (!api) {
    return;
  }

  async function openUrl(url, openWith) {
    await api.core.invoke('plugin:opener|open_url', { url, with: openWith });
  }

  async function openPath(path, openWith) {
    await api.core.invoke('plugin:opener|open_path', { path, with: openWith });
  }

  async function revealItemInDir(path) {
    const paths = typeof path === 'string' ? [path] : path;
    return api.core.invoke('plugin:opener|reveal_item_in_dir', { paths });
  }

  Object.defineProperty(api, 'opener', {
    value: Object.freeze({ openUrl, openPath, revealItemInDir }),
    writable: false,
    enumerable: true,
    configurable: false,
  });
})();
