"""A small W3C WebDriver client for the end-to-end tests: only what the tests
use, over loopback HTTP with the standard library."""
import json
import urllib.error
import urllib.request


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error
        self.message = message


class JavascriptError(WebDriverError):
    """The page script threw or its promise rejected."""


ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


def request(method, url, body=None, timeout=120):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            payload = json.loads(resp.read() or b"{}")
    except urllib.error.HTTPError as e:
        payload = json.loads(e.read() or b"{}")
        value = payload.get("value") or {}
        cls = JavascriptError if value.get("error") == "javascript error" else WebDriverError
        raise cls(e.code, value.get("error"), value.get("message")) from None
    return payload.get("value")


class Session:
    def __init__(self, base_url, capabilities, timeout=120):
        self.base = base_url.rstrip("/")
        value = request("POST", f"{self.base}/session",
                        {"capabilities": {"alwaysMatch": capabilities}}, timeout=timeout)
        self.id = value["sessionId"]
        self.capabilities = value.get("capabilities", {})
        self.url = f"{self.base}/session/{self.id}"

    def _call(self, method, path, body=None):
        return request(method, self.url + path, body)

    def close(self):
        try:
            request("DELETE", self.url, timeout=30)
        except (OSError, WebDriverError):
            pass

    def execute(self, script, *args):
        """Runs script as a function body; returns its return value."""
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs script; it reports back by calling arguments[arguments.length - 1]."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def settle(self, promise_expr):
        """Awaits a promise expression in the page; returns
        {"ok": value} or {"err": {"type": ..., "text": ...}} describing how it ended."""
        script = (
            "const done = arguments[arguments.length - 1];"
            f"Promise.resolve().then(() => {promise_expr}).then("
            "  (v) => done({ok: v === undefined ? null : v}),"
            "  (e) => done({err: {type: typeof e,"
            "    isError: e instanceof Error, text: String(e)}}));")
        return self.execute_async(script)

    def set_timeouts(self, script_ms):
        self._call("POST", "/timeouts", {"script": script_ms})

    def url_now(self):
        return self._call("GET", "/url")

    def title(self):
        return self._call("GET", "/title")

    def find(self, css):
        value = self._call("POST", "/element", {"using": "css selector", "value": css})
        return value[ELEMENT_KEY]

    def find_all(self, css):
        value = self._call("POST", "/elements", {"using": "css selector", "value": css})
        return [v[ELEMENT_KEY] for v in value]

    def element_rect(self, element):
        return self._call("GET", f"/element/{element}/rect")

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self._call("POST", "/window/rect", rect)

    def screenshot_png(self):
        import base64
        return base64.b64decode(self._call("GET", "/screenshot"))

    def press(self, *keys):
        """Presses keys together (W3C key values, e.g. "\\uE009" for Control)
        and releases them in reverse order."""
        seq = [{"type": "keyDown", "value": k} for k in keys]
        seq += [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard",
                                                     "actions": seq}]})
        self._call("DELETE", "/actions")
