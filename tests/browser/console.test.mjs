// The web console of `corvantis serve` in a real browser: Debian's chromium-headless-shell
// driven through the DevTools protocol by playwright-core (which downloads no browser of its own).
//
//   node console.test.mjs            (run.sh sets the variables below)
//
// CORVANTIS_TOOL      the corvantis binary
// CORVANTIS_SOURCE    the source tree (for the demo rig and show)
// CORVANTIS_SHOTS     where the screenshots go (console.png, monitor.png)
// CHROMIUM            the browser (default: chromium-headless-shell, then chromium, on PATH)
//
// The console is served on a free loopback port; the demo rig sends Art-Net and KiNet on
// loopback only.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, copyFileSync, mkdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const tool = process.env.CORVANTIS_TOOL;
const source = process.env.CORVANTIS_SOURCE;
const shots = process.env.CORVANTIS_SHOTS || path.join(tmpdir(), "corvantis-shots");
assert.ok(tool && source, "CORVANTIS_TOOL and CORVANTIS_SOURCE must be set");
mkdirSync(shots, { recursive: true });

function findBrowser() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium-headless-shell", "chromium"]) {
    try {
      return execFileSync("sh", ["-c", "command -v " + name], { encoding: "utf8" }).trim();
    } catch (e) { /* next */ }
  }
  throw new Error("no chromium-headless-shell or chromium on PATH (set CHROMIUM)");
}

const work = mkdtempSync(path.join(tmpdir(), "corvantis-browser-"));
const rigFile = path.join(work, "rig.json");
const showFile = path.join(work, "show.json");
copyFileSync(path.join(source, "examples/demo-rig.json"), rigFile);
copyFileSync(path.join(source, "examples/demo-show.json"), showFile);

let server, base, context, page;
const pageErrors = [];

// Polls `probe` until it returns a truthy value (bounded: this is a wait, not a timing check).
async function until(probe, what, tries = 100) {
  for (let i = 0; i < tries; ++i) {
    const value = await probe();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("gave up waiting for " + what);
}

async function getJson(pathname) {
  const response = await fetch(base + pathname);
  return response.json();
}

async function slots(universe) { return (await getJson("/api/universe/" + universe)).slots; }

before(async () => {
  server = spawn(tool, ["serve", rigFile, "--show", showFile, "--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  server.stderr.on("data", (d) => process.stderr.write(d));
  base = await new Promise((resolve, reject) => {
    server.stdout.on("data", (d) => {
      output += d;
      const found = /console: (http:\/\/127\.0\.0\.1:\d+)\//.exec(output);
      if (found) resolve(found[1]);
    });
    server.on("exit", (code) => reject(new Error("serve exited with " + code + ": " + output)));
    setTimeout(() => reject(new Error("serve printed no address: " + output)), 10000);
  });
  const userData = mkdtempSync(path.join(tmpdir(), "corvantis-chromium-"));
  context = await chromium.launchPersistentContext(userData, {
    executablePath: findBrowser(),
    headless: true,
    viewport: { width: 1400, height: 1000 },
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  page = context.pages()[0] || (await context.newPage());
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.goto(base + "/");
  await page.locator("#connection.online").waitFor();
});

after(async () => {
  if (context) await context.close();
  if (server && server.exitCode === null) {
    const exited = new Promise((r) => server.on("exit", r));
    server.kill("SIGTERM");
    await exited;
  }
  rmSync(work, { recursive: true, force: true });
});

test("a selector lists what it selects, and a bad one is refused", async () => {
  await page.fill("#selector", "$area=front");
  await page.click("#select-form button");
  await until(async () => (await page.locator("#device-list tbody tr").count()) === 3, "three devices listed");
  const ids = await page.locator("#device-list tbody tr td:first-child").allTextContents();
  assert.deepEqual(ids, ["dim-1", "dim-2", "dim-3"]);
  assert.match(await page.locator("#device-list tbody tr").first().textContent(), /Dimmer.*dmx\/0 @1.*area=front/);

  await page.fill("#selector", "$area=(");
  await page.click("#select-form button");
  await until(async () => /bad selector/.test(await page.textContent("#select-message")), "the selector error");
});

test("the intensity fader, through the programmer, sets the DMX byte", async () => {
  await page.fill("#selector", "dim-1");
  await page.click("#select-form button");
  await until(async () => (await page.locator("#device-list tbody tr").count()) === 1, "dim-1 selected");
  // The show holds dim-1's intensity; captured, the programmer holds it over the show.
  await page.click("#capture");
  await until(async () => /captured: dim-1/.test(await page.textContent("#captured")), "dim-1 captured");
  await page.locator("#intensity").fill("0.5");
  await until(async () => (await slots(0))[0] === 127, "slot 1 at 127");
  await until(async () => (await page.getAttribute('#grid [data-slot="1"]', "data-value")) === "127", "the grid shows 127");
  await page.locator("#intensity").fill("1");
  await until(async () => (await slots(0))[0] === 255, "slot 1 at 255");
});

test("a second browser sees the same state", async () => {
  const other = await context.newPage();
  await other.goto(base + "/");
  await other.locator("#connection.online").waitFor();
  await until(async () => (await other.getAttribute('#grid [data-slot="1"]', "data-value")) === "255", "slot 1 in the other page");
  await page.locator("#intensity").fill("0.2");
  await until(async () => (await other.getAttribute('#grid [data-slot="1"]', "data-value")) === "51", "the change in the other page");
  await other.close();
});

test("go moves the main layer to its next cue", async () => {
  const layer = page.locator('.layer[data-layer="main"]');
  const before = await layer.getAttribute("data-cue");
  assert.equal(before, "1");
  await layer.locator('button[data-command="go"]').click();
  await until(async () => (await layer.getAttribute("data-cue")) === "2", "cue 2");
  assert.match(await layer.locator(".layer-next").textContent(), /next: 3/);
  const status = await getJson("/api/status");
  assert.equal(status.layers.find((l) => l.name === "main").currentCue, 2);
});

test("release takes the main layer out of the show until go starts it again", async () => {
  const layer = page.locator('.layer[data-layer="main"]');
  await layer.locator('button[data-command="release"]').click();
  await until(async () => (await layer.getAttribute("data-state")) === "released", "the layer released");
  await layer.locator('button[data-command="go"]').click();
  await until(async () => (await layer.getAttribute("data-cue")) === "1", "cue 1 again");
  await layer.locator('button[data-command="go"]').click();
  await until(async () => (await layer.getAttribute("data-cue")) === "2", "cue 2 again");
});

test("dragging the chromaticity point sets the colour by xy", async () => {
  await page.fill("#selector", "batten-1");
  await page.click("#select-form button");
  await until(async () => (await page.locator("#device-list tbody tr").count()) === 1, "batten-1 selected");
  await page.click("#capture");
  await until(async () => /batten-1/.test(await page.textContent("#captured")), "batten-1 captured");
  const point = page.locator("#cie-point");
  await point.waitFor();
  // batten-1 is slot 1 to 5 of universe 1: intensity, then Red, Green, Blue, White.
  const before = (await slots(1)).slice(1, 5);
  const box = await point.boundingBox();
  const svg = await page.locator("#chromaticity").boundingBox();
  const from = [box.x + box.width / 2, box.y + box.height / 2];
  // Toward the red corner, (0.64, 0.33): the gamut clamps the drag.
  const to = [svg.x + svg.width * ((0.60 + 0.05) / 0.9), svg.y + svg.height * ((0.95 - 0.33) / 1.0)];
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2, { steps: 5 });
  await page.mouse.move(...to, { steps: 5 });
  await page.mouse.up();
  const x = +(await point.getAttribute("data-x"));
  assert.ok(x > 0.5, "the point moved toward red (x " + x + ")");
  const after = await until(async () => {
    const now = (await slots(1)).slice(1, 5);
    return now[0] > now[2] && now.join() !== before.join() ? now : null;
  }, "the colour channels to change toward red");
  // The last position reaches the server a moment after the button is released.
  await until(async () => {
    const colour = (await getJson("/api/device/batten-1")).parameters.color;
    return Math.abs(colour.xy[0] - x) < 0.01;
  }, "setxy to reach the dragged point (x " + x + ")");
  assert.notDeepEqual(after, before);
});

test("the page ran without script errors", () => {
  assert.deepEqual(pageErrors, []);
});

test("the page is kept as a screenshot", async () => {
  await page.fill("#selector", "$area=cyc");
  await page.click("#select-form button");
  await until(async () => (await page.locator("#device-list tbody tr").count()) === 2, "the battens");
  await page.hover('#grid [data-slot="41"]');
  const file = path.join(shots, "console.png");
  await page.screenshot({ path: file, fullPage: true });
  assert.ok(statSync(file).size > 10000);
});

test("the terminal monitor, rendered from a tmux capture, is kept as a screenshot", async () => {
  const session = "corvantis-monitor-" + process.pid;
  // A tmux server of the test's own (its own socket), so other tmux users cannot disturb it.
  const tmux = (...args) => execFileSync("tmux", ["-L", session, ...args], { encoding: "utf8" });
  tmux("new-session", "-d", "-s", session, "-x", "80", "-y", "24",
       tool + " monitor " + rigFile);
  try {
    let screen = "";
    await until(() => {
      screen = tmux("capture-pane", "-p", "-e", "-t", session);
      return /passes\/s/.test(screen) && !/ 0\.0 passes/.test(screen);
    }, "the monitor's first screens");
    // A moment later only the slots the show keeps changing are highlighted.
    await new Promise((r) => setTimeout(r, 1500));
    screen = tmux("capture-pane", "-p", "-e", "-t", session);
    const monitor = await context.newPage();
    await monitor.setViewportSize({ width: 820, height: 460 });
    await monitor.setContent(terminalHtml(screen));
    const file = path.join(shots, "monitor.png");
    await monitor.locator("pre").screenshot({ path: file });
    await monitor.close();
    assert.ok(statSync(file).size > 5000);
  } finally {
    tmux("kill-server");
  }
});

// The captured screen (text with SGR colour sequences) as an HTML page of one <pre>.
function terminalHtml(screen) {
  const colours = ["#1e1e1e", "#ff6b6b", "#5ad17a", "#ffd24f", "#4fb3ff", "#d16bff", "#4fd6e0", "#e4e7ee"];
  let html = "", style = { fg: null, bold: false, dim: false, reverse: false };
  const open = () => {
    const css = [];
    let fg = style.fg === null ? "#d8dbe2" : colours[style.fg];
    let bg = null;
    if (style.reverse) { bg = fg; fg = "#15171c"; }
    css.push("color:" + fg);
    if (bg) css.push("background:" + bg);
    if (style.bold) css.push("font-weight:bold");
    if (style.dim) css.push("opacity:0.55");
    return '<span style="' + css.join(";") + '">';
  };
  const escape = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;");
  let span = open();
  for (const part of screen.split(/(\x1b\[[0-9;]*m)/)) {
    const sgr = /^\x1b\[([0-9;]*)m$/.exec(part);
    if (!sgr) { span += escape(part); continue; }
    html += span + "</span>";
    for (const code of (sgr[1] || "0").split(";").map(Number)) {
      if (code === 0) style = { fg: null, bold: false, dim: false, reverse: false };
      else if (code === 1) style.bold = true;
      else if (code === 2) style.dim = true;
      else if (code === 7) style.reverse = true;
      else if (code === 22) { style.bold = false; style.dim = false; }
      else if (code === 27) style.reverse = false;
      else if (code >= 30 && code <= 37) style.fg = code - 30;
      else if (code === 39) style.fg = null;
    }
    span = open();
  }
  html += span + "</span>";
  return "<!DOCTYPE html><html><body style=\"margin:0;background:#15171c\">" +
    "<pre style=\"margin:0;padding:8px;font:13px/1.25 'DejaVu Sans Mono',monospace;background:#15171c;width:80ch\">" +
    html + "</pre></body></html>";
}
