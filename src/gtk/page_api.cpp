#include "gtk/page_api.h"

#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace hollin {
namespace {

// Calls go through one script message handler with reply; the native side
// always answers with a JSON envelope text, {"ok": value} or {"err": text},
// which is unwrapped here so that the page sees the value or a plain string,
// never an Error object. The object is frozen and cannot be replaced by the
// page's scripts.
constexpr const char* kScript = R"js((() => {
  'use strict';
  const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const text = (e) => {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    if (!ipc) { reject('no native bridge'); return; }
    let payload;
    try {
      payload = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      reject(text(e));
      return;
    }
    if (payload === undefined) payload = 'null';
    let sent;
    try {
      sent = ipc.postMessage({ cmd: String(cmd), args: payload });
    } catch (e) {
      reject(text(e));
      return;
    }
    Promise.resolve(sent).then((raw) => {
      let env;
      try {
        env = JSON.parse(raw);
      } catch (e) {
        reject(text(e));
        return;
      }
      if (env !== null && typeof env === 'object' && Object.prototype.hasOwnProperty.call(env, 'ok')) {
        resolve(env.ok);
      } else {
        reject(env !== null && typeof env === 'object' ? String(env.err) : String(env));
      }
    }, (e) => reject(text(e)));
  });
  const VERSION = __HOLLIN_VERSION__;

  // The window's own operations go to a handler of their own, which answers
  // with an object envelope. An operation the page is not granted is still
  // sent, so that it is refused with a text rather than missing.
  const shell = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hollinShell;
  const op = (name, args) => new Promise((resolve, reject) => {
    if (!shell) { reject('no native bridge'); return; }
    let sent;
    try {
      sent = shell.postMessage({ op: name, args: args === undefined ? {} : args });
    } catch (e) {
      reject(text(e));
      return;
    }
    Promise.resolve(sent).then((env) => {
      if (env !== null && typeof env === 'object' && Object.prototype.hasOwnProperty.call(env, 'ok')) {
        resolve(env.ok);
      } else {
        reject(env !== null && typeof env === 'object' ? String(env.err) : String(env));
      }
    }, (e) => reject(text(e)));
  });
  const group = (name, known) => new Proxy(Object.freeze(known), {
    get(target, key) {
      if (typeof key !== 'string' || key in target) return target[key];
      if (key === 'then') return undefined;
      return (...a) => op(name + '.' + key, a.length === 1 ? a[0] : a);
    },
  });
  const api = Object.freeze({
    invoke,
    app: group('app', { getVersion: () => Promise.resolve(VERSION) }),
    dialog: group('dialog', {
      open: (o) => op('dialog.open', o === undefined ? {} : o),
      message: (m) => op('dialog.message', { message: String(m) }),
      confirm: (m) => op('dialog.confirm', { message: String(m) }),
    }),
    opener: group('opener', { openUrl: (url) => op('opener.openUrl', { url: String(url) }) }),
    webview: group('webview', { setZoom: (f) => op('webview.setZoom', { factor: f }) }),
    window: group('window', {}),
    event: group('event', {}),
    menu: group('menu', {}),
    notification: group('notification', {}),
    path: group('path', {}),
    tray: group('tray', {}),
  });
  Object.defineProperty(window, '__HOLLIN__', {
    value: api, writable: false, enumerable: false, configurable: false,
  });

  // The native message box answers the page's questions: confirm gives a
  // promise of true or false and never blocks; alert answers nothing.
  const say = (m) => (m === undefined ? '' : String(m));
  window.confirm = (m) => op('dialog.confirm', { message: say(m) }).catch(() => false);
  window.alert = (m) => { op('dialog.message', { message: say(m) }).catch(() => {}); };

  // Drag regions: a press of the main button right on such an element is
  // consumed (no text selection, the page's own press listeners never see
  // it). A double click toggles maximised; a single press asks for a window
  // move, which is not granted and so leaves the window where it is.
  const onRegion = (e) => e.button === 0 && e.target instanceof Element &&
    e.target.hasAttribute('data-drag-region');
  window.addEventListener('pointerdown', (e) => {
    if (onRegion(e)) e.stopImmediatePropagation();
  }, true);
  window.addEventListener('mousedown', (e) => {
    if (!onRegion(e) || e.detail > 2) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    op(e.detail === 2 ? 'window.internalToggleMaximize' : 'window.startDragging').catch(() => {});
  }, true);
})();
)js";

}  // namespace

std::string page_api_script(std::string_view version) {
    std::string script = kScript;
    const std::string marker = "__HOLLIN_VERSION__";
    std::string literal = nlohmann::json(std::string(version)).dump();
    if (auto pos = script.find(marker); pos != std::string::npos) {
        script.replace(pos, marker.size(), literal);
    }
    return script;
}

Result<Json> picked_names_reply(const std::vector<std::string>& names, bool multiple) {
    for (const std::string& name : names) {
        if (!is_valid_utf8(name)) {
            return fail("Hollin: the name \"" + utf8_lossy(name) +
                        "\" is not valid UTF-8 and cannot be used");
        }
    }
    if (multiple) return Json(names);
    return names.empty() ? Json(nullptr) : Json(names.front());
}

}  // namespace hollin
