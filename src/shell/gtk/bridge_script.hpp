// The page-side bridge, injected at document start into kelvra://localhost
// pages only. "@@KEY@@" is replaced by the page load's invoke key.
//
//   window.__KELVRA__.invoke(cmd, args?)      -> Promise (rejects with the plain error text)
//   window.__KELVRA__.listen(event, handler)  -> Promise<unlisten function>
//   window.__KELVRA__.emit(event, payload?)   -> Promise<void>
//   window.__KELVRA__.convertFileSrc(path)    -> "asset://localhost/" + encodeURIComponent(path)
//
// Elements marked with data-kelvra-drag-region move the window when dragged
// and toggle maximisation on a double click (the page header).
#pragma once

namespace shell::gtk {

inline constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__KELVRA__) return;
  var KEY = '@@KEY@@';
  var channel = window.webkit.messageHandlers.kelvra;
  var nextHandler = 1;
  var handlers = new Map();

  function text(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function invoke(cmd, args) {
    var msg;
    try {
      msg = JSON.stringify({ key: KEY, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    // The shell's replies come as the text of the message's error: the
    // envelope {"ok":true,"value":...} or {"ok":false,"error":...}. A plain
    // resolution means WebKit let go of the call without a reply.
    return channel.postMessage(msg).then(function (reply) {
      return settle(typeof reply === 'string' ? envelope(reply) : null);
    }, function (e) {
      var env = e && typeof e.message === 'string' ? envelope(e.message) : null;
      if (env) return settle(env);
      throw text(e);
    });
  }

  function envelope(raw) {
    if (raw.charAt(0) !== '{') return null;
    try {
      var env = JSON.parse(raw);
      return env && typeof env.ok === 'boolean' ? env : null;
    } catch (e) {
      return null;
    }
  }

  function settle(env) {
    if (!env) throw 'no reply';
    if (env.ok) return env.value;
    throw env.error;
  }

  function listen(event, handler) {
    var h = nextHandler++;
    handlers.set(h, handler);
    return invoke('plugin:event|listen', { event: event, handler: h }).then(function (id) {
      return function () {
        if (!handlers.delete(h)) return;
        invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
      };
    }, function (e) {
      handlers.delete(h);
      throw e;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload })
      .then(function () {});
  }

  function convertFileSrc(path) {
    return 'asset://localhost/' + encodeURIComponent(path);
  }

  // Called by the shell: [[handler, eventId], ...], the event name, the payload.
  function deliver(targets, event, payload) {
    for (var i = 0; i < targets.length; i++) {
      var fn = handlers.get(targets[i][0]);
      if (!fn) continue;
      try {
        fn({ event: event, id: targets[i][1], payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__KELVRA__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, convertFileSrc: convertFileSrc }),
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, '__KELVRA_IPC__', {
    value: Object.freeze({ deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });

  var OPENER = /^(https?:\/\/|mailto:|tel:)/i;
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var url = a.href;
    if ((a.target === '_blank' || e.ctrlKey || e.shiftKey) && OPENER.test(url)) {
      e.preventDefault();
      invoke('plugin:opener|open_url', { url: url }).catch(function (err) { console.error(err); });
    }
  });

  function inDragRegion(el) {
    while (el && el.nodeType === 1) {
      if (el.hasAttribute('data-kelvra-drag-region')) return true;
      var tag = el.tagName;
      if (tag === 'BUTTON' || tag === 'A' || tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') return false;
      el = el.parentElement;
    }
    return false;
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !inDragRegion(e.target)) return;
    e.preventDefault();
    if (e.detail === 2) {
      invoke('plugin:window|internal_toggle_maximize').catch(function () {});
    } else {
      invoke('plugin:window|start_dragging').catch(function () {});
    }
  });
})();
)JS";

}  // namespace shell::gtk
