/*
 * Builds the script injected into the page, which defines the frozen window.__HOLLIN__ bridge to
 * the native message handlers, routes confirm and alert to native boxes and handles drag regions.
 * page_api_script fills the version and update site into it as string literals. ReplyTexts
 * produces the replies the script's invokeText reads: it keeps the last reply text per key under a
 * numbered tag, answering "same <tag>" when the page already holds that text and "ok
 * <tag>\n<text>" otherwise. picked_names_reply turns a list of picked names into a reply value,
 * refusing names that are not valid UTF-8.
 */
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
  // Posts the message `build` gives to a native handler. A message that
  // cannot be built or sent rejects with its text, as a refused call does.
  const send = (handler, build) => new Promise((resolve, reject) => {
    if (!handler) { reject('no native bridge'); return; }
    let sent;
    try {
      sent = handler.postMessage(build());
    } catch (e) {
      reject(text(e));
      return;
    }
    Promise.resolve(sent).then(resolve, (e) => reject(text(e)));
  });
  const argsText = (args) => {
    const payload = JSON.stringify(args === undefined ? {} : args);
    return payload === undefined ? 'null' : payload;
  };
  // The value of an {"ok": …} envelope; anything else is thrown as its text.
  const unwrap = (env) => {
    if (env !== null && typeof env === 'object' && Object.prototype.hasOwnProperty.call(env, 'ok')) {
      return env.ok;
    }
    throw env !== null && typeof env === 'object' ? String(env.err) : String(env);
  };
  const unwrapText = (raw) => {
    try {
      return unwrap(JSON.parse(raw));
    } catch (e) {
      throw text(e);
    }
  };
  const invoke = (cmd, args) =>
    send(ipc, () => ({ cmd: String(cmd), args: argsText(args) })).then(unwrapText);

  // The same call as JSON text, for the page's refresh. The last reply of
  // each call is kept with its tag; the native side answers "same <tag>" when
  // nothing changed, and the kept text, the very same string, is handed back.
  const held = new Map();
  const HELD_MAX = 32;
  const keep = (key, entry) => {
    held.delete(key);
    held.set(key, entry);
    if (held.size > HELD_MAX) held.delete(held.keys().next().value);
  };
  const invokeText = (cmd, args) => {
    let key = '';
    let have;
    return send(ipc, () => {
      const payload = argsText(args);
      key = String(cmd) + '\n' + payload;
      have = held.get(key);
      return { cmd: String(cmd), args: payload, have: have ? have.tag : '' };
    }).then((raw) => {
      raw = String(raw);
      if (raw.startsWith('same ')) {
        if (!have || raw.slice(5) !== have.tag) throw 'the reply was lost';
        keep(key, have);
        return have.text;
      }
      const nl = raw.indexOf('\n');
      if (raw.startsWith('ok ') && nl > 3) {
        const entry = { tag: raw.slice(3, nl), text: raw.slice(nl + 1) };
        keep(key, entry);
        return entry.text;
      }
      // A full envelope here can only be a refusal.
      unwrapText(raw);
      throw 'the reply was lost';
    });
  };
  const VERSION = __HOLLIN_VERSION__;
  const UPDATE_SITE = __HOLLIN_UPDATE_SITE__;

  // The window's own operations go to a handler of their own, which answers
  // with an object envelope. An operation the page is not granted is still
  // sent, so that it is refused with a text rather than missing.
  const shell = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hollinShell;
  const op = (name, args) =>
    send(shell, () => ({ op: name, args: args === undefined ? {} : args })).then(unwrap);
  const group = (name, known) => new Proxy(Object.freeze(known), {
    get(target, key) {
      if (typeof key !== 'string' || key in target) return target[key];
      if (key === 'then') return undefined;
      return (...a) => op(name + '.' + key, a.length === 1 ? a[0] : a);
    },
  });
  const api = Object.freeze({
    invoke,
    invokeText,
    updateSite: UPDATE_SITE,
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

// Puts value, as a JavaScript string literal, where marker stands. Bytes
// that are not UTF-8 become U+FFFD rather than an exception.
void fill_in(std::string& script, std::string_view marker, std::string_view value) {
    // No indent, ensure_ascii off and the replace handler give a double-quoted JSON string, which
    // is also a valid JavaScript string literal: a"b becomes "a\"b".
    std::string literal = nlohmann::json(std::string(value))
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Only the first occurrence is replaced; when the marker is absent the script is left
    // unchanged.
    if (auto pos = script.find(marker); pos != std::string::npos) {
        script.replace(pos, marker.size(), literal);
    }
}

}  // namespace

std::string page_api_script(std::string_view version, std::string_view update_site) {
    // A fresh copy of the constant, so every call starts from the untouched markers.
    std::string script = kScript;
    // The later marker first: a value holding the other marker's text cannot
    // then be mistaken for it.
    fill_in(script, "__HOLLIN_UPDATE_SITE__", update_site);
    fill_in(script, "__HOLLIN_VERSION__", version);
    return script;
}

namespace {

// A page holds the refresh set, the runs of a view or two and the trash list.
constexpr std::size_t kMaxReplyTexts = 32;
// Only an envelope written exactly with this head, with no space after the colon, counts as a
// success whose text can be cached.
constexpr std::string_view kOkHead = "{\"ok\":";

}  // namespace

std::string ReplyTexts::answer(const std::string& key, std::string_view have,
                               const std::string& envelope) {
    // The size test leaves at least the closing brace after the head, so the substr below cannot
    // underflow; "{\"ok\":}" gives an empty text.
    bool ok =
        envelope.size() > kOkHead.size() && envelope.starts_with(kOkHead) && envelope.back() == '}';
    // Refusals and anything else pass through whole, and the script's unwrapText then throws their
    // text.
    if (!ok) return envelope;
    std::string_view text(envelope);
    text = text.substr(kOkHead.size(), text.size() - kOkHead.size() - 1);
    auto it = entries_.find(key);
    // Same text as last time: the entry keeps its tag and only its recency is renewed.
    if (it != entries_.end() && it->second.text == text) {
        it->second.used = ++clock_;
        // The page holds exactly this text, so only the tag goes back; with no or another tag the
        // full text is sent again under the unchanged tag.
        if (!have.empty() && have == it->second.tag) return "same " + it->second.tag;
    } else {
        if (it == entries_.end()) {
            // Eviction happens only when a new key would join a full table of 32; a changed text
            // reuses its key's slot.
            if (entries_.size() >= kMaxReplyTexts) forget_oldest();
            it = entries_.emplace(key, Entry{}).first;
        }
        // A new tag from the growing counter, so a tag held for older text stops matching. On a
        // fresh ReplyTexts, {"ok":1} for key K gives "ok 1\n1"; asking again with have "1" gives
        // "same 1"; once the value is 2 the reply is "ok 2\n2".
        it->second = Entry{std::to_string(++next_tag_), std::string(text), ++clock_};
    }
    // Tags are decimal and never empty, which the script's nl > 3 check requires.
    std::string out = "ok " + it->second.tag;
    out.reserve(out.size() + 1 + text.size());
    out += '\n';
    out += text;
    return out;
}

void ReplyTexts::forget_oldest() {
    // used comes from clock_, bumped on every answer, so the smallest value marks the least
    // recently answered key; on an empty map oldest stays at end and nothing is erased.
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest != entries_.end()) entries_.erase(oldest);
}

Result<Json> picked_names_reply(const std::vector<std::string>& names, bool multiple) {
    // One name that is not valid UTF-8 fails the whole reply; the message shows it with the bad
    // bytes replaced.
    for (const std::string& name : names) {
        if (!is_valid_utf8(name)) {
            return fail("Hollin: the name \"" + utf8_lossy(name) +
                        "\" is not valid UTF-8 and cannot be used");
        }
    }
    // With multiple the reply is an array, empty when nothing was picked; otherwise it is null for
    // no name, or else the first name.
    if (multiple) return Json(names);
    return names.empty() ? Json(nullptr) : Json(names.front());
}

}  // namespace hollin
