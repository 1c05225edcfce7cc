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
setInterval(() => {
  if (!$("#sheet")) refresh();
}, 2000);
scheduleUpdateChecks();
