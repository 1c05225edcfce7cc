// ---------------------------------------------------------------------------
// Start-up

function shownBefore() {
  if (location.hash !== "#again") return null;
  history.replaceState(null, "", location.pathname);
  try {
    return sessionStorage.getItem("shown");
  } catch (e) {
    return null;
  }
}

async function start() {
  const again = shownBefore();
  let lang;
  try {
    const ov = await call("overview");
    lang = ov ? ov.lang : "";
  } catch (e) {
    lang = String(navigator.language || "").slice(0, 2) || "zh";
  }
  setLang(lang);
  applyStatic();
  let back = null;
  try {
    back = sessionStorage.getItem("back");
    sessionStorage.removeItem("back");
  } catch (e) {
    back = null;
  }
  await go(back || again || "confirm");
}

setupMarked();
listen();
listenPointerAndKeys();
applyStoredZoom().catch(() => {});
start().catch((e) => console.error("start:", errText(e)));
// The timer starts no refresh while its last one is under way, nor within
// REFRESH_REST_MS of that one's end: on a workspace whose lists take long to read,
// refreshes would otherwise pile up and keep the window busy.
const REFRESH_REST_MS = 1000;
let timerRefresh = { busy: false, end: -Infinity };
setInterval(() => {
  if ($("#sheet") || timerRefresh.busy || performance.now() - timerRefresh.end < REFRESH_REST_MS) return;
  timerRefresh.busy = true;
  refresh().finally(() => {
    timerRefresh = { busy: false, end: performance.now() };
  });
}, 2000);
scheduleUpdateChecks();
