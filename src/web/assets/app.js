// The site page: the silos, the line, the alarms, and per silo its last 7 days and forecast,
// kept up to date from the event stream without reloading.
"use strict";
(function () {
  const SVG = "http://www.w3.org/2000/svg";
  let site = null;

  function el(tag, attrs, text) {
    const e = document.createElement(tag);
    for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function svg(tag, attrs) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
    return e;
  }
  function clock(iso) {
    if (!iso) return "-";
    const d = new Date(iso);
    const today = new Date();
    const t = d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    return d.toDateString() === today.toDateString() ? t : d.toLocaleDateString() + " " + t;
  }
  function kg(value) {
    return value === null || value === undefined ? "-" : Number(value).toLocaleString() + " kg";
  }
  async function getJson(url) {
    const r = await fetch(url, { credentials: "same-origin", cache: "no-store" });
    if (r.status === 401) { window.location.assign("/login"); throw new Error("logged out"); }
    if (!r.ok) throw new Error(url + ": " + r.status);
    return r.json();
  }

  function percentOf(s) {
    if (s.weight === null || !s.capacity) return s.percent;
    return Math.max(0, Math.min(100, (100 * s.weight) / s.capacity));
  }

  function gauge(s) {
    const g = svg("svg", { viewBox: "0 0 60 120", role: "img", class: "gauge",
                           "aria-label": "level " + (s.percent === null ? "unknown" : Math.round(s.percent) + " percent") });
    g.appendChild(svg("path", { class: "gauge-shell", d: "M5 5 H55 V90 L30 115 L5 90 Z" }));
    const p = s.percent === null || s.percent === undefined ? 0 : Math.max(0, Math.min(100, s.percent));
    const h = (85 * p) / 100;
    g.appendChild(svg("rect", { class: "gauge-fill", x: 8, y: (88 - h).toFixed(1), width: 44, height: h.toFixed(1) }));
    if (s.lowLevel !== null && s.capacity) {
      const y = 88 - (85 * Math.max(0, Math.min(1, s.lowLevel / s.capacity)));
      g.appendChild(svg("line", { class: "gauge-low", x1: 5, x2: 55, y1: y.toFixed(1), y2: y.toFixed(1) }));
    }
    return g;
  }

  function siloItem(s) {
    const stale = s.state !== "current";
    const li = el("li", { class: "silo" + (stale ? " stale" : "") + (s.alarm === "ALARM" ? " alarm" : "") +
                                   (s.enabled ? "" : " disabled"),
                          id: "silo-" + s.silo, "data-silo": s.silo });
    const a = el("a", { href: "#detail-" + s.silo });
    const weight = s.weight === null ? "no reading" : kg(s.weight);
    const percent = s.percent === null ? "" : Math.round(s.percent) + " % full";
    const state = !s.enabled ? "not polled" : stale ? (s.time ? "stale since " + clock(s.time) : "no reading yet")
                                                    : "read " + clock(s.time);
    a.setAttribute("aria-label", "Silo " + s.silo + " " + s.name + ": " + weight + (percent ? ", " + percent : "") +
                   ", " + state + (s.alarm === "ALARM" ? ", low-level alarm" : ""));
    a.appendChild(gauge(s));
    const facts = el("div", { class: "facts" });
    facts.appendChild(el("span", { class: "name" }, s.name || "Silo " + s.silo));
    facts.appendChild(el("span", { class: "weight", "data-weight-text": s.weightText }, weight));
    facts.appendChild(el("span", { class: "percent" }, percent));
    facts.appendChild(el("span", { class: "state" }, stale && s.enabled ? "STALE: " + state : state));
    if (s.alarm === "ALARM") facts.appendChild(el("span", { class: "state" }, "LOW LEVEL"));
    a.appendChild(facts);
    li.appendChild(a);
    return li;
  }

  function render() {
    const line = document.getElementById("line");
    line.textContent = "Scale line: " + (site.line.text || site.line.state);
    line.className = "line" + (site.line.state === "connected" ? "" : " trouble");
    const list = document.getElementById("silos");
    list.replaceChildren(...site.silos.map(siloItem));
    const alarms = document.getElementById("alarms");
    if (site.alarms.length === 0) {
      alarms.replaceChildren(el("li", {}, "None"));
    } else {
      alarms.replaceChildren(...site.alarms.map((a) => el("li", { class: a.acknowledged ? "" : "open" },
        clock(a.time) + ": silo " + a.silo + " " + a.name + " at " + (a.weight === null ? a.weightText : kg(a.weight)) +
        " (low level " + kg(a.lowLevel) + ")" + (a.acknowledged ? ", acknowledged" : ""))));
    }
    document.getElementById("last").textContent = clock(site.lastReading);
    const log = site.log;
    document.getElementById("log").textContent = log.records + " records" +
      (log.last ? ", last " + log.last : "") + (log.readOnly ? ", read-only" : "") + (log.reason ? " (" + log.reason + ")" : "");
  }

  async function loadStatus() {
    site = await getJson("/api/v1/status");
    render();
  }

  function chart(points, silo) {
    const w = 320, h = 110, left = 4, bottom = 96;
    const c = svg("svg", { viewBox: "0 0 " + w + " " + h, role: "img",
                           "aria-label": "weight of the last 7 days, " + points.length + " points" });
    c.appendChild(svg("line", { class: "chart-axis", x1: left, x2: w, y1: bottom, y2: bottom }));
    if (points.length > 0) {
      const t0 = Date.parse(points[0][0]), t1 = Math.max(t0 + 1, Date.parse(points[points.length - 1][0]));
      let lo = Math.min(...points.map((p) => p[2])), hi = Math.max(...points.map((p) => p[3]));
      if (silo.capacity) { lo = Math.min(lo, 0); hi = Math.max(hi, silo.capacity); }
      if (hi <= lo) hi = lo + 1;
      const xy = points.map((p) => ((left + ((Date.parse(p[0]) - t0) * (w - left)) / (t1 - t0)).toFixed(1) + "," +
                                     (bottom - ((p[1] - lo) * (bottom - 6)) / (hi - lo)).toFixed(1)));
      c.appendChild(svg("polyline", { class: "chart-line", points: xy.join(" ") }));
      const top = svg("text", { class: "chart-label", x: left + 2, y: 10 });
      top.textContent = kg(hi);
      c.appendChild(top);
      const base = svg("text", { class: "chart-label", x: left + 2, y: h - 2 });
      base.textContent = kg(lo) + " - " + new Date(t0).toLocaleDateString() + " to " + new Date(t1).toLocaleDateString();
      c.appendChild(base);
    }
    return c;
  }

  function forecastText(f) {
    if (!f) return "No readings in the log yet.";
    const use = f.usePerDay7 !== null ? f.usePerDay7 : f.usePerDay30;
    let t = "Uses " + (use === null ? "-" : kg(Math.round(use))) + " a day.";
    t += f.daysToLow === null ? " Low level: -." : " Low level in " + f.daysToLow.toFixed(1) + " days (" + f.lowDate + ").";
    t += f.daysToEmpty === null ? " Empty: -." : " Empty in " + f.daysToEmpty.toFixed(1) + " days (" + f.emptyDate + ").";
    return t;
  }

  async function loadDetails() {
    const enabled = site.silos.filter((s) => s.enabled);
    if (enabled.length === 0) return;
    const [history, forecast] = await Promise.all([
      getJson("/api/v1/history?" + enabled.map((s) => "silo=" + s.silo).join("&")),
      getJson("/api/v1/forecast")]);
    const details = document.getElementById("details");
    details.replaceChildren(...enabled.map((s) => {
      const box = el("article", { class: "detail", id: "detail-" + s.silo, "aria-labelledby": "detail-h-" + s.silo });
      box.appendChild(el("h3", { id: "detail-h-" + s.silo }, "Silo " + s.silo + " " + s.name));
      const h = history.find((x) => x.silo === s.silo);
      box.appendChild(chart(h ? h.points : [], s));
      box.appendChild(el("p", {}, forecastText(forecast.find((x) => x.silo === s.silo))));
      return box;
    }));
  }

  function listen() {
    const events = new EventSource("/api/v1/events");
    events.addEventListener("reading", (e) => {
      const r = JSON.parse(e.data);
      const s = site && site.silos.find((x) => x.silo === r.silo);
      if (!s) return;
      s.weight = r.weight;
      s.weightText = r.weightText;
      s.time = r.time;
      s.state = "current";
      s.percent = percentOf(s);
      site.lastReading = r.time;
      document.getElementById("silo-" + r.silo).replaceWith(siloItem(s));
      document.getElementById("last").textContent = clock(r.time);
    });
    for (const name of ["line", "alarm", "silo"]) {
      events.addEventListener(name, () => { loadStatus().catch(() => {}); });
    }
    events.addEventListener("error", () => {
      // Closed for good (a 401 after the session ended): find out why.
      if (events.readyState === EventSource.CLOSED) {
        getJson("/api/v1/status").then(() => setTimeout(listen, 2000), () => {});
      }
    });
  }

  async function start() {
    try {
      await loadStatus();
      listen();
      await loadDetails();
    } catch (e) {
      document.getElementById("line").textContent = "Cannot reach Granolux: " + e.message;
    }
    setInterval(() => { loadStatus().catch(() => {}); }, 30000);
    setInterval(() => { loadDetails().catch(() => {}); }, 600000);
  }
  start();
})();
