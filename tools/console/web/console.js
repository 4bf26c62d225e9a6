// The Corvantis web console: talks to the HTTP API of `corvantis serve` (see the README) and
// follows its live event stream. Plain script, no build step, nothing loaded from elsewhere.
"use strict";

const $ = (id) => document.getElementById(id);
const SLOTS = 512;

const state = {
  token: "",
  universes: [],        // GET /api/universes
  universe: -1,         // index into universes
  format: "percent",
  slots: new Array(SLOTS).fill(0),
  selector: "",
  devices: [],          // the selection, as GET /api/devices lists it
  layers: {},
  layerOrder: [],
  status: null,
  events: null,
  busyUntil: {},        // control key -> time until which live updates leave it alone
  colourParam: "color",
  gamut: [],
  point: null,
};

// ---- talking to the server ------------------------------------------------------------------

function withToken(path) {
  if (!state.token) return path;
  return path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(state.token);
}

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (state.token) options.headers["Authorization"] = "Bearer " + state.token;
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  let answer = {};
  try { answer = await response.json(); } catch (e) { answer = { error: response.statusText }; }
  if (!response.ok) {
    const message = answer.error || ("HTTP " + response.status);
    if (response.status === 401 || (response.status === 403 && /token/.test(message))) askForToken();
    throw new Error(message);
  }
  return answer;
}

function post(path, body) {
  return api("POST", path, body).catch((error) => toast(error.message));
}

function toast(message) {
  const box = $("toast");
  box.textContent = message;
  box.classList.remove("hidden");
  clearTimeout(toast.timer);
  toast.timer = setTimeout(() => box.classList.add("hidden"), 5000);
}

function askForToken() {
  const token = window.prompt("This console needs the token it printed when it started:");
  if (token) {
    state.token = token.trim();
    sessionStorage.setItem("corvantis-token", state.token);
    start();
  }
}

// Sends the latest value at most every `interval` ms while a control moves, and always the last.
function throttled(send, interval = 50) {
  let waiting = null, timer = null, last = 0;
  return (value) => {
    waiting = value;
    const fire = () => {
      timer = null;
      last = Date.now();
      const v = waiting;
      waiting = null;
      send(v);
    };
    if (timer) return;
    const wait = Math.max(0, interval - (Date.now() - last));
    timer = setTimeout(fire, wait);
  };
}

function busy(key, ms = 600) { state.busyUntil[key] = Date.now() + ms; }
function isBusy(key) { return (state.busyUntil[key] || 0) > Date.now(); }

// ---- live updates -------------------------------------------------------------------------------

function connect() {
  if (state.events) state.events.close();
  const params = new URLSearchParams();
  const universe = state.universes[state.universe];
  if (universe) {
    params.set("universe", universe.universe);
    params.set("patch", universe.patch);
  }
  if (state.selector && state.devices.length) params.set("select", state.selector);
  const source = new EventSource(withToken("/api/events?" + params.toString()));
  state.events = source;
  source.addEventListener("frame", (event) => applyFrame(JSON.parse(event.data)));
  source.onopen = () => setConnection(true);
  source.onerror = () => setConnection(false);
}

function setConnection(online) {
  const badge = $("connection");
  badge.textContent = online ? "live" : "reconnecting";
  badge.className = online ? "online" : "offline";
}

function applyFrame(frame) {
  if (frame.universe) {
    if (frame.universe.slots) setSlots(frame.universe.slots, !frame.full);
    if (frame.universe.changes) {
      const next = state.slots.slice();
      for (const run of frame.universe.changes)
        for (let i = 1; i < run.length; ++i) next[run[0] + i - 1] = run[i];
      setSlots(next, true);
    }
  }
  if (frame.status) showStatus(frame.status);
  if (frame.layers) for (const name of Object.keys(frame.layers)) showLayer(frame.layers[name]);
  if (frame.devices) {
    const first = state.devices[0];
    if (first && frame.devices[first.id]) showValues(frame.devices[first.id]);
  }
  if (frame.log && frame.log.length) appendLog(frame.log, frame.full);
}

// ---- universes ---------------------------------------------------------------------------------

function formatSlot(value) {
  if (state.format === "decimal") return String(value);
  if (state.format === "hex") return value.toString(16).toUpperCase().padStart(2, "0");
  return value === 255 ? "FL" : String(Math.floor((value * 100) / 255));
}

function buildGrid() {
  const grid = $("grid");
  grid.textContent = "";
  for (let slot = 0; slot < SLOTS; ++slot) {
    const cell = document.createElement("div");
    cell.className = "slot";
    cell.dataset.slot = String(slot + 1);
    const number = document.createElement("span");
    number.className = "slot-number";
    number.textContent = String(slot + 1);
    const value = document.createElement("span");
    value.className = "slot-value";
    value.textContent = formatSlot(0);
    cell.append(number, value);
    cell.addEventListener("mouseenter", () => hoverSlot(slot, true));
    cell.addEventListener("mouseleave", () => hoverSlot(slot, false));
    grid.appendChild(cell);
  }
}

// The device and parameter of every slot of the shown universe.
let slotOwners = [];
const deviceColours = ["#4fb3ff", "#ff9f4f", "#5ad17a", "#d16bff", "#ffd24f", "#ff6b8a", "#4fffe0", "#b0ff4f"];

function outlineUniverse() {
  const universe = state.universes[state.universe];
  slotOwners = new Array(SLOTS).fill(null);
  const cells = $("grid").children;
  for (const cell of cells) {
    cell.classList.remove("patched", "device-start", "device-end");
    cell.title = "slot " + cell.dataset.slot + ": no device";
    cell.style.removeProperty("--device-colour");
  }
  if (!universe) return;
  universe.devices.forEach((device, index) => {
    const colour = deviceColours[index % deviceColours.length];
    for (const parameter of device.parameters) {
      for (let i = 0; i < parameter.slots; ++i) {
        const slot = parameter.address - 1 + i;
        if (slot >= SLOTS) continue;
        slotOwners[slot] = { device, parameter, offset: i };
        const cell = cells[slot];
        cell.classList.add("patched");
        cell.style.setProperty("--device-colour", colour);
        cell.title = device.id + " (" + device.type + ") " + parameter.name +
          (parameter.slots > 1 ? " " + (i + 1) + "/" + parameter.slots : "") + ", slot " + (slot + 1);
      }
    }
    const first = device.address - 1, last = device.address - 2 + device.slots;
    if (cells[first]) cells[first].classList.add("device-start");
    if (cells[last]) cells[last].classList.add("device-end");
  });
  $("universe-info").textContent = universe.slotsWritten + " slots written by " + universe.devices.length +
    " devices" + (universe.interfaces.length ? ", sent by " + universe.interfaces.join(", ") : ", no interface");
}

function hoverSlot(slot, on) {
  const owner = slotOwners[slot];
  const cells = $("grid").children;
  if (owner) {
    const d = owner.device;
    for (let s = d.address - 1; s < d.address - 1 + d.slots && s < SLOTS; ++s)
      cells[s].classList.toggle("hovered", on && !!slotOwners[s] && slotOwners[s].device === d);
  }
  $("slot-info").textContent = on
    ? (owner ? "slot " + (slot + 1) + ": " + owner.device.id + " (" + owner.device.type + "), " + owner.parameter.name +
        " [" + owner.parameter.conversion + "], value " + state.slots[slot]
      : "slot " + (slot + 1) + ": no device, value " + state.slots[slot])
    : "Hover over a slot to see the device and parameter it carries.";
}

function setSlots(values, highlight) {
  const cells = $("grid").children;
  for (let slot = 0; slot < SLOTS; ++slot) {
    const value = values[slot] | 0;
    if (value === state.slots[slot] && !(!highlight && cells[slot].dataset.value === undefined)) continue;
    const changed = value !== state.slots[slot];
    state.slots[slot] = value;
    const cell = cells[slot];
    cell.dataset.value = String(value);
    cell.lastChild.textContent = formatSlot(value);
    if (highlight && changed) {
      cell.classList.remove("changed");
      void cell.offsetWidth;  // restarts the animation
      cell.classList.add("changed");
    }
  }
}

function redrawSlots() {
  const cells = $("grid").children;
  for (let slot = 0; slot < SLOTS; ++slot) cells[slot].lastChild.textContent = formatSlot(state.slots[slot]);
}

async function loadUniverses() {
  const answer = await api("GET", "/api/universes");
  state.universes = answer.universes;
  const picker = $("universe-picker");
  picker.textContent = "";
  state.universes.forEach((u, index) => {
    const option = document.createElement("option");
    option.value = String(index);
    option.textContent = u.patch + "/" + u.universe + (u.interfaces.length ? " → " + u.interfaces.join(", ") : "");
    picker.appendChild(option);
  });
  state.universe = state.universes.length ? 0 : -1;
  outlineUniverse();
}

// ---- devices -------------------------------------------------------------------------------------

async function selectDevices(selector) {
  state.selector = selector;
  let answer;
  try {
    answer = await api("GET", "/api/devices?select=" + encodeURIComponent(selector));
  } catch (error) {
    $("select-message").textContent = error.message;
    $("select-message").classList.add("bad");
    return;
  }
  state.devices = answer.devices;
  $("select-message").classList.remove("bad");
  $("select-message").textContent = answer.count === 0 ? "the selector selects no device"
    : answer.count + (answer.count === 1 ? " device" : " devices") + (answer.truncated ? " (list cut)" : "");
  const body = $("device-list").tBodies[0];
  body.textContent = "";
  for (const d of state.devices) {
    const row = body.insertRow();
    const where = d.patch.map((p) => p.patch + "/" + p.universe + " @" + p.address).join(", ") || "not patched";
    const meta = Object.entries(d.metadata).map(([k, v]) => k + "=" + v).join(", ");
    for (const text of [d.id, d.type, d.channel, where, meta]) row.insertCell().textContent = String(text);
  }
  buildControls();
  connect();
}

function setParameter(parameter, value) {
  return post("/api/set", Object.assign({ select: state.selector, parameter }, value));
}

const sendIntensity = throttled((v) => setParameter("intensity", { value: v }));

function controlRow(label, input, output) {
  const row = document.createElement("div");
  row.className = "control-row";
  const name = document.createElement("label");
  name.textContent = label;
  row.append(name, input, output || document.createElement("span"));
  return row;
}

function buildControls() {
  const first = state.devices[0];
  $("controls").classList.toggle("hidden", !first);
  for (const id of ["orientations", "enumerations", "floats"]) $(id).textContent = "";
  if (!first) return;
  const params = first.parameters;
  $("intensity").parentElement.classList.toggle("hidden", !params.intensity);
  const colourName = Object.keys(params).find((name) => params[name].type === "color");
  state.colourParam = colourName || "color";
  $("colour").classList.toggle("hidden", !colourName);
  const colour = colourName ? params[colourName] : null;
  state.gamut = colour && colour.gamut ? colour.gamut : [];
  $("chromaticity-box").classList.toggle("hidden", !(colour && colour.gamut && colour.gamut.length >= 3));
  if (colour && colour.gamut) drawGamut(colour);
  for (const [name, p] of Object.entries(params)) {
    if (p.type === "orientation") {
      const input = document.createElement("input");
      Object.assign(input, { type: "range", min: p.min, max: p.max, step: 0.1, value: p.value });
      input.dataset.param = name;
      const output = document.createElement("output");
      const send = throttled((v) => setParameter(name, { value: v }));
      input.addEventListener("input", () => { busy(name); output.textContent = (+input.value).toFixed(1) + "°"; send(+input.value); });
      $("orientations").appendChild(controlRow(name, input, output));
    } else if (p.type === "enum") {
      const select = document.createElement("select");
      select.dataset.param = name;
      for (const option of p.options || []) select.add(new Option(option, option));
      select.addEventListener("change", () => { busy(name, 1000); setParameter(name, { value: select.value }); });
      $("enumerations").appendChild(controlRow(name, select));
    } else if (p.type === "float" && name !== "intensity") {
      const input = document.createElement("input");
      Object.assign(input, { type: "range", min: p.min, max: p.max, step: (p.max - p.min) / 1000 || 0.001, value: p.value });
      input.dataset.param = name;
      const output = document.createElement("output");
      const send = throttled((v) => setParameter(name, { value: v }));
      input.addEventListener("input", () => { busy(name); output.textContent = (+input.value).toFixed(3); send(+input.value); });
      $("floats").appendChild(controlRow(name, input, output));
    }
  }
  showValues(params);
  refreshCaptured();
}

// Puts the values of the first selected device into the controls the user is not moving.
function showValues(params) {
  if (params.intensity && !isBusy("intensity")) {
    $("intensity").value = params.intensity.value;
    $("intensity-value").textContent = Math.round(params.intensity.value * 100) + " %";
  }
  const colour = params[state.colourParam];
  if (colour && colour.type === "color") {
    if (!isBusy("colour")) {
      document.querySelectorAll("[data-rgb]").forEach((input) => { input.value = colour.rgb[+input.dataset.rgb]; });
      document.querySelectorAll("[data-hsv]").forEach((input) => { input.value = colour.hsv[+input.dataset.hsv]; });
    }
    $("colour-swatch").style.background = cssColour(colour.rgb);
    if (colour.xy && !isBusy("xy")) placePoint(colour.xy[0], colour.xy[1]);
  }
  for (const element of document.querySelectorAll("#orientations [data-param], #enumerations [data-param], #floats [data-param]")) {
    const name = element.dataset.param;
    const p = params[name];
    if (!p || isBusy(name)) continue;
    element.value = p.value;
    const output = element.parentElement.querySelector("output");
    if (output) output.textContent = p.type === "orientation" ? (+p.value).toFixed(1) + "°" : (+p.value).toFixed(3);
  }
}

function cssColour(rgb) {
  return "rgb(" + rgb.map((c) => Math.round(Math.max(0, Math.min(1, c)) * 255)).join(",") + ")";
}

const sendRgb = throttled((rgb) => setParameter(state.colourParam, { rgb }));
const sendHsv = throttled((hsv) => setParameter(state.colourParam, { hsv }));
const sendXy = throttled((xy) => setParameter(state.colourParam, { xy }));

function rgbToHsv([r, g, b]) {
  const max = Math.max(r, g, b), min = Math.min(r, g, b), d = max - min;
  let h = 0;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  return [h < 0 ? h + 360 : h, max > 0 ? d / max : 0, max];
}

function hsvToRgb([h, s, v]) {
  const c = v * s, x = c * (1 - Math.abs(((h / 60) % 2) - 1)), m = v - c;
  const [r, g, b] = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  return [r + m, g + m, b + m];
}

// ---- the chromaticity diagram --------------------------------------------------------------------

const SVG = "http://www.w3.org/2000/svg";

function svgPoints(points) { return points.map(([x, y]) => x + "," + -y).join(" "); }

function drawDiagram() {
  const grid = $("cie-grid");
  for (let v = 0; v <= 0.8001; v += 0.1) {
    const vertical = document.createElementNS(SVG, "line");
    Object.entries({ x1: v, x2: v, y1: 0, y2: -0.9 }).forEach(([k, val]) => vertical.setAttribute(k, val));
    const horizontal = document.createElementNS(SVG, "line");
    Object.entries({ x1: 0, x2: 0.8, y1: -v, y2: -v }).forEach(([k, val]) => horizontal.setAttribute(k, val));
    grid.append(vertical, horizontal);
    const label = document.createElementNS(SVG, "text");
    label.setAttribute("x", v - 0.01);
    label.setAttribute("y", 0.035);
    label.textContent = v.toFixed(1);
    grid.appendChild(label);
  }
  $("cie-locus").setAttribute("points", svgPoints(CIE1931_LOCUS.map(([, x, y]) => [x, y])));
  const white = $("cie-white");  // D65
  white.setAttribute("cx", 0.3127);
  white.setAttribute("cy", -0.329);
}

function drawGamut(colour) {
  $("cie-gamut").setAttribute("points", svgPoints(colour.gamut));
  const group = $("cie-emitters");
  group.textContent = "";
  for (const [name, [x, y]] of Object.entries(colour.emitters || {})) {
    const dot = document.createElementNS(SVG, "circle");
    dot.setAttribute("cx", x);
    dot.setAttribute("cy", -y);
    dot.setAttribute("r", 0.009);
    dot.setAttribute("fill", "#888");
    const title = document.createElementNS(SVG, "title");
    title.textContent = name + " (" + x.toFixed(4) + ", " + y.toFixed(4) + ")";
    dot.appendChild(title);
    group.appendChild(dot);
  }
}

function placePoint(x, y) {
  state.point = [x, y];
  const point = $("cie-point");
  point.setAttribute("cx", x);
  point.setAttribute("cy", -y);
  point.dataset.x = x.toFixed(4);
  point.dataset.y = y.toFixed(4);
  $("xy-value").textContent = "drag the point: x " + x.toFixed(4) + ", y " + y.toFixed(4);
}

// The point itself when it lies in the gamut, else the nearest point of its edge, moved a hair
// toward the middle so that rounding keeps it inside.
function clampToGamut([x, y]) {
  const hull = state.gamut;
  const inside = hull.every((a, i) => {
    const b = hull[(i + 1) % hull.length];
    return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) >= 0;
  });
  if (inside) return [x, y];
  let best = null, bestDistance = Infinity;
  hull.forEach((a, i) => {
    const b = hull[(i + 1) % hull.length];
    const dx = b[0] - a[0], dy = b[1] - a[1];
    const t = Math.max(0, Math.min(1, ((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy)));
    const px = a[0] + t * dx, py = a[1] + t * dy;
    const distance = Math.hypot(x - px, y - py);
    if (distance < bestDistance) { bestDistance = distance; best = [px, py]; }
  });
  const cx = hull.reduce((s, p) => s + p[0], 0) / hull.length, cy = hull.reduce((s, p) => s + p[1], 0) / hull.length;
  return [best[0] + (cx - best[0]) * 0.002, best[1] + (cy - best[1]) * 0.002];
}

function setUpDragging() {
  const svg = $("chromaticity");
  let dragging = false;
  const toXy = (event) => {
    const p = svg.createSVGPoint();
    p.x = event.clientX;
    p.y = event.clientY;
    const local = p.matrixTransform(svg.getScreenCTM().inverse());
    return [local.x, -local.y];
  };
  const move = (event) => {
    if (!dragging || state.gamut.length < 3) return;
    busy("xy", 1000);
    const [x, y] = clampToGamut(toXy(event));
    placePoint(x, y);
    sendXy([+x.toFixed(4), +y.toFixed(4)]);
  };
  svg.addEventListener("pointerdown", (event) => {
    dragging = true;
    svg.setPointerCapture(event.pointerId);
    move(event);
  });
  svg.addEventListener("pointermove", move);
  svg.addEventListener("pointerup", (event) => { move(event); dragging = false; });
  svg.addEventListener("pointercancel", () => { dragging = false; });
}

// ---- show ---------------------------------------------------------------------------------------

function layerElement(name) {
  let element = document.querySelector('.layer[data-layer="' + CSS.escape(name) + '"]');
  if (element) return element;
  element = document.createElement("div");
  element.className = "layer";
  element.dataset.layer = name;
  element.innerHTML =
    '<div class="layer-head"><span class="layer-name"></span><span class="layer-mode hint"></span>' +
    '<span class="layer-state"></span><span class="layer-cue"></span><span class="layer-next hint"></span></div>' +
    '<div class="progress"><div></div></div><div class="cues"></div>' +
    '<div class="toolbar"><button type="button" data-command="back">back</button>' +
    '<button type="button" data-command="go">go</button><button type="button" data-command="stop">stop</button>' +
    '<button type="button" data-command="release">release</button>' +
    '<label>opacity <input type="range" class="opacity" min="0" max="1" step="0.01"></label>' +
    '<output class="opacity-value"></output></div>';
  element.querySelector(".layer-name").textContent = name;
  for (const button of element.querySelectorAll("button[data-command]"))
    button.addEventListener("click", () => post("/api/show/" + button.dataset.command, { layer: name }));
  const opacity = element.querySelector(".opacity");
  const send = throttled((v) => post("/api/show/opacity", { layer: name, value: v }));
  opacity.addEventListener("input", () => {
    busy("opacity:" + name);
    element.querySelector(".opacity-value").textContent = Math.round(opacity.value * 100) + " %";
    send(+opacity.value);
  });
  $("layers").appendChild(element);
  return element;
}

function showLayer(layer) {
  state.layers[layer.name] = layer;
  const element = layerElement(layer.name);
  element.querySelector(".layer-mode").textContent = layer.mode + ", priority " + layer.priority;
  const stateBadge = element.querySelector(".layer-state");
  const label = layer.released ? "released" : layer.state;
  stateBadge.textContent = label + (layer.state === "running" ? " " + layer.elapsed.toFixed(1) + " s" : "");
  stateBadge.className = "layer-state " + label;
  element.dataset.state = label;
  const current = layer.cues.find((c) => c.number === layer.currentCue);
  element.querySelector(".layer-cue").textContent = current ? "cue " + current.label + " (" + current.timeline + ")" : "no cue";
  element.dataset.cue = current ? current.label : "";
  const next = layer.cues.find((c) => c.number === layer.nextCue);
  element.querySelector(".layer-next").textContent = next ? "next: " + next.label + " (" + next.timeline + ")" : "last cue";
  element.querySelector(".progress div").style.width = (layer.progress === null ? (layer.state === "done" ? 100 : 0) : layer.progress * 100) + "%";
  const cues = element.querySelector(".cues");
  if (cues.childElementCount !== layer.cues.length) {
    cues.textContent = "";
    for (const cue of layer.cues) {
      const chip = document.createElement("span");
      chip.className = "cue";
      chip.dataset.number = cue.label;
      chip.textContent = cue.label + " " + cue.timeline;
      chip.title = "go to cue " + cue.label;
      chip.addEventListener("click", () => post("/api/show/goto", { layer: layer.name, cue: cue.number }));
      cues.appendChild(chip);
    }
  }
  for (const chip of cues.children) {
    chip.classList.toggle("current", !!current && chip.dataset.number === current.label);
    chip.classList.toggle("next", !!next && chip.dataset.number === next.label);
  }
  if (!isBusy("opacity:" + layer.name)) {
    element.querySelector(".opacity").value = layer.opacity;
    element.querySelector(".opacity-value").textContent = Math.round(layer.opacity * 100) + " %";
  }
}

// ---- status -------------------------------------------------------------------------------------

function showStatus(status) {
  state.status = status;
  $("rate").textContent = status.passRate.toFixed(1) + " of " + status.refreshRate + " passes/s" + (status.slow ? " (slow)" : "");
  $("files").textContent = status.rig + (status.show ? " · " + status.show : "");
  const hasShow = status.grandmaster !== null;
  $("show").classList.toggle("hidden", !hasShow);
  $("grandmaster-box").classList.toggle("hidden", !hasShow);
  $("programmer-box").classList.toggle("hidden", !hasShow);
  $("save-show").classList.toggle("hidden", !hasShow);
  if (hasShow && !isBusy("grandmaster")) {
    $("grandmaster").value = status.grandmaster;
    $("grandmaster-value").textContent = Math.round(status.grandmaster * 100) + " %";
  }
  const summary = $("status-summary");
  summary.textContent = "";
  for (const text of ["pass rate " + status.passRate.toFixed(1) + " / " + status.refreshRate + " per second",
                      "passes " + status.passes, "slow passes " + status.slowPasses,
                      status.running ? "running" : "stopped", "version " + status.version]) {
    const item = document.createElement("span");
    item.textContent = text;
    summary.appendChild(item);
  }
  const body = $("interfaces").tBodies[0];
  body.textContent = "";
  for (const i of status.interfaces) {
    const row = body.insertRow();
    const cells = [i.patch + "/" + i.id, i.type, i.universes.join(", "), i.reported ? i.sent : "–",
                   i.reported ? i.failed : "–", i.lastError || (i.failed ? "" : "ok")];
    cells.forEach((text) => { row.insertCell().textContent = String(text); });
    if (i.lastError) row.cells[5].className = "bad";
  }
}

function appendLog(lines, replace) {
  const log = $("log");
  const kept = replace ? [] : log.textContent.split("\n").filter((l) => l);
  log.textContent = kept.concat(lines).slice(-50).join("\n");
  log.scrollTop = log.scrollHeight;
}

async function refreshCaptured(answer) {
  if (!answer) return;
  $("captured").textContent = answer.captured.length ? "captured: " + answer.captured.join(", ") : "nothing captured";
}

// ---- wiring -------------------------------------------------------------------------------------

function wire() {
  buildGrid();
  drawDiagram();
  setUpDragging();
  $("universe-picker").addEventListener("change", (event) => {
    state.universe = +event.target.value;
    state.slots.fill(0);
    setSlots(new Array(SLOTS).fill(0), false);
    outlineUniverse();
    connect();
  });
  for (const button of document.querySelectorAll("[data-format]")) {
    button.addEventListener("click", () => {
      state.format = button.dataset.format;
      document.querySelectorAll("[data-format]").forEach((b) => b.classList.toggle("chosen", b === button));
      redrawSlots();
    });
  }
  $("select-form").addEventListener("submit", (event) => {
    event.preventDefault();
    selectDevices($("selector").value.trim());
  });
  $("intensity").addEventListener("input", () => {
    busy("intensity");
    const value = +$("intensity").value;
    $("intensity-value").textContent = Math.round(value * 100) + " %";
    sendIntensity(value);
  });
  document.querySelectorAll("[data-rgb]").forEach((input) => input.addEventListener("input", () => {
    busy("colour");
    const rgb = [0, 1, 2].map((i) => +document.querySelector('[data-rgb="' + i + '"]').value);
    const hsv = rgbToHsv(rgb);
    document.querySelectorAll("[data-hsv]").forEach((h) => { h.value = hsv[+h.dataset.hsv]; });
    $("colour-swatch").style.background = cssColour(rgb);
    sendRgb(rgb);
  }));
  document.querySelectorAll("[data-hsv]").forEach((input) => input.addEventListener("input", () => {
    busy("colour");
    const hsv = [0, 1, 2].map((i) => +document.querySelector('[data-hsv="' + i + '"]').value);
    const rgb = hsvToRgb(hsv);
    document.querySelectorAll("[data-rgb]").forEach((r) => { r.value = rgb[+r.dataset.rgb]; });
    $("colour-swatch").style.background = cssColour(rgb);
    sendHsv(hsv);
  }));
  const sendGrandmaster = throttled((v) => post("/api/grandmaster", { value: v }));
  $("grandmaster").addEventListener("input", () => {
    busy("grandmaster");
    $("grandmaster-value").textContent = Math.round($("grandmaster").value * 100) + " %";
    sendGrandmaster(+$("grandmaster").value);
  });
  $("capture").addEventListener("click", async () => refreshCaptured(await post("/api/programmer/capture", { select: state.selector })));
  $("clear").addEventListener("click", async () => refreshCaptured(await post("/api/programmer/clear", { select: state.selector })));
  $("clear-all").addEventListener("click", async () => refreshCaptured(await post("/api/programmer/clear", {})));
  const save = async (file) => {
    const answer = await post("/api/save", { file });
    if (answer) $("save-message").textContent = "saved " + answer.saved;
  };
  $("save-rig").addEventListener("click", () => save("rig"));
  $("save-show").addEventListener("click", () => save("show"));
}

async function start() {
  try {
    const status = await api("GET", "/api/status");
    showStatus(status);
    for (const layer of status.layers) showLayer(layer);
    appendLog(status.log, true);
    await loadUniverses();
    connect();
  } catch (error) {
    toast(error.message);
  }
}

const query = new URLSearchParams(location.search);
state.token = query.get("token") || sessionStorage.getItem("corvantis-token") || "";
if (query.get("token")) {
  sessionStorage.setItem("corvantis-token", state.token);
  history.replaceState(null, "", location.pathname);  // keeps the token out of the address bar
}
wire();
start();
