// Elements carrying data-corvid-drag-region move the window on a left-button
// press, and maximise or restore it on a double press.
(function () {
  'use strict';

  const ATTRIBUTE = 'data-corvid-drag-region';
  const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY', 'OPTION']);
  const INTERACTIVE_ROLES = new Set([
    'button', 'checkbox', 'combobox', 'link', 'listbox', 'menuitem', 'menuitemcheckbox', 'menuitemradio',
    'option', 'radio', 'scrollbar', 'searchbox', 'slider', 'spinbutton', 'switch', 'tab', 'textbox', 'treeitem',
  ]);

  function isClickable(element) {
    if (CLICKABLE_TAGS.has(element.tagName)) {
      return true;
    }
    if (element.isContentEditable) {
      return true;
    }
    const tabIndex = element.getAttribute('tabindex');
    if (tabIndex !== null && Number(tabIndex) >= 0) {
      return true;
    }
    const role = element.getAttribute('role');
    return role !== null && INTERACTIVE_ROLES.has(role.trim().toLowerCase());
  }

  // Walks outwards from the pressed element and decides whether the press
  // starts a drag.
  function isDragRegion(pressed) {
    for (let element = pressed; element && element.nodeType === 1; element = element.parentElement) {
      const value = element.getAttribute(ATTRIBUTE);
      if (value === null) {
        if (isClickable(element)) {
          return false;
        }
        continue;
      }
      if (value === 'false') {
        return false;
      }
      if (value === 'deep') {
        return true;
      }
      if (value === '' || value === 'true') {
        return element === pressed;
      }
    }
    return false;
  }

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !isDragRegion(event.target)) {
      return;
    }
    let command = null;
    if (event.detail === 1) {
      command = 'plugin:window|start_dragging';
    } else if (event.detail === 2) {
      command = 'plugin:window|internal_toggle_maximize';
    }
    if (command === null) {
      return;
    }
    event.preventDefault();
    window.__CORVID_INTERNALS__.invoke(command).catch(() => {});
  });
})();
