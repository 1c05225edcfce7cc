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
keepOpenEntryInSight();
applyStoredZoom().catch(() => {});
start().catch((e) => console.error("start:", errText(e)));
// The timer starts no refresh while one is under way, its own or one a view switch or
// an action started, nor within REFRESH_REST_MS of the last one's end: on a workspace
// whose lists take long to read, refreshes would otherwise pile up and keep the window
// busy.
const REFRESH_REST_MS = 1000;
setInterval(() => {
  if ($("#sheet") || refreshing.count > 0 || performance.now() - refreshing.end < REFRESH_REST_MS) return;
  refresh();
}, 2000);
scheduleUpdateChecks();
