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

// Gives the page promise-based calls to the shell and hands the shell's events to the page's
// handlers. invoke turns arguments into text at once, so later changes to them are not sent, and
// queues the call; the first one queued schedules sendCalls as a microtask. One call goes alone,
// while 1200 leave as messages of 500, 500 and 200. Batched calls sit in `waiting` until batch or
// fail removes them before settling, so a second answer finds nothing. listen stores its handler
// before asking the shell, so an early event finds it, and drops it if the shell refuses.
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

  // Calls made in one task leave together when there are several: one
  // message, each call with an id, the replies coming back through batch()
  // with the shell's events, in the order the shell sent them. A call made
  // alone goes as before and is answered through its message's reply.
  var LOAD = Math.random().toString(36).slice(2, 10);
  var MAX_CALLS = 500;
  var nextCall = 1;
  var outgoing = [];
  var waiting = new Map();

  function invoke(cmd, args) {
    var call;
    try {
      call = { cmd: String(cmd), args: args === undefined ? {} : args };
      call.text = JSON.stringify(call.args);
    } catch (e) {
      return Promise.reject(text(e));
    }
    return new Promise(function (resolve, reject) {
      call.resolve = resolve;
      call.reject = reject;
      outgoing.push(call);
      if (outgoing.length === 1) queueMicrotask(sendCalls);
    });
  }

  function sendCalls() {
    var calls = outgoing;
    outgoing = [];
    if (calls.length === 1) return sendOne(calls[0]);
    for (var at = 0; at < calls.length; at += MAX_CALLS) sendSome(calls.slice(at, at + MAX_CALLS));
  }

  function sendOne(call) {
    var msg = '{"key":' + JSON.stringify(KEY) + ',"cmd":' + JSON.stringify(call.cmd) + argsText(call) + '}';
    // The shell's replies come as the text of the message's error: the
    // envelope {"ok":true,"value":...} or {"ok":false,"error":...}. A plain
    // resolution means WebKit let go of the call without a reply.
    channel.postMessage(msg).then(function (reply) {
      return settle(typeof reply === 'string' ? envelope(reply) : null);
    }, function (e) {
      var env = e && typeof e.message === 'string' ? envelope(e.message) : null;
      if (env) return settle(env);
      throw text(e);
    }).then(call.resolve, call.reject);
  }

  // Arguments that JSON has no text for are left out, as JSON.stringify
  // leaves out such a member.
  function argsText(call) {
    return call.text === undefined ? '' : ',"args":' + call.text;
  }

  function sendSome(calls) {
    var ids = [];
    var parts = [];
    for (var i = 0; i < calls.length; i++) {
      var id = LOAD + '.' + nextCall++;
      waiting.set(id, calls[i]);
      ids.push(id);
      parts.push('{"id":"' + id + '","cmd":' + JSON.stringify(calls[i].cmd) + argsText(calls[i]) + '}');
    }
    var msg = '{"key":' + JSON.stringify(KEY) + ',"calls":[' + parts.join(',') + ']}';
    // The message's own reply carries nothing. A message WebKit let go of
    // without a reply, or could not deliver, fails the calls it carried.
    function fail(why) {
      for (var i = 0; i < ids.length; i++) {
        var call = waiting.get(ids[i]);
        if (!call) continue;
        waiting.delete(ids[i]);
        call.reject(why);
      }
    }
    channel.postMessage(msg).then(function () {
      fail('no reply');
    }, function (e) {
      var env = e && typeof e.message === 'string' ? envelope(e.message) : null;
      if (env && env.ok) return;
      fail(env ? env.error : text(e));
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

  // [[handler, eventId], ...], the event name, the payload.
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

  // Called by the shell with what it sends the page at once, in order:
  // [0, targets, event, payload] for an event, [1, call id, envelope] for
  // the reply to a call sent with others.
  function batch(items) {
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      if (item[0] === 0) {
        deliver(item[1], item[2], item[3]);
        continue;
      }
      var call = waiting.get(item[1]);
      if (!call) continue;
      waiting.delete(item[1]);
      var env = item[2];
      if (env && env.ok === true) call.resolve(env.value);
      else call.reject(env && 'error' in env ? env.error : 'no reply');
    }
  }

  Object.defineProperty(window, '__KELVRA__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, convertFileSrc: convertFileSrc }),
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, '__KELVRA_IPC__', {
    value: Object.freeze({ deliver: deliver, batch: batch }),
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
