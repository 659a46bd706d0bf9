// The global page API object __CORVID__: the core and event modules in full,
// small wrappers for the other core modules. Every wrapper ends in a bridge
// call, so a page using one gets the shell's answer (for this program, the
// access refusal) rather than a TypeError.
(function () {
  'use strict';

  const internals = window.__CORVID_INTERNALS__;
  const SERIALIZE_TO_IPC_FN = '__CORVID_TO_IPC_KEY__';

  function invoke(cmd, args = {}, options) {
    return internals.invoke(cmd, args, options);
  }

  function transformCallback(callback, once = false) {
    return internals.transformCallback(callback, once);
  }

  // A page channel: messages are handed to onmessage strictly in index
  // order, and the end marker releases the callback once every earlier
  // message was handed over.
  class Channel {
    #onmessage = () => {};
    #nextIndex = 0;
    #early = new Map();
    #endIndex = null;

    constructor(onmessage) {
      if (typeof onmessage === 'function') {
        this.#onmessage = onmessage;
      }
      this.id = transformCallback((raw) => this.#receive(raw));
    }

    #receive(raw) {
      if (!raw || typeof raw !== 'object') {
        return;
      }
      const index = raw.index;
      if (typeof index !== 'number' || index < this.#nextIndex) {
        return;
      }
      if ('end' in raw) {
        this.#endIndex = index;
      } else {
        this.#early.set(index, raw.message);
      }
      while (this.#early.has(this.#nextIndex)) {
        const message = this.#early.get(this.#nextIndex);
        this.#early.delete(this.#nextIndex);
        this.#nextIndex += 1;
        this.#hand(message);
      }
      if (this.#endIndex !== null && this.#nextIndex === this.#endIndex) {
        this.cleanupCallback();
      }
    }

    #hand(message) {
      try {
        this.#onmessage(message);
      } catch (error) {
        // Delivery goes on; the page still sees the exception.
        queueMicrotask(() => {
          throw error;
        });
      }
    }

    cleanupCallback() {
      internals.unregisterCallback(this.id);
    }

    set onmessage(handler) {
      this.#onmessage = handler;
    }

    get onmessage() {
      return this.#onmessage;
    }

    [SERIALIZE_TO_IPC_FN]() {
      return `__CHANNEL__:${this.id}`;
    }

    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]();
    }
  }

  class PluginListener {
    constructor(plugin, event, channelId) {
      this.plugin = plugin;
      this.event = event;
      this.channelId = channelId;
    }

    unregister() {
      return invoke(`plugin:${this.plugin}|remove_listener`, { event: this.event, channelId: this.channelId });
    }
  }

  async function addPluginListener(plugin, event, handler) {
    const channel = new Channel(handler);
    try {
      await invoke(`plugin:${plugin}|register_listener`, { event, handler: channel });
    } catch {
      await invoke(`plugin:${plugin}|registerListener`, { event, handler: channel });
    }
    return new PluginListener(plugin, event, channel.id);
  }

  class Resource {
    #rid;

    constructor(rid) {
      this.#rid = rid;
    }

    get rid() {
      return this.#rid;
    }

    async close() {
      return invoke('plugin:resources|close', { rid: this.rid });
    }
  }

  const core = {
    invoke,
    transformCallback,
    convertFileSrc: (filePath, protocol = 'asset') => internals.convertFileSrc(filePath, protocol),
    isCorvid: () => !!globalThis.isCorvid,
    Channel,
    PluginListener,
    addPluginListener,
    Resource,
    checkPermissions: (plugin) => invoke(`plugin:${plugin}|check_permissions`),
    requestPermissions: (plugin) => invoke(`plugin:${plugin}|request_permissions`),
    SERIALIZE_TO_IPC_FN,
  };

  // Events.
  function eventTarget(target) {
    if (typeof target === 'string') {
      return { kind: 'AnyLabel', label: target };
    }
    return target || { kind: 'Any' };
  }

  async function unlisten(event, eventId) {
    window.__CORVID_EVENT_PLUGIN_INTERNALS__.unregisterListener(event, eventId);
    await invoke('plugin:event|unlisten', { event, eventId });
  }

  async function listen(event, handler, options) {
    const target = eventTarget(options && options.target);
    const eventId = await invoke('plugin:event|listen', { event, target, handler: transformCallback(handler) });
    return async () => unlisten(event, eventId);
  }

  async function once(event, handler, options) {
    let stop = null;
    stop = await listen(
      event,
      (message) => {
        if (stop) {
          void stop();
        } else {
          void unlisten(event, message.id);
        }
        handler(message);
      },
      options,
    );
    return stop;
  }

  const CorvidEvent = Object.freeze({
    WINDOW_RESIZED: 'corvid://resize',
    WINDOW_MOVED: 'corvid://move',
    WINDOW_CLOSE_REQUESTED: 'corvid://close-requested',
    WINDOW_DESTROYED: 'corvid://destroyed',
    WINDOW_FOCUS: 'corvid://focus',
    WINDOW_BLUR: 'corvid://blur',
    WINDOW_SCALE_FACTOR_CHANGED: 'corvid://scale-change',
    WINDOW_THEME_CHANGED: 'corvid://theme-changed',
    WINDOW_CREATED: 'corvid://window-created',
    WEBVIEW_CREATED: 'corvid://webview-created',
    DRAG_ENTER: 'corvid://drag-enter',
    DRAG_OVER: 'corvid://drag-over',
    DRAG_DROP: 'corvid://drag-drop',
    DRAG_LEAVE: 'corvid://drag-leave',
  });

  const event = {
    listen,
    once,
    emit: (name, payload) => invoke('plugin:event|emit', { event: name, payload }),
    emitTo: (target, name, payload) =>
      invoke('plugin:event|emit_to', { target: eventTarget(target), event: name, payload }),
    CorvidEvent,
  };

  // The other core modules: small wrappers whose calls reach the shell.
  function command(feature, name, args) {
    return invoke(`plugin:${feature}|${name}`, args);
  }

  const app = {
    getName: () => command('app', 'name'),
    getVersion: () => command('app', 'version'),
    getIdentifier: () => command('app', 'identifier'),
    getCorvidVersion: () => command('app', 'corvid_version'),
    show: () => command('app', 'app_show'),
    hide: () => command('app', 'app_hide'),
    defaultWindowIcon: () => command('app', 'default_window_icon'),
    setTheme: (theme) => command('app', 'set_app_theme', { theme }),
  };

  class LogicalSize {
    constructor(width, height) {
      this.type = 'Logical';
      this.width = width;
      this.height = height;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
  }
  class PhysicalSize {
    constructor(width, height) {
      this.type = 'Physical';
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
  }
  class LogicalPosition {
    constructor(x, y) {
      this.type = 'Logical';
      this.x = x;
      this.y = y;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
  }
  class PhysicalPosition {
    constructor(x, y) {
      this.type = 'Physical';
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
  }
  const dpi = { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition };

  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await command('image', 'new', { rgba, width, height }));
    }
    static async fromBytes(bytes) {
      return new Image(await command('image', 'from_bytes', { bytes }));
    }
    static async fromPath(path) {
      return new Image(await command('image', 'from_path', { path }));
    }
    rgba() {
      return command('image', 'rgba', { rid: this.rid });
    }
    size() {
      return command('image', 'size', { rid: this.rid });
    }
  }
  const image = { Image };

  const menu = {
    Menu: {
      new: async (options = {}) => new Resource(...(await command('menu', 'new', { kind: 'Menu', options }))),
      default: async () => new Resource(...(await command('menu', 'create_default'))),
    },
  };

  const mocks = {
    mockIPC: (handler) => {
      internals.invoke = async (cmd, args) => handler(cmd, args);
    },
    clearMocks: () => {},
  };

  const BaseDirectory = Object.freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8, Public: 9,
    Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15, AppCache: 16, AppLog: 17,
    Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22, Template: 23,
  });
  const resolveDirectory = (directory) => () => command('path', 'resolve_directory', { directory });
  const path = {
    BaseDirectory,
    sep: () => internals.plugins.path.sep,
    delimiter: () => internals.plugins.path.delimiter,
    appDataDir: resolveDirectory(BaseDirectory.AppData),
    appConfigDir: resolveDirectory(BaseDirectory.AppConfig),
    appCacheDir: resolveDirectory(BaseDirectory.AppCache),
    appLocalDataDir: resolveDirectory(BaseDirectory.AppLocalData),
    appLogDir: resolveDirectory(BaseDirectory.AppLog),
    homeDir: resolveDirectory(BaseDirectory.Home),
    downloadDir: resolveDirectory(BaseDirectory.Download),
    tempDir: resolveDirectory(BaseDirectory.Temp),
    resolve: (...paths) => command('path', 'resolve', { paths }),
    normalize: (p) => command('path', 'normalize', { path: p }),
    join: (...paths) => command('path', 'join', { paths }),
    dirname: (p) => command('path', 'dirname', { path: p }),
    extname: (p) => command('path', 'extname', { path: p }),
    basename: (p, ext) => command('path', 'basename', { path: p, ext }),
    isAbsolute: (p) => command('path', 'is_absolute', { path: p }),
  };

  const tray = {
    TrayIcon: {
      new: async (options = {}) => new Resource(...(await command('tray', 'new', { options }))),
      getById: (id) => command('tray', 'get_by_id', { id }),
      removeById: (id) => command('tray', 'remove_by_id', { id }),
    },
  };

  // A window handle whose methods call the window commands for its label.
  class Window {
    constructor(label) {
      this.label = label;
    }
    #call(name, args = {}) {
      return command('window', name, { label: this.label, ...args });
    }
    listen(name, handler) {
      return listen(name, handler, { target: { kind: 'Window', label: this.label } });
    }
    once(name, handler) {
      return once(name, handler, { target: { kind: 'Window', label: this.label } });
    }
    emit(name, payload) {
      return event.emit(name, payload);
    }
    emitTo(target, name, payload) {
      return event.emitTo(target, name, payload);
    }
    scaleFactor() { return this.#call('scale_factor'); }
    innerPosition() { return this.#call('inner_position'); }
    outerPosition() { return this.#call('outer_position'); }
    innerSize() { return this.#call('inner_size'); }
    outerSize() { return this.#call('outer_size'); }
    isFullscreen() { return this.#call('is_fullscreen'); }
    isMinimized() { return this.#call('is_minimized'); }
    isMaximized() { return this.#call('is_maximized'); }
    isFocused() { return this.#call('is_focused'); }
    isVisible() { return this.#call('is_visible'); }
    title() { return this.#call('title'); }
    center() { return this.#call('center'); }
    setTitle(value) { return this.#call('set_title', { value }); }
    setFocus() { return this.#call('set_focus'); }
    show() { return this.#call('show'); }
    hide() { return this.#call('hide'); }
    close() { return this.#call('close'); }
    destroy() { return this.#call('destroy'); }
    minimize() { return this.#call('minimize'); }
    unminimize() { return this.#call('unminimize'); }
    maximize() { return this.#call('maximize'); }
    unmaximize() { return this.#call('unmaximize'); }
    toggleMaximize() { return this.#call('toggle_maximize'); }
    setFullscreen(value) { return this.#call('set_fullscreen', { value }); }
    setSize(value) { return this.#call('set_size', { value }); }
    setMinSize(value) { return this.#call('set_min_size', { value }); }
    setMaxSize(value) { return this.#call('set_max_size', { value }); }
    setPosition(value) { return this.#call('set_position', { value }); }
    setResizable(value) { return this.#call('set_resizable', { value }); }
    setAlwaysOnTop(value) { return this.#call('set_always_on_top', { value }); }
    setDecorations(value) { return this.#call('set_decorations', { value }); }
    startDragging() { return this.#call('start_dragging'); }
    requestUserAttention(value) { return this.#call('request_user_attention', { value }); }
    onCloseRequested(handler) { return this.listen('corvid://close-requested', handler); }
    onResized(handler) { return this.listen('corvid://resize', handler); }
    onMoved(handler) { return this.listen('corvid://move', handler); }
    onFocusChanged(handler) { return this.listen('corvid://focus', handler); }
  }

  const currentWindowLabel = () => internals.metadata.currentWindow.label;
  const currentWebviewLabel = () => internals.metadata.currentWebview.label;
  const windowModule = {
    Window,
    getCurrentWindow: () => new Window(currentWindowLabel()),
    getAllWindows: async () => (await command('window', 'get_all_windows')).map((label) => new Window(label)),
    LogicalSize,
    PhysicalSize,
    LogicalPosition,
    PhysicalPosition,
  };

  class Webview {
    constructor(label) {
      this.label = label;
    }
    #call(name, args = {}) {
      return command('webview', name, { label: this.label, ...args });
    }
    position() { return this.#call('webview_position'); }
    size() { return this.#call('webview_size'); }
    close() { return this.#call('webview_close'); }
    setFocus() { return this.#call('set_webview_focus'); }
    setZoom(value) { return this.#call('set_webview_zoom', { value }); }
    show() { return this.#call('webview_show'); }
    hide() { return this.#call('webview_hide'); }
    reparent(window) { return this.#call('reparent', { window: typeof window === 'string' ? window : window.label }); }
  }
  const webview = {
    Webview,
    getCurrentWebview: () => new Webview(currentWebviewLabel()),
    getAllWebviews: async () => (await command('webview', 'get_all_webviews')).map((w) => new Webview(w.label)),
  };

  class WebviewWindow extends Window {}
  const webviewWindow = {
    WebviewWindow,
    getCurrentWebviewWindow: () => new WebviewWindow(currentWebviewLabel()),
    getAllWebviewWindows: windowModule.getAllWindows,
  };

  const api = {};
  const modules = {
    app, core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow, window: windowModule,
  };
  for (const [name, module] of Object.entries(modules)) {
    Object.defineProperty(api, name, { value: module, writable: false, enumerable: true, configurable: false });
  }
  Object.defineProperty(window, '__CORVID__', { value: api, writable: false, enumerable: true, configurable: false });
})();
