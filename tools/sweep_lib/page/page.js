"use strict";
// The page of a sweep: every name and figure comes from the JSON in
// #sweep-data and reaches the document as text (text nodes, textContent,
// attribute setters), never as markup.
(function () {
  const data = JSON.parse(document.getElementById("sweep-data").textContent);
  const NO_FIGURE = "\u2014";
  const FRONTIER = "Pareto frontier", WITHIN_NOISE = "frontier within noise";

  function el(tag, attrs, children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
    for (const c of children || []) node.append(c);  // strings become text nodes
    return node;
  }

  // Figures as results.md shows them.
  const grouped = new Intl.NumberFormat("en-US");
  const int = n => n == null ? NO_FIGURE : grouped.format(n);
  const figure = v => v === "inf" ? Infinity : v === "-inf" ? -Infinity : v === "nan" ? NaN : v;
  function fixed(x, digits) {
    if (Number.isNaN(x)) return "nan";
    if (!Number.isFinite(x)) return x > 0 ? "inf" : "-inf";
    return x.toFixed(digits);
  }
  function micro(ns) {
    if (ns == null) return NO_FIGURE;
    const us = ns / 1000;
    return us < 10 ? us.toFixed(2) : us < 1000 ? us.toFixed(1) : grouped.format(Math.round(us));
  }
  function speedText(r, speed) {
    const median = r[speed], lo = r[speed + "_min"], hi = r[speed + "_max"];
    let text = fixed(median, 1);
    if (r.rounds > 1 && Number.isFinite(median) && median > 0 && Number.isFinite(hi)) {
      text += " \u00b1" + ((hi - lo) / 2 / median * 100).toFixed(1) + "%";
    }
    return text;
  }
  function setupText(r) {
    if (r.reset === "inside-coding") return "inside coding";
    if (r.setup_compress_ns == null && r.setup_decompress_ns == null) return NO_FIGURE;
    return micro(r.setup_compress_ns) + " / " + micro(r.setup_decompress_ns);
  }
  function latencyText(r) {
    if (r.decode_p50_ns == null && r.decode_p99_ns == null) return NO_FIGURE;
    return micro(r.decode_p50_ns) + " / " + micro(r.decode_p99_ns);
  }
  function versusText(r) {
    if (!r.dictionary) return NO_FIGURE;
    const v = r.versus_no_dictionary;
    if (v == null) return "no run without one";
    const change = Math.abs(v - 1) * 100;
    const t = (change >= 0.1 || change === 0 ? change.toFixed(1) : change.toPrecision(2)) + "%";
    return v > 1 ? "loses: " + t + " larger" : t + " smaller";
  }
  const dictionaryText = r => !r.dictionary ? "none" : r.dictionary_bytes == null ? r.dictionary
    : r.dictionary + " (" + int(r.dictionary_bytes) + " B)";
  const roundTripText = r => (r.crc_match ? "exact" : "MISMATCH") +
    (r.failed ? "; FAILED " + r.failed : "");
  const PEER = " (peer)";
  // "zstd 19", "zstdframedict+trained 4 KiB 3 (peer)".
  const nameLevel = r => r.label.endsWith(PEER)
    ? r.label.slice(0, -PEER.length) + " " + r.level + PEER : r.label + " " + r.level;

  // The rows as objects; the file of a summary row is the summary's name.
  const figures = new Set(data.figures);
  function decode(list) {
    return (list || []).map(cells => {
      const r = {};
      data.columns.forEach((name, i) => {
        r[name] = figures.has(name) ? figure(cells[i]) : cells[i];
      });
      r.codec = data.codecs[r.codec];
      r.label = r.codec.label;
      r.peer = r.codec.peer;
      r.group = data.groups[r.group];
      r.file = r.file == null ? data.summary_name : data.files[r.file];
      r.ratio = r.compressed_bytes ? r.input_bytes / r.compressed_bytes : NaN;
      return r;
    });
  }
  const runs = decode(data.rows), summary = data.summary ? decode(data.summary) : null;

  // Markdown of the facts and notes: code spans, bold and backslash escapes,
  // each made into elements holding text.
  function inline(src, parent) {
    let target = parent, buf = "", i = 0;
    const flush = () => { if (buf) target.append(buf); buf = ""; };
    while (i < src.length) {
      const ch = src[i];
      if (ch === "\\" && /[!-/:-@[-`{-~]/.test(src[i + 1] || "")) {
        buf += src[i + 1];
        i += 2;
      } else if (ch === "`") {
        let n = 0;
        while (src[i + n] === "`") n++;
        let j = i + n, end = -1;
        while (j < src.length) {
          if (src[j] !== "`") { j++; continue; }
          let m = 0;
          while (src[j + m] === "`") m++;
          if (m === n) { end = j; break; }
          j += m;
        }
        if (end < 0) { buf += src.slice(i, i + n); i += n; continue; }
        let code = src.slice(i + n, end);
        if (code.length > 1 && code[0] === " " && code[code.length - 1] === " ") {
          code = code.slice(1, -1);
        }
        flush();
        target.append(el("code", null, [code]));
        i = end + n;
      } else if (ch === "*" && src[i + 1] === "*") {
        flush();
        target = target === parent ? parent.appendChild(el("strong")) : parent;
        i += 2;
      } else {
        buf += ch;
        i++;
      }
    }
    flush();
    return parent;
  }
  function block(src, parent) {
    let list = null;
    for (const line of src.split("\n")) {
      if (line.startsWith("- ")) {
        if (!list) list = parent.appendChild(el("ul"));
        list.append(inline(line.slice(2), el("li")));
      } else {
        list = null;
        parent.append(inline(line, el("p")));
      }
    }
  }

  function facts() {
    document.title = data.title;
    document.getElementById("title").textContent = data.title;
    const head = document.getElementById("head"), notes = document.getElementById("notes");
    data.head.forEach(h => block(h, head));
    data.notes.forEach(n => block(n, notes));
    const skipped = document.getElementById("skipped");
    for (const [title, items] of [["Skipped (refused by blocktally or blocktally-peers)",
                                   data.skipped], ["Failed", data.failed]]) {
      if (!items.length) continue;
      skipped.append(el("h3", null, [title]), el("ul", null, items.map(s => el("li", null, [s]))));
    }
  }

  // Answers another report fills: [{title, lines, columns, rows}], each key optional.
  function answers() {
    if (!data.answers.length) return;
    const body = document.getElementById("answers-body");
    for (const a of data.answers) {
      if (a.title) body.append(el("h3", null, [a.title]));
      for (const line of a.lines || []) body.append(inline(line, el("p")));
      if (a.columns) {
        body.append(el("table", null, [
          el("thead", null, [el("tr", null, a.columns.map(c => el("th", null, [String(c)])))]),
          el("tbody", null, (a.rows || []).map(row => el("tr", null, row.map(
            c => el("td", null, [c == null ? NO_FIGURE : String(c)])))))]));
      }
    }
    document.getElementById("answers").hidden = false;
    document.getElementById("to-answers").hidden = false;
  }

  // The table: each column once, its text and how it sorts.
  const COLUMNS = [
    {title: "file", text: r => r.file},
    {title: "cut", text: r => r.group.title, key: r => [r.group.block_kib == null ? 0 : 1,
                                                            r.group.block_kib || 0, r.group.cut]},
    {title: "block", num: true, text: r => r.block_kib + " KiB", key: r => r.block_kib},
    {title: "codec", text: r => r.label},
    {title: "level", num: true, text: r => String(r.level), key: r => r.level},
    {title: "dictionary", text: dictionaryText},
    {title: "ratio", num: true, text: r => fixed(r.ratio, 3), key: r => r.ratio},
    {title: "compressed bytes", num: true, text: r => int(r.compressed_bytes),
     key: r => r.compressed_bytes},
    {title: "payload bytes", num: true, text: r => int(r.payload_bytes), key: r => r.payload_bytes},
    {title: "compress MB/s", num: true, text: r => speedText(r, "compress_mbps"),
     key: r => r.compress_mbps},
    {title: "decompress MB/s", num: true, text: r => speedText(r, "decompress_mbps"),
     key: r => r.decompress_mbps},
    {title: "state bytes", num: true, text: r => int(r.state_bytes), key: r => r.state_bytes},
    {title: "decode \u00b5s p50 / p99", num: true, text: latencyText, key: r => r.decode_p50_ns},
    {title: "setup \u00b5s c / d", num: true, text: setupText, key: r => r.setup_decompress_ns},
    {title: "round trip", text: roundTripText, bad: r => !r.crc_match || !!r.failed},
    {title: "frontier", text: r => r.frontier},
    {title: "against no dictionary", text: versusText, key: r => r.versus_no_dictionary},
  ];
  const defaultOrder = (a, b) => compare(COLUMNS[1].key(a), COLUMNS[1].key(b)) ||
    compare(-a.ratio, -b.ratio) || compare(a.label, b.label) || a.level - b.level;
  // Nan and unknown figures last, whichever the direction; text in plain string order.
  function missing(v) { return v == null || (typeof v === "number" && Number.isNaN(v)); }
  function compare(a, b) {
    if (Array.isArray(a)) {
      for (let i = 0; i < a.length; i++) { const c = compare(a[i], b[i]); if (c) return c; }
      return 0;
    }
    if (typeof a !== "number" || typeof b !== "number") { a = String(a); b = String(b); }
    return a < b ? -1 : a > b ? 1 : 0;
  }

  const table = {sort: null, descending: false, page: 0, size: 100, filters: {}};
  // Values no name can take.
  const SUMMARY = "\u0000summary", NONE = "\u0000none";

  function filterControl(name, title, every, options) {
    const select = el("select", {"data-filter": name});
    select.append(new Option(every, ""));
    for (const [value, text] of options) select.append(new Option(text, value));
    select.addEventListener("change", () => {
      table.filters[name] = select.value;
      table.page = 0;
      showTable();
    });
    document.getElementById("filters").append(el("label", null, [title + " ", select]));
  }
  const distinct = (list, f) => [...new Set(list.map(f))];

  function buildTable() {
    const every = runs.concat(summary || []);
    const files = data.files.map(f => [f, f]);
    if (summary) files.unshift([SUMMARY, data.summary_name + ": the summary"]);
    filterControl("file", "file", "every file", files);
    filterControl("group", "cut", "every cut and block size",
                  data.groups.map((g, i) => [String(i), g.title]));
    filterControl("codec", "codec", "every codec and peer",
                  data.codecs.map(c => [c.label, c.label]));
    filterControl("kind", "kind", "codecs and peers",
                  [["codec", "blocktally's codecs"], ["peer", "peers"]]);
    filterControl("dictionary", "dictionary", "with or without",
                  distinct(every, r => r.dictionary).sort().map(d => [d || NONE, d || "none"]));
    const size = el("select", {"data-page-size": ""});
    for (const n of [100, 500, 2000]) size.append(new Option(n + " a page", String(n)));
    size.addEventListener("change", () => {
      table.size = +size.value;
      table.page = 0;
      showTable();
    });
    document.getElementById("filters").append(el("label", null, [size]));
    const tr = el("tr");
    COLUMNS.forEach((c, i) => {
      const th = el("th", {scope: "col", "data-column": c.title}, [c.title]);
      th.addEventListener("click", () => {
        table.descending = table.sort === i ? !table.descending : false;
        table.sort = i;
        showTable();
      });
      tr.append(th);
    });
    document.querySelector("#runs-table thead").append(tr);
    showTable();
  }

  function chosen() {
    const f = table.filters;
    const from = f.file === SUMMARY ? summary : runs;
    return from.filter(r => (!f.file || f.file === SUMMARY || r.file === f.file) &&
      (!f.group || data.groups[+f.group] === r.group) && (!f.codec || r.label === f.codec) &&
      (!f.kind || (f.kind === "peer") === r.peer) &&
      (!f.dictionary || (f.dictionary === NONE ? !r.dictionary : r.dictionary === f.dictionary)));
  }

  function showTable() {
    let shown = chosen();
    if (table.sort == null) {
      shown.sort((a, b) => compare(a.file, b.file) || defaultOrder(a, b));
    } else {
      const c = COLUMNS[table.sort], key = c.key || c.text, sign = table.descending ? -1 : 1;
      shown = shown.map(r => [key(r), r]);
      shown.sort((a, b) => missing(a[0]) - missing(b[0]) ||
        (missing(a[0]) ? 0 : sign * compare(a[0], b[0])) || defaultOrder(a[1], b[1]));
      shown = shown.map(p => p[1]);
    }
    document.querySelectorAll("#runs-table th").forEach((th, i) => {
      if (i !== table.sort) th.removeAttribute("aria-sort");
      else th.setAttribute("aria-sort", table.descending ? "descending" : "ascending");
    });
    const pages = Math.max(1, Math.ceil(shown.length / table.size));
    table.page = Math.min(table.page, pages - 1);
    const first = table.page * table.size, page = shown.slice(first, first + table.size);
    const body = document.querySelector("#runs-table tbody");
    body.replaceChildren(...page.map(r => el("tr", null, COLUMNS.map(c => {
      const cls = (c.num ? "num" : "") + (c.bad && c.bad(r) ? " bad" : "");
      return el("td", cls ? {class: cls.trim()} : null, [c.text(r)]);
    }))));
    const pager = document.getElementById("pager");
    const button = (label, to, off) => {
      const b = el("button", {type: "button", "data-page": label}, [label]);
      b.disabled = off;
      b.addEventListener("click", () => { table.page = to; showTable(); });
      return b;
    };
    const of = table.filters.file === SUMMARY ? summary.length : runs.length;
    const what = table.filters.file === SUMMARY ? " summary rows" : " runs";
    pager.replaceChildren(
      button("first", 0, table.page === 0), " ",
      button("previous", table.page - 1, table.page === 0),
      " ", el("span", {id: "run-count", "data-rows": String(shown.length)},
              [shown.length ? `rows ${int(first + 1)}\u2013${int(first + page.length)} of ` +
               `${int(shown.length)}` : "no rows", ` (${int(of)}${what} in all)`]),
      " ", button("next", table.page + 1, table.page >= pages - 1),
      " ", button("last", pages - 1, table.page >= pages - 1));
  }

  // Charts.
  const charts = [], linked = [], hidden = new Set();
  const shownSpeed = (r, speed) => Number.isFinite(r[speed]) && r[speed] > 0 &&
    Number.isFinite(r.ratio);
  const MARKERS = {o: ["circle", 0], s: ["rect", 0], "^": ["triangle", 0], v: ["triangle", 180],
                   "<": ["triangle", 270], ">": ["triangle", 90], D: ["rectRot", 0],
                   "*": ["star", 0], X: ["crossRot", 0], P: ["cross", 0],
                   p: ["rectRounded", 0], h: ["rectRot", 0]};
  const DASHES = {solid: [], dashed: [6, 4], dotted: [2, 3]};
  const probe = document.createElement("canvas").getContext("2d");
  function faded(colour, alpha) {
    probe.fillStyle = colour;
    const hex = probe.fillStyle;  // #rrggbb, whatever CSS name came in
    if (!/^#[0-9a-f]{6}$/.test(hex)) return colour;
    const n = parseInt(hex.slice(1), 16);
    return `rgba(${n >> 16}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
  }
  function ring(dashed) {
    const c = document.createElement("canvas");
    c.width = c.height = 24;
    const g = c.getContext("2d");
    g.strokeStyle = "#000";
    g.lineWidth = 1.3;
    if (dashed) g.setLineDash([3, 2.5]);
    g.beginPath();
    g.arc(12, 12, 10, 0, 2 * Math.PI);
    g.stroke();
    return c;
  }
  const RINGS = {"": null, "~": null};

  function seriesStyle(c) {
    const [style, rotation] = MARKERS[c.marker] || MARKERS.o;
    return {pointStyle: style, pointRotation: rotation, pointRadius: 4, pointHoverRadius: 6,
            pointBorderColor: c.colour, pointBackgroundColor: c.hollow ? "#fff" : c.colour,
            pointBorderWidth: 1.2, borderColor: faded(c.colour, 0.55),
            borderWidth: c.peer ? 1 : 1.5, borderDash: DASHES[c.line] || [], colour: c.colour};
  }

  // Whiskers (each point's lo to hi) and the levels at marked points, drawn
  // over the datasets of a chart.
  const overlay = {
    id: "sweepOverlay",
    afterDatasetsDraw(chart) {
      const ctx = chart.ctx, x = chart.scales.x, area = chart.chartArea;
      ctx.save();
      ctx.beginPath();
      ctx.rect(area.left, area.top, area.right - area.left, area.bottom - area.top);
      ctx.clip();
      chart.data.datasets.forEach((ds, i) => {
        if (!ds.series || !chart.isDatasetVisible(i)) return;
        const points = chart.getDatasetMeta(i).data;
        ctx.strokeStyle = ds.colour;
        ctx.fillStyle = ds.colour;
        ctx.lineWidth = 0.9;
        ctx.font = "10px system-ui, sans-serif";
        points.forEach((p, j) => {
          const d = ds.data[j];
          if (d.lo < d.hi) {
            const a = x.getPixelForValue(d.lo), b = x.getPixelForValue(d.hi);
            ctx.globalAlpha = 0.75;
            ctx.beginPath();
            ctx.moveTo(a, p.y); ctx.lineTo(b, p.y);
            ctx.moveTo(a, p.y - 3); ctx.lineTo(a, p.y + 3);
            ctx.moveTo(b, p.y - 3); ctx.lineTo(b, p.y + 3);
            ctx.stroke();
          }
          if (d.tag) {
            ctx.globalAlpha = 1;
            ctx.fillText(d.tag, p.x + 5, p.y - 5);
          }
        });
      });
      ctx.restore();
    },
  };

  // The rings in the legend as plain circles of the legend's size (their
  // point style is a picture as large as the ring itself).
  function ringLegend(chart) {
    const items = Chart.defaults.plugins.legend.labels.generateLabels(chart);
    for (const item of items) {
      const label = chart.data.datasets[item.datasetIndex].label;
      if (label !== FRONTIER && label !== WITHIN_NOISE) continue;
      Object.assign(item, {pointStyle: "circle", fillStyle: "rgba(0, 0, 0, 0)", strokeStyle: "#000",
                           lineWidth: 1.2, lineDash: label === WITHIN_NOISE ? [2, 2] : []});
    }
    return items;
  }

  function linkedLegend(e, item, legend) {
    const label = legend.chart.data.datasets[item.datasetIndex].label;
    if (hidden.has(label)) hidden.delete(label); else hidden.add(label);
    for (const chart of linked) {
      chart.data.datasets.forEach((ds, i) => {
        if (ds.label === label) chart.setDatasetVisibility(i, !hidden.has(label));
      });
      chart.update();
    }
  }

  function tooltipLines(r) {
    const lines = [];
    lines.push(`${r.file}: ${r.group.title}` +
               (r.group.block_kib == null ? ` (${r.block_kib} KiB block size)` : ""));
    lines.push(`ratio ${fixed(r.ratio, 3)}: ${int(r.input_bytes)} to ` +
               `${int(r.compressed_bytes)} bytes`);
    for (const [speed, what] of [["compress_mbps", "compress"],
                                 ["decompress_mbps", "decompress"]]) {
      lines.push(`${what} ${fixed(r[speed], 1)} MB/s (${fixed(r[speed + "_min"], 1)} to ` +
                 `${fixed(r[speed + "_max"], 1)} over ${r.rounds} ` +
                 `round${r.rounds > 1 ? "s" : ""})`);
    }
    lines.push(`decode per block p50 / p99: ${latencyText(r)} \u00b5s`);
    lines.push(`reset: ${r.reset || NO_FIGURE}; setup \u00b5s c / d: ${setupText(r)}`);
    lines.push(`state: ${int(r.state_bytes)} bytes`);
    if (r.dictionary) lines.push(`dictionary: ${dictionaryText(r)}; ${versusText(r)}`);
    if (r.frontier) lines.push(`frontier: ${r.frontier}`);
    if (!r.crc_match || r.failed) lines.push(roundTripText(r));
    return lines;
  }

  function makeChart(parent, kind, group, config, tall) {
    const box = el("div", {class: "panel" + (tall ? " tall" : "")});
    if (tall) box.style.height = tall + "px";
    const canvas = el("canvas", {"data-chart": kind, "data-group": group.title});
    box.append(canvas);
    parent.append(box);
    config.plugins = [overlay];
    const chart = new Chart(canvas, config);
    charts.push(chart);
    return chart;
  }

  function baseOptions(title, xTitle, yTitle, legendClick) {
    return {
      animation: false, responsive: true, maintainAspectRatio: false,
      interaction: {mode: "point", intersect: true},
      plugins: {
        title: {display: true, text: title},
        legend: {position: "bottom", onClick: legendClick || Chart.defaults.plugins.legend.onClick,
                 labels: {usePointStyle: true, boxWidth: 8, font: {size: 11},
                          generateLabels: ringLegend}},
        tooltip: {filter: item => !!item.raw.row,
                  callbacks: {title: items => nameLevel(items[0].raw.row),
                              label: item => tooltipLines(item.raw.row)}},
      },
      scales: {x: {title: {display: true, text: xTitle}},
               y: {title: {display: true, text: yTitle}}},
    };
  }
  const logTicks = {callback: v => {
    const m = v / Math.pow(10, Math.floor(Math.log10(v)) );
    return [1, 2, 5].some(k => Math.abs(m - k) < 1e-9) ? String(+v.toPrecision(6)) : "";
  }};

  function speedPanel(parent, group, rows, speed, what) {
    const letter = speed === "compress_mbps" ? "C" : "D";
    const datasets = [];
    let lo = Infinity, hi = 0;
    const mark = r => r.frontier.split(" ").find(w => w[0] === letter);
    for (const c of data.codecs) {
      const mine = rows.filter(r => r.label === c.label && shownSpeed(r, speed))
        .sort((a, b) => a[speed] - b[speed]);
      if (!mine.length) continue;
      const points = mine.map((r, j) => {
        const p = {x: r[speed], y: r.ratio, lo: r[speed + "_min"], hi: r[speed + "_max"], row: r,
                   tag: mark(r) || j === 0 || j === mine.length - 1 ? String(r.level) : ""};
        for (const v of [p.x, p.lo, p.hi]) if (Number.isFinite(v) && v > 0) {
          lo = Math.min(lo, v); hi = Math.max(hi, v);
        }
        return p;
      });
      datasets.push(Object.assign({label: c.label, series: true, data: points, showLine: true,
                                   hidden: hidden.has(c.label)}, seriesStyle(c)));
    }
    const marked = rows.filter(r => shownSpeed(r, speed) && mark(r))
      .sort((a, b) => a[speed] - b[speed]);
    const ringPoint = r => ({x: r[speed], y: r.ratio});
    if (marked.length) {
      datasets.push({label: FRONTIER, data: marked.map(ringPoint), showLine: true,
                     borderColor: "#000", borderWidth: 0.8, borderDash: [2, 3],
                     pointStyle: RINGS[""],
                     pointRadius: marked.map(r => mark(r).endsWith("~") ? 0 : 10),
                     pointHitRadius: 0, pointHoverRadius: 0, hidden: hidden.has(FRONTIER)});
      const noisy = marked.filter(r => mark(r).endsWith("~"));
      if (noisy.length) {
        datasets.push({label: WITHIN_NOISE, data: noisy.map(ringPoint), showLine: false,
                       pointStyle: RINGS["~"], pointRadius: 10, pointHitRadius: 0,
                       pointHoverRadius: 0, hidden: hidden.has(WITHIN_NOISE)});
      }
    }
    const options = baseOptions(`${group.title}: ratio against ${what} speed`,
                                `${what} speed, MB/s (log scale)`, "ratio (input / compressed)",
                                linkedLegend);
    options.scales.x.type = "logarithmic";
    options.scales.x.ticks = logTicks;
    if (hi > 0) { options.scales.x.min = lo / 1.3; options.scales.x.max = hi * 1.3; }
    linked.push(makeChart(parent, "speed-" + letter, group,
                          {type: "scatter", data: {datasets}, options}));
  }

  function latencyPanel(parent, group, rows) {
    const mine = rows.filter(r => r.decode_p50_ns != null)
      .sort((a, b) => a.decode_p50_ns - b.decode_p50_ns);
    if (!mine.length) return;
    const labels = mine.map(nameLevel);
    const datasets = data.codecs.map(c => {
      const points = [];
      mine.forEach((r, y) => {
        if (r.label !== c.label) return;
        const p50 = r.decode_p50_ns / 1000, p99 = (r.decode_p99_ns ?? r.decode_p50_ns) / 1000;
        points.push({x: p50, y, lo: p50, hi: Math.max(p50, p99), row: r});
      });
      return Object.assign({label: c.label, series: true, data: points, showLine: false,
                            hidden: hidden.has(c.label)}, seriesStyle(c));
    }).filter(ds => ds.data.length);
    const options = baseOptions(group.title, "\u00b5s per block (log scale)", "", linkedLegend);
    options.scales.x.type = "logarithmic";
    options.scales.x.ticks = logTicks;
    const ends = datasets.flatMap(ds => ds.data.flatMap(p => [p.lo, p.hi])).filter(v => v > 0);
    if (ends.length) {
      options.scales.x.min = Math.min(...ends) / 1.3;
      options.scales.x.max = Math.max(...ends) * 1.3;
    }
    options.scales.y = {min: -0.7, max: mine.length - 0.3, reverse: true,
                        afterBuildTicks: axis => {
                          axis.ticks = labels.map((_, v) => ({value: v}));
                        },
                        ticks: {autoSkip: false, font: {size: 10}, callback: v => labels[v] ?? ""},
                        grid: {display: false}};
    linked.push(makeChart(parent, "latency", group, {type: "scatter", data: {datasets}, options},
                          16 * mine.length + 130));
  }

  function blockPanel(parent, title, rows) {
    if (!rows.length) return;
    const blocks = distinct(rows, r => r.block_kib).sort((a, b) => a - b);
    const lines = new Map();
    for (const r of rows) {
      const k = r.label + "\u0000" + r.level;
      if (!lines.has(k)) lines.set(k, []);
      lines.get(k).push(r);
    }
    const datasets = [];
    for (const c of data.codecs) {
      const mine = [...lines.values()].filter(l => l[0].label === c.label);
      const levels = distinct(mine, l => l[0].level).sort((a, b) => a - b);
      for (const line of mine.sort((a, b) => a[0].level - b[0].level)) {
        line.sort((a, b) => a.block_kib - b.block_kib);
        const style = seriesStyle(c);
        const shade = 0.45 + 0.55 * (levels.indexOf(line[0].level) + 1) / levels.length;
        style.borderColor = faded(c.colour, shade);
        datasets.push(Object.assign(style, {
          label: nameLevel(line[0]), showLine: true,
          data: line.map(r => ({x: Math.log2(r.block_kib), y: r.ratio, row: r}))}));
      }
    }
    const options = baseOptions(title + ": ratio against block size", "block size, KiB (log scale)",
                                "ratio (input / compressed)");
    options.scales.x.afterBuildTicks = axis => {
      axis.ticks = blocks.map(b => ({value: Math.log2(b)}));
    };
    options.scales.x.ticks = {callback: v => String(+Math.pow(2, v).toPrecision(6))};
    options.scales.x.min = Math.log2(blocks[0]) - 0.3;
    options.scales.x.max = Math.log2(blocks[blocks.length - 1]) + 0.3;
    makeChart(parent, "blocks", {title}, {type: "scatter", data: {datasets}, options}, 520);
  }

  function drawCharts(source) {
    for (const chart of charts.splice(0)) chart.destroy();
    linked.splice(0);
    const speed = document.getElementById("speed-charts");
    const latency = document.getElementById("latency-charts");
    const blocks = document.getElementById("block-charts");
    for (const node of [speed, latency, blocks]) node.replaceChildren();
    const rows = source === SUMMARY ? summary : runs.filter(r => r.file === source);
    const hasLatency = rows.some(r => r.decode_p50_ns != null);
    document.getElementById("speed").hidden = !rows.length;
    data.groups.forEach(group => {
      const mine = rows.filter(r => r.group === group);
      if (!mine.length) return;
      const pair = speed.appendChild(el("div", {class: "panels"}));
      speedPanel(pair, group, mine, "compress_mbps", "compression");
      speedPanel(pair, group, mine, "decompress_mbps", "decompression");
    });
    const lat = latency.appendChild(el("div", {class: "panels"}));
    data.groups.forEach(group => latencyPanel(lat, group, rows.filter(r => r.group === group)));
    document.getElementById("latency").hidden = !hasLatency;
    const fixedRows = rows.filter(r => r.group.block_kib != null && Number.isFinite(r.ratio));
    const panels = blocks.appendChild(el("div", {class: "panels"}));
    blockPanel(panels, "blocktally's codecs", fixedRows.filter(r => !r.peer));
    blockPanel(panels, "peers", fixedRows.filter(r => r.peer));
    document.getElementById("blocks").hidden = !fixedRows.length;
  }

  function chartsSection() {
    if (typeof Chart === "undefined" || !data.page.charts) {
      const missing = document.getElementById("charts-missing");
      const needs = data.page.needs;
      missing.textContent = needs.charAt(0).toUpperCase() + needs.slice(1) + ".";
      missing.hidden = false;
      for (const id of ["speed", "latency", "blocks"]) document.getElementById(id).hidden = true;
      return false;
    }
    RINGS[""] = ring(false);
    RINGS["~"] = ring(true);
    Chart.defaults.font.size = 11;
    const select = document.getElementById("chart-source");
    if (summary) select.append(new Option(data.summary_name + ": the summary", SUMMARY));
    for (const f of data.files) select.append(new Option(f, f));
    document.getElementById("chart-controls").hidden = select.options.length < 2;
    select.addEventListener("change", () => drawCharts(select.value));
    drawCharts(select.options.length ? select.options[0].value : null);
    return true;
  }

  facts();
  answers();
  buildTable();
  const drawn = chartsSection();
  document.documentElement.dataset.drawn = drawn ? "charts" : "table";
  performance.mark("report-drawn");
})();
