// Replaces the page's notification constructor with one that asks the shell
// to show a desktop notification. Injected into every page of the main
// window, after the page bridge.
(function () {
  'use strict';

  // Whether the start-up check may settle to "granted" without asking the
  // shell; the shell writes the literal value in before injecting the script.
  const grantedWithoutAsking = __NOTIFICATION_GRANTED_WITHOUT_ASKING__;

  function invoke(command, args) {
    return window.__CORVID_INTERNALS__.invoke(command, args);
  }

  let permissionValue = 'default';
  let permissionWritable = false;

  // The only way to change the permission value: through the read-only
  // property itself, with writing allowed for that one assignment.
  function setPermission(value) {
    permissionWritable = true;
    try {
      window.Notification.permission = value;
    } finally {
      permissionWritable = false;
    }
  }

  window.Notification = function (title, options) {
    const record = options || {};
    record.title = title;
    Object.freeze(record);
    // Not awaited: a failure surfaces as an unhandled rejection.
    invoke('plugin:notification|notify', { options: record });
  };

  window.Notification.requestPermission = async function () {
    const response = await invoke('plugin:notification|request_permission');
    setPermission(response === 'prompt' || response === 'prompt-with-rationale' ? 'default' : response);
    return response;
  };

  Object.defineProperty(window.Notification, 'permission', {
    enumerable: true,
    get: function () {
      return permissionValue;
    },
    set: function (value) {
      if (!permissionWritable) {
        throw new Error('Readonly property');
      }
      permissionValue = value;
    },
  });

  (async function () {
    if (window.Notification.permission !== 'default') {
      return window.Notification.permission === 'granted';
    }
    if (grantedWithoutAsking) {
      return true;
    }
    return await invoke('plugin:notification|is_permission_granted');
  })().then(function (granted) {
    setPermission(granted === null || granted === undefined ? 'default' : granted ? 'granted' : 'denied');
  });
})();
