// Hands clicks on links aimed at a new window, and on links clicked with Ctrl
// or Shift held, to the opener instead of the engine. Ordinary clicks are left
// to the engine, where the navigation policy decides them. Injected into the
// top-level document of every page.
(function () {
  'use strict';

  const HANDED_OFF = ['http:', 'https:', 'mailto:', 'tel:'];

  function linkOf(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (const node of path) {
      if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') {
        return node;
      }
    }
    return null;
  }

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    const link = linkOf(event);
    if (!link || !link.href) {
      return;
    }
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    // An address that does not parse throws here, before anything is
    // prevented: the click goes on as the engine sees fit.
    const url = new URL(link.href);
    if (!HANDED_OFF.includes(url.protocol)) {
      return;
    }
    event.preventDefault();
    const internals = window.__CORVID_INTERNALS__;
    if (internals && typeof internals.invoke === 'function') {
      // Not awaited; a refusal is not handled.
      Promise.resolve()
        .then(() => internals.invoke('plugin:opener|open_url', { url: url.href }))
        .catch(() => {});
    }
  });
})();
