// The notification module of the global page API object: builders for
// schedules, the permission helpers and the notification feature's commands.
// Injected after the global page API object, into every page of the main
// window.
(function () {
  'use strict';

  const api = window.__CORVID__;
  if (!api) {
    return;
  }

  function invoke(cmd, args) {
    return api.core.invoke(cmd, args);
  }

  function command(name, args) {
    return invoke(`plugin:notification|${name}`, args);
  }

  const ScheduleEvery = Object.freeze({
    Year: 'year',
    Month: 'month',
    TwoWeeks: 'twoWeeks',
    Week: 'week',
    Day: 'day',
    Hour: 'hour',
    Minute: 'minute',
    Second: 'second',
  });

  // Name to number and number back to name, the way a TypeScript enum is.
  function numberedNames(entries) {
    const table = {};
    for (const [name, value] of entries) {
      table[name] = value;
      table[value] = name;
    }
    return table;
  }

  const Importance = numberedNames([['None', 0], ['Min', 1], ['Low', 2], ['Default', 3], ['High', 4]]);
  const Visibility = numberedNames([['Secret', -1], ['Private', 0], ['Public', 1]]);

  class Schedule {
    static at(date, repeating = false, allowWhileIdle = false) {
      return { at: { date, repeating, allowWhileIdle }, interval: undefined, every: undefined };
    }

    static interval(interval, allowWhileIdle = false) {
      return { at: undefined, interval: { interval, allowWhileIdle }, every: undefined };
    }

    static every(kind, count, allowWhileIdle = false) {
      return { at: undefined, interval: undefined, every: { interval: kind, count, allowWhileIdle } };
    }
  }

  function sendNotification(options) {
    if (typeof options === 'string') {
      new window.Notification(options);
    } else {
      new window.Notification(options.title, options);
    }
  }

  function requestPermission() {
    return window.Notification.requestPermission();
  }

  async function isPermissionGranted() {
    if (window.Notification.permission !== 'default') {
      return window.Notification.permission === 'granted';
    }
    return command('is_permission_granted');
  }

  const notification = {
    ScheduleEvery,
    Importance,
    Visibility,
    Schedule,
    sendNotification,
    requestPermission,
    isPermissionGranted,
    registerActionTypes: (types) => command('register_action_types', { types }),
    onAction: (callback) => api.core.addPluginListener('notification', 'actionPerformed', callback),
    onNotificationReceived: (callback) => api.core.addPluginListener('notification', 'notification', callback),
    removeActive: (notifications) => command('remove_active', { notifications }),
    removeAllActive: () => command('remove_active'),
    active: () => command('get_active'),
    pending: () => command('get_pending'),
    channels: () => command('list_channels'),
    cancel: (notifications) => command('cancel', { notifications }),
    cancelAll: () => command('cancel'),
    createChannel: (channel) => command('create_channel', { ...channel }),
    removeChannel: (id) => command('delete_channel', { id }),
  };

  Object.defineProperty(api, 'notification', {
    value: notification,
    writable: false,
    enumerable: true,
    configurable: false,
  });
})();
