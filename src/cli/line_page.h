/*
 * Holds the line page as three raw string constants, one each for the HTML, its style and its
 * script, which the HTML loads from the paths /line.css and /line.js. The three are tied together
 * by element ids and class names: the script finds its elements by id and gives its cells the
 * class names the style defines, so renaming one in a single constant silently breaks the page.
 * The html element's lang attribute holds the placeholder @LANG@. The script takes that attribute
 * as its first language when no choice is stored in localStorage, and falls back to English for
 * any value its TEXT table lacks, including the placeholder itself.
 */
#pragma once
// The line page `qzisp-cli serve` hands out: one HTML page, its script and
// its style, all in the program (nothing is fetched from elsewhere, so the
// page works on a line without internet and the Content-Security-Policy can
// say 'self'). The script reads /api/summary every few seconds and builds
// the tables with textContent only: no text of the database becomes markup.
namespace qzisp::cli {

// Every element with data-t is empty here, and render() fills it from the script's TEXT table. The
// page therefore shows no labels until the script has run. The script is loaded with defer so that
// it runs after the body is parsed; its top-level code looks up the elements by id and attaches
// handlers at once, and would find none otherwise. The shift values are hours, so 168 is seven
// days, and 12 is preselected. The four empty tables and the history table are rebuilt entirely by
// the script on each render.
inline constexpr const char* kLinePageHtml = R"PAGE(<!DOCTYPE html>
<html lang="@LANG@">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>QZ-ISP</title>
<link rel="stylesheet" href="/line.css">
<script src="/line.js" defer></script>
</head>
<body>
<header>
  <h1 data-t="title"></h1>
  <div class="bar">
    <label><span data-t="shift"></span>
      <select id="hours">
        <option value="1">1 h</option><option value="4">4 h</option>
        <option value="8">8 h</option><option value="12" selected>12 h</option>
        <option value="24">24 h</option><option value="168">7 d</option>
      </select></label>
    <a id="csv" href="/report.csv" download="line-report.csv" data-t="csv"></a>
    <button id="lang" type="button"></button>
  </div>
  <p class="meta"><span id="source"></span> · <span data-t="updated"></span> <span id="now"></span>
    <span id="problem" class="bad"></span></p>
</header>
<main>
<section><h2 data-t="stations"></h2><div class="scroll"><table id="stations"></table></div></section>
<section><h2 data-t="series"></h2><div class="scroll"><table id="series"></table></div></section>
<section><h2 data-t="failures"></h2><div class="scroll"><table id="failures"></table></div></section>
<section><h2 data-t="hours"></h2><div class="scroll"><table id="by_hour"></table></div></section>
<section><h2 data-t="search"></h2>
  <form id="find"><input id="sn" maxlength="18" autocomplete="off" spellcheck="false"
    placeholder="0000000000000502"><button type="submit" data-t="find"></button></form>
  <p id="found" class="meta"></p>
  <div class="scroll"><table id="history"></table></div></section>
</main>
</body>
</html>
)PAGE";

// The classes n, msg, run, quiet, good, fail and bad are the ones the script puts on cells, and
// the bad class also marks the problem line. Cells do not wrap, except msg cells. A wide table
// scrolls inside its .scroll box, and min-width 0 on section lets a grid column shrink so the box
// scrolls instead of widening the whole page. From 1600 px the sections sit in two columns. The
// CJK font names come before the generic fallback so the Chinese labels have a font.
inline constexpr const char* kLinePageCss = R"PAGE(
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.4 system-ui, "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif;
  color: #1d2329; background: #f4f6f8; }
header { background: #20303f; color: #fff; padding: 10px 14px; }
h1 { font-size: 20px; margin: 0 0 6px; }
h2 { font-size: 16px; margin: 0 0 6px; }
.bar { display: flex; flex-wrap: wrap; gap: 10px; align-items: center; }
.bar a, .bar button, .bar select { font: inherit; color: #fff; background: #3b5368; border: 0;
  padding: 4px 10px; border-radius: 4px; text-decoration: none; }
.meta { font-size: 13px; margin: 6px 0 0; opacity: .85; }
main { padding: 10px; display: grid; gap: 10px; grid-template-columns: 1fr; }
@media (min-width: 1600px) { main { grid-template-columns: 1fr 1fr; } }
section { background: #fff; border-radius: 6px; padding: 10px; min-width: 0; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; font-size: 14px; }
th, td { text-align: left; padding: 3px 8px; border-bottom: 1px solid #e3e7eb; white-space: nowrap; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.msg { white-space: normal; min-width: 12em; }
.run { color: #16803c; font-weight: 600; }
.quiet { color: #8a6100; font-weight: 600; }
.bad, .fail { color: #b3261e; }
.good { color: #16803c; }
form { display: flex; gap: 6px; }
input { font: inherit; flex: 1; min-width: 0; padding: 4px 6px; font-family: monospace; }
form button { font: inherit; }
)PAGE";

// t() returns the key itself when the language lacks it, and cell() writes null or undefined as an
// empty cell. table() empties the element, then writes the header and the rows, plus a single none
// row when there are no rows. pct turns 98 into "98.0 %" and null into a dash. render() reverses a
// copy of by_hour made with slice, because it runs on every poll and language switch, and an
// in-place reverse would flip the stored order each time. poll() schedules the next run 3000 ms
// after the current one finishes, so polls never overlap. A failed poll keeps the last data and
// shows the error instead. A change of shift fetches at once outside that chain and ignores
// errors, so the next poll reports them. In get(), a body that is not JSON becomes the HTTP status
// text, and a non-OK reply throws the body's error.
inline constexpr const char* kLinePageJs = R"PAGE('use strict';
const TEXT = {
  en: { title: 'Production line', shift: 'Shift', csv: 'Report (CSV)', updated: 'updated',
    stations: 'Stations', series: 'Series', failures: 'Last failures', hours: 'Per hour',
    search: 'Serial number', find: 'Find', other: '中文',
    station: 'Station', state: 'State', running: 'running', quiet: 'quiet', passed: 'Passed',
    failed: 'Failed', stopped: 'Stopped', yield: 'Yield', per_hour: 'Chips/h', last: 'Last cycle',
    name: 'Series', model: 'Model', next_sn: 'Next SN', sn_step: 'Step', programmed: 'Programmed',
    unknown: 'Unknown', returned: 'Returned', reserved: 'Reserved', range: 'Used range',
    time: 'Time', port: 'Port', result: 'Result', serial_number: 'SN', message: 'Message',
    hour: 'Hour', firmware: 'Firmware', none: 'none', no_data: 'cannot read the line: ',
    not_found: 'no record of ', state_of: 'number state: ' },
  zh: { title: '生产线', shift: '班次', csv: '报表 (CSV)', updated: '更新于',
    stations: '工位', series: '序列', failures: '最近失败', hours: '每小时',
    search: '序列号', find: '查找', other: 'English',
    station: '工位', state: '状态', running: '运行中', quiet: '空闲', passed: '成功',
    failed: '失败', stopped: '中止', yield: '良率', per_hour: '片/小时', last: '最后一次',
    name: '序列', model: '型号', next_sn: '下一个序列号', sn_step: '步长', programmed: '已烧录',
    unknown: '未知', returned: '已退回', reserved: '占用中', range: '已用范围',
    time: '时间', port: '端口', result: '结果', serial_number: '序列号', message: '信息',
    hour: '小时', firmware: '固件', none: '无', no_data: '无法读取产线：',
    not_found: '没有记录：', state_of: '号码状态：' },
};
let lang = localStorage.getItem('qzisp-lang') || document.documentElement.lang || 'en';
if (!TEXT[lang]) lang = 'en';
let last = null, lookup = null, problem = '';
const $ = (id) => document.getElementById(id);
const t = (k) => TEXT[lang][k] || k;

function cell(tr, text, cls, field) {
  const td = document.createElement('td');
  td.textContent = text === null || text === undefined ? '' : String(text);
  if (cls) td.className = cls;
  if (field) td.dataset.f = field;
  tr.appendChild(td);
}
function table(id, heads, rows, fill) {
  const tbl = $(id);
  tbl.textContent = '';
  const head = document.createElement('tr');
  for (const h of heads) { const th = document.createElement('th'); th.textContent = t(h); head.appendChild(th); }
  tbl.appendChild(head);
  for (const r of rows) { const tr = document.createElement('tr'); fill(tr, r); tbl.appendChild(tr); }
  if (!rows.length) { const tr = document.createElement('tr'); cell(tr, t('none')); tbl.appendChild(tr); }
}
const pct = (y) => (y === null ? '–' : y.toFixed(1) + ' %');
function counts(tr, c) {
  cell(tr, c.passed, 'n good', 'passed');
  cell(tr, c.failed, 'n' + (c.failed ? ' fail' : ''), 'failed');
  cell(tr, c.stopped, 'n', 'stopped');
  cell(tr, pct(c.yield), 'n', 'yield');
}
function render() {
  document.documentElement.lang = lang;
  for (const el of document.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  $('lang').textContent = t('other');
  $('problem').textContent = problem;
  if (lookup) showHistory();
  if (!last) return;
  $('source').textContent = last.source;
  $('now').textContent = last.now;
  table('stations', ['station', 'state', 'passed', 'failed', 'stopped', 'yield', 'per_hour', 'last'],
    last.stations, (tr, s) => {
      tr.dataset.station = s.station;
      cell(tr, s.station, '', 'station');
      cell(tr, t(s.running ? 'running' : 'quiet'), s.running ? 'run' : 'quiet', 'state');
      counts(tr, s);
      cell(tr, s.per_hour, 'n', 'per_hour');
      cell(tr, s.last, '', 'last');
    });
  table('series', ['name', 'model', 'next_sn', 'sn_step', 'programmed', 'unknown', 'returned', 'reserved', 'range'],
    last.series, (tr, s) => {
      tr.dataset.series = s.name;
      cell(tr, s.name, '', 'name');
      cell(tr, s.model, '', 'model');
      cell(tr, s.next_sn, '', 'next_sn');
      cell(tr, s.sn_step, 'n', 'sn_step');
      cell(tr, s.programmed, 'n', 'programmed');
      cell(tr, s.unknown, 'n' + (s.unknown ? ' fail' : ''), 'unknown');
      cell(tr, s.returned, 'n', 'returned');
      cell(tr, s.reserved, 'n', 'reserved');
      cell(tr, s.sn_low === null ? '' : s.sn_low + ' – ' + s.sn_high, '', 'range');
    });
  table('failures', ['time', 'station', 'port', 'result', 'serial_number', 'message'],
    last.failures, (tr, f) => {
      cell(tr, f.time, '', 'time');
      cell(tr, f.station, '', 'station');
      cell(tr, f.port, '', 'port');
      cell(tr, f.result, 'fail', 'result');
      cell(tr, f.serial_number, '', 'serial_number');
      cell(tr, f.message, 'msg', 'message');
    });
  table('by_hour', ['hour', 'station', 'passed', 'failed', 'stopped', 'yield'],
    last.by_hour.slice().reverse(), (tr, h) => {
      cell(tr, h.hour + ':00', '', 'hour');
      cell(tr, h.station, '', 'station');
      counts(tr, h);
    });
  document.body.dataset.loaded = '1';
}
function showHistory() {
  const h = lookup;
  const states = h.numbers.map((n) => n.series + ': ' + n.state + (n.port ? ' (' + n.station + ' ' + n.port + ')' : ''));
  $('found').textContent = h.rows.length || states.length
    ? (states.length ? t('state_of') + states.join(', ') : '')
    : t('not_found') + h.serial_number;
  table('history', ['time', 'station', 'port', 'firmware', 'result', 'message'], h.rows, (tr, r) => {
    cell(tr, r.time, '', 'time');
    cell(tr, r.station, '', 'station');
    cell(tr, r.port, '', 'port');
    cell(tr, r.firmware + ' ' + r.code_crc16, '', 'firmware');
    cell(tr, r.result, r.result === 'pass' ? 'good' : 'fail', 'result');
    cell(tr, r.message, 'msg', 'message');
  });
}
async function get(url) {
  const r = await fetch(url, { cache: 'no-store', credentials: 'same-origin' });
  const body = await r.json().catch(() => ({ error: r.statusText }));
  if (!r.ok) throw new Error(body.error || r.statusText);
  return body;
}
async function poll() {
  try {
    last = await get('/api/summary?hours=' + $('hours').value);
    problem = '';
  } catch (e) {
    problem = t('no_data') + e.message;
  }
  render();
  setTimeout(poll, 3000);
}
$('lang').addEventListener('click', () => {
  lang = lang === 'zh' ? 'en' : 'zh';
  localStorage.setItem('qzisp-lang', lang);
  render();
});
$('hours').addEventListener('change', () => {
  $('csv').href = '/report.csv';
  get('/api/summary?hours=' + $('hours').value).then((s) => { last = s; render(); }, () => {});
});
$('find').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  try {
    lookup = await get('/api/serial?sn=' + encodeURIComponent($('sn').value));
    problem = '';
  } catch (e) {
    lookup = null;
    $('history').textContent = '';
    $('found').textContent = e.message;
  }
  render();
});
render();
poll();
)PAGE";

}  // namespace qzisp::cli
