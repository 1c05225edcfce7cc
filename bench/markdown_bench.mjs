// Opening a sheet in the sheet view, as the page's script does it, on this machine's
// clock: the page's scripts run in node's engine (not the window's), with the timers
// run one after the other as the event loop would. For each sheet it prints
//
//   first:   ms of the first paint (the sheet's top, what is in view);
//   longest: ms of the longest single turn of the page (first paint or a slice);
//   turns:   how many turns the whole sheet took;
//   total:   ms of all of them together;
//   step:    ms of rendering the same text as a run's step (at once).
//
//   node bench/markdown_bench.mjs [runs]
//
// The costly sheets are those where marked costs the square of a run's length; the
// ordinary ones are a sheet of the 300-document bench workspace (600 characters) and
// agent reports of 36,000 and 400,000 characters.
import { loadPage, emptyReplies } from "../tests/ui/page.mjs";

function report(size) {
  const parts = [];
  for (let i = 0, total = 0; total < size; i++) {
    const part =
      `## 第 ${i} 节\n\n这一节说明第 ${i} 个改动，**要点**在 \`src/mod_${i}.cpp\` 里，` +
      `详见 [说明](https://example.com/${i})。\n\n- 改了一处\n- 又改了一处\n\n` +
      `| 文件 | 行 |\n|---|---|\n| a_${i}.cpp | ${i} |\n\n\`\`\`\nlog line ${i}\n\`\`\`\n\n`;
    parts.push(part);
    total += part.length;
  }
  return parts.join("");
}

const around = (block) => "# 开头\n\n第一段。\n\n" + block + "\n\n## 后面\n\n正文 *强调* 和 `代码`。\n";

const SHEETS = [
  ["ordinary, 600 characters", "y".repeat(600) + "\n"],
  ["ordinary report, 36 K", report(36000)],
  ["ordinary report, 400 K", report(400000)],
  ['"[a](" x 9000', around("[a](".repeat(9000))],
  ['"![a](" x 7000', around("![a](".repeat(7000))],
  ['"*a " x 12000', around("*a ".repeat(12000))],
  ['"_a " x 12000', around("_a ".repeat(12000))],
  ['"**a " x 9000', around("**a ".repeat(9000))],
  ["backtick runs x 1500", around(Array.from({ length: 1500 }, (_, i) => "`".repeat((i % 40) + 1) + "a").join(" "))],
  ['"`a " x 12000', around("`a ".repeat(12000))],
  ["36 K blanks in a line", around("a" + " ".repeat(36000) + "b")],
  ['"www.e.com/" + ")" x 36000', around("www.example.com/" + ")".repeat(36000))],
  ['"> " x 15000', around("> ".repeat(15000) + "x")],
];

const now = () => performance.now();

function open(src) {
  const p = loadPage({ replies: emptyReplies() });
  p.ctx.performance.now = now;
  let start = now();
  p.run("mdInSlices")(src);
  const first = now() - start;
  let longest = first;
  let total = first;
  let turns = 1;
  while (p.timers.timeouts.size) {
    const [id, t] = p.timers.timeouts.entries().next().value;
    p.timers.timeouts.delete(id);
    start = now();
    t.fn();
    const took = now() - start;
    longest = Math.max(longest, took);
    total += took;
    turns++;
  }
  start = now();
  p.run("md")(src);
  const step = now() - start;
  return { first, longest, turns, total, step };
}

const runs = Number(process.argv[2] || 3);
const fmt = (ms) => ms.toFixed(1).padStart(8);
console.log("sheet".padEnd(30), "first".padStart(8), "longest".padStart(8), "turns".padStart(6), "total".padStart(8), "step".padStart(8));
for (const [name, src] of SHEETS) {
  // The median run by its longest turn.
  const all = Array.from({ length: runs }, () => open(src)).sort((a, b) => a.longest - b.longest);
  const r = all[Math.floor(all.length / 2)];
  console.log(name.padEnd(30), fmt(r.first), fmt(r.longest), String(r.turns).padStart(6), fmt(r.total), fmt(r.step));
}
