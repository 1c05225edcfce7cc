// The sheet views ("confirm" and "accept"): the shown sheet and its document.

// The sheet shown: the selected one, else the oldest; S.sel follows it.
function shownSheet() {
  const sh = S.pending.find((x) => x.file === S.sel) || S.pending[0] || null;
  S.sel = sh ? sh.file : null;
  return sh;
}

function sheetDoc(sh) {
  const when = t(S.view === "accept" ? "提交验收" : "等你确认");
  return (
    '<article class="doc"><h2>' +
    esc(sh.title) +
    '</h2><div class="meta"><span>' +
    t("来自「{x}」", { x: esc(sh.task) }) +
    "</span><span>" +
    esc(timeOf(Number(sh.modified) * 1000)) +
    " " +
    when +
    "</span></div>" +
    md(sh.body) +
    "</article>"
  );
}

function detailSheet() {
  const sh = shownSheet();
  if (!sh) return ["", emptyBlock(t(S.view === "accept" ? "都验收完了。" : "没有要确认的。"))];
  const bar = sh.link ? '<button class="btn" data-open="' + esc(sh.link) + '">' + t("打开原始链接") + "</button>" : "";
  return [bar, sheetDoc(sh)];
}
