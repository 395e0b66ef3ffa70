#include "platform/gui/webview_app.h"

namespace platform::gui {

// The page side of the bridge. Commands travel as JSON text through the "host" message handler,
// whose promise resolves with the host's JSON reply; a rejection carries the host's value as is
// (a plain string for the program's own commands). Events arrive through __deliver.
std::string_view host_api_script() {
  return R"JS((function () {
  'use strict';
  if (window.__HOST__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.host;
  function invoke(cmd, args) {
    if (!channel) return Promise.reject('host interface unavailable');
    let message;
    // Arguments JSON cannot carry (cycles, BigInt) reject the call like any other failure.
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(String(err));
    }
    return channel.postMessage(message).then(function (text) {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }
  const listeners = new Map();
  function listen(event, handler, options) {
    const target = options && typeof options.target === 'string' ? options.target : null;
    return invoke('plugin:event|listen', { event: event, target: target }).then(function (id) {
      listeners.set(id, { event: event, target: target, handler: handler });
      return function () {
        listeners.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    });
  }
  function deliver(e) {
    listeners.forEach(function (l, id) {
      if (l.event !== e.event) return;
      if (e.target !== null && l.target !== null && l.target !== e.target) return;
      try { l.handler({ event: e.event, id: id, payload: e.payload }); } catch (err) { console.error(err); }
    });
  }
  Object.defineProperty(window, '__HOST__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({
        listen: listen,
        emit: function (event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); },
        emitTo: function (target, event, payload) {
          return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
        }
      }),
      __deliver: deliver
    })
  });
})();)JS";
}

}  // namespace platform::gui
