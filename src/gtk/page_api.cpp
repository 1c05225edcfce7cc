#include "gtk/page_api.h"

#include <nlohmann/json.hpp>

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
  const api = Object.freeze({
    invoke,
    app: Object.freeze({ getVersion: () => Promise.resolve(VERSION) }),
  });
  Object.defineProperty(window, '__HOLLIN__', {
    value: api, writable: false, enumerable: false, configurable: false,
  });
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

}  // namespace hollin
