#include "shell/bridge_script.hpp"

namespace ostrel {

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
  window.alert = (message) => {
    bridge.shell('dialog:message', { message: String(message), kind: 'info' }).catch(() => {});
  };
  window.confirm = (message) =>
    bridge.shell('dialog:message', { message: String(message), buttons: 'yes_no' }).then((answer) => answer === true);
})();
)JS";

}  // namespace ostrel
