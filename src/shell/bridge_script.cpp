/*
 * Holds the JavaScript that connects the page to the native side. Requests go out as JSON through
 * the WebKit message handler, marked "invoke" for commands or "shell" for shell operations, and
 * each returns a promise of the parsed reply. Events come back through `__emit`, which hands them
 * to the listeners registered under that name. A second, structured object wraps the raw bridge
 * with one function per shell operation, so its operation names must match the permitted
 * "group:operation" strings.
 */
#include "shell/bridge_script.hpp"

namespace ostrel {

// The early return keeps a second injection from replacing the bridge and losing its listeners.
// `__emit` walks a copy of the listeners, so callbacks may add or remove some, and one that throws
// does not stop the rest. An update subscribes before its request is posted, so early progress is
// not missed; its channel id filters out other downloads, and `finally` unsubscribes on failure
// too. Monitor sizes are divided by the scale: 2560 at scale 2 gives 1280. The replaced
// `window.confirm` returns a promise, so page code must await it.
const std::string_view kBridgeScript = R"JS(
(() => {
  if (window.__OSTREL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrel;
  const post = (message) =>
    handler.postMessage(JSON.stringify(message)).then((reply) => (reply === undefined ? null : JSON.parse(reply)));
  const listeners = new Map();
  let nextId = 1;
  const bridge = {
    invoke(command, args) {
      return post({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    listen(event, callback) {
      const id = nextId++;
      listeners.set(id, { event: String(event), callback });
      return () => listeners.delete(id);
    },
    shell(operation, args) {
      return post({ kind: 'shell', operation: String(operation), args: args === undefined ? {} : args });
    },
    __emit(event, payload) {
      for (const entry of Array.from(listeners.values())) {
        if (entry.event !== event) continue;
        try {
          entry.callback({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  Object.defineProperty(window, '__OSTREL__', { value: Object.freeze(bridge) });

  // The structured surface the page uses; every call goes through the permitted operations.
  const op = (name, args) => bridge.shell(name, args);
  const updaterProgress = (channel, onEvent) =>
    bridge.listen('__ostrel-updater', ({ payload }) => {
      if (payload && payload.channel === channel && typeof onEvent === 'function') {
        onEvent({ event: payload.event, data: payload.data });
      }
    });
  const shellBridge = {
    invoke: (command, args) => bridge.invoke(command, args),
    listen: (event, callback) => bridge.listen(event, ({ payload }) => callback(payload)),
    app: { version: () => op('app:version'), identifier: () => op('app:identifier') },
    window: {
      innerSize: () => op('window:inner_size'),
      scaleFactor: () => op('window:scale_factor'),
      currentMonitor: async () => {
        const monitor = await op('window:current_monitor');
        if (!monitor) return null;
        const scale = monitor.scaleFactor || 1;
        return { width: monitor.size.width / scale, height: monitor.size.height / scale };
      },
      setSize: (width, height) => op('window:set_size', { width, height }),
      setMinSize: (width, height) => op('window:set_min_size', { width, height }),
    },
    webview: { setZoom: (scale) => op('webview:set_webview_zoom', { value: scale }) },
    autostart: {
      isEnabled: () => op('autostart:is_enabled'),
      enable: () => op('autostart:enable'),
      disable: () => op('autostart:disable'),
    },
    dialog: {
      open: (options) => op('dialog:open', options || {}),
      save: (options) => op('dialog:save', options || {}),
      ask: (message, options) =>
        op('dialog:message', Object.assign({}, options || {}, { message: String(message), buttons: 'yes_no' }))
          .then((answer) => answer === true),
    },
    updater: {
      check: () => op('updater:check'),
      downloadAndInstall: async (onEvent) => {
        const channel = 'u' + nextId++;
        const stop = updaterProgress(channel, onEvent);
        try {
          await op('updater:download_and_install', { channel });
        } finally {
          stop();
        }
      },
    },
    process: {
      restart: () => op('process:restart'),
      exit: (code) => op('process:exit', { code: code || 0 }),
    },
  };
  Object.defineProperty(window, '__OSTREL_SHELL__', { value: Object.freeze(shellBridge) });
  window.alert = (message) => {
    bridge.shell('dialog:message', { message: String(message), kind: 'info' }).catch(() => {});
  };
  window.confirm = (message) =>
    bridge.shell('dialog:message', { message: String(message), buttons: 'yes_no' }).then((answer) => answer === true);
})();
)JS";

}  // namespace ostrel
