// End-to-end test of the simulated head unit's web page: headless Chromium
// drives the page of a real headunit-sim running the real front end and
// launcher, as a developer would with a mouse.
//
//   node page.test.js PATH/TO/headunit-sim      (or HEADUNIT_SIM=... npm test)
//
// Environment: CHROMIUM (default: chromium on PATH), HEADUNIT_SPEED (10),
// PAGE_TEST_OUT (screenshots, default out/ beside this file), DOCS_SHOT (also
// write the README's screenshot of the page there).
//
// Every step acts through the page (clicks on the screen or on its buttons),
// waits for what the page shows and for the unit's state with a bounded
// deadline, takes a screenshot and compares the screen in it with the
// simulator's own PNG of the frame the page shows.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { PNG } = require('pngjs');

const SIM = process.env.HEADUNIT_SIM || process.argv.slice(2).find((a) => !a.startsWith('-'));
const SPEED = Number(process.env.HEADUNIT_SPEED || 10);
const OUT = process.env.PAGE_TEST_OUT || path.join(__dirname, 'out');
const WAIT_MS = 30000;

// The main menu's and the settings page's buttons on an 800 x 480 screen.
const RECORDER = { x: 112, y: 440 };  // x 76-148, y 408-472
const SETTING = { x: 544, y: 440 };   // x 508-580
const QUIT_X = 484;                   // x 438-530, on the settings page's last row
const BESIDE_MENU = { x: 400, y: 200 };
// Where the camera picture's stamp writes REC (top left corner).
const REC_AREA = { x: 28, y: 6, w: 40, h: 22 };

function findChromium() {
  if (process.env.CHROMIUM) {
    return process.env.CHROMIUM;
  }
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (_) {
        // not here
      }
    }
  }
  return null;
}

// Polls cond (sync or async) until it returns a truthy value; fails with
// what was awaited and the last value seen.
async function until(what, cond, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await cond();
      if (last) {
        return last;
      }
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${seen})`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// --- the simulator -----------------------------------------------------------

async function startSim(bin, root, logFile) {
  const args = ['--root', path.join(root, 'disk'), '--port', '0', '--speed', String(SPEED),
                '--gps-drive', '--time', '2013-05-09T08:30:00'];
  const log = fs.createWriteStream(logFile);
  const proc = spawn(bin, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  proc.stderr.pipe(log);
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  let printed = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`headunit-sim printed no URL: ${printed}`)), WAIT_MS);
    proc.stdout.on('data', (chunk) => {
      printed += chunk;
      const m = /headunit-sim: (http:\/\/127\.0\.0\.1:\d+\/)/.exec(printed);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('exit', (code) => reject(new Error(`headunit-sim ended with ${code} before serving: ${printed}`)));
  });
  proc.stdout.resume();
  const stop = async () => {
    if (proc.exitCode !== null || proc.signalCode !== null) {
      return exited;
    }
    process.kill(proc.pid, 'SIGTERM');
    const timeout = new Promise((r) => setTimeout(() => r(null), 10000));
    const result = await Promise.race([exited, timeout]);
    if (result === null) {
      process.kill(-proc.pid, 'SIGKILL');  // the whole group: the programs too
      return { code: null, signal: 'SIGKILL' };
    }
    return result;
  };
  return { url, stop, pid: proc.pid };
}

async function api(base, route, body) {
  const res = await fetch(new URL(route, base), body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) {
    throw new Error(`${route}: ${res.status} ${await res.text()}`);
  }
  return route.endsWith('.png') ? Buffer.from(await res.arrayBuffer()) : res.json();
}

// --- pictures ----------------------------------------------------------------

const decode = (buf) => PNG.sync.read(buf);

// Compares two pictures of one size over rect: the mean difference of the
// RGB channels and the share of pixels that differ by more than 16 in one.
function difference(a, b, rect = { x: 0, y: 0, w: a.width, h: a.height }) {
  assert.equal(a.width, b.width, 'widths differ');
  assert.equal(a.height, b.height, 'heights differ');
  let sum = 0;
  let off = 0;
  for (let y = rect.y; y < rect.y + rect.h; ++y) {
    for (let x = rect.x; x < rect.x + rect.w; ++x) {
      const i = (y * a.width + x) * 4;
      let worst = 0;
      for (let c = 0; c < 3; ++c) {
        const d = Math.abs(a.data[i + c] - b.data[i + c]);
        sum += d;
        worst = Math.max(worst, d);
      }
      if (worst > 16) {
        ++off;
      }
    }
  }
  const n = rect.w * rect.h;
  return { mean: sum / (3 * n), share: off / n };
}

// Pixels in rect for which is(r, g, b) holds.
function count(img, rect, is) {
  let n = 0;
  for (let y = rect.y; y < rect.y + rect.h; ++y) {
    for (let x = rect.x; x < rect.x + rect.w; ++x) {
      const i = (y * img.width + x) * 4;
      if (is(img.data[i], img.data[i + 1], img.data[i + 2])) {
        ++n;
      }
    }
  }
  return n;
}
// The stamp's white text.
const ink = (img, rect) => count(img, rect, (r, g, b) => r > 230 && g > 230 && b > 230);
// The settings page's blue (its radio buttons and button texts); the camera
// picture has no such colour.
const blue = (img, rect) => count(img, rect, (r, g, b) => b > 200 && r < 60 && g < 60);

function brightness(img) {
  let sum = 0;
  for (let i = 0; i < img.data.length; i += 4) {
    sum += img.data[i] + img.data[i + 1] + img.data[i + 2];
  }
  return sum / (3 * img.width * img.height);
}

// --- the test ----------------------------------------------------------------

test('the page drives the unit: menu, mode, console, Recorder by mouse and keys, settings, suspend, resume, reset, a recorded scenario', {
  timeout: 300000,
}, async (t) => {
  assert.ok(SIM, 'give the path of headunit-sim as the argument or in HEADUNIT_SIM');
  assert.ok(fs.existsSync(SIM), `no headunit-sim at ${SIM}`);
  const browserPath = findChromium();
  assert.ok(browserPath, 'no chromium on PATH (set CHROMIUM)');
  fs.mkdirSync(OUT, { recursive: true });
  for (const f of fs.readdirSync(OUT)) {
    if (f.endsWith('.png')) {
      fs.rmSync(path.join(OUT, f));
    }
  }

  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'headunit-page-'));
  const sim = await startSim(SIM, root, path.join(OUT, 'headunit-sim.log'));
  const browser = await chromium.launch({
    executablePath: browserPath,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic', '--no-first-run'],
  });
  t.after(async () => {
    await browser.close();
    await sim.stop();
    fs.rmSync(root, { recursive: true, force: true });
  });

  const state = () => api(sim.url, '/api/state');
  const osdShown = (s, id) => s.osd.windows.some((w) => w.id === id && w.enabled);

  const page = await browser.newPage({ viewport: { width: 1400, height: 1000 }, deviceScaleFactor: 1 });
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') {
      problems.push(`console: ${m.text()}`);
    }
  });
  // The PNGs the page fetched, by frame number, as the simulator sent them
  // (passed through unchanged on their way to the page).
  const frames = new Map();
  let requested = 0;
  await page.route(/\/api\/screen\.png\?n=\d+$/, async (route) => {
    requested = Math.max(requested, Number(/n=(\d+)$/.exec(route.request().url())[1]));
    let res;
    let body;
    try {
      res = await route.fetch();
      body = await res.body();
    } catch (_) {
      await route.abort().catch(() => {});  // the simulator is stopping
      return;
    }
    if (res.ok()) {
      frames.set(/n=(\d+)$/.exec(route.request().url())[1], body);
      for (const key of [...frames.keys()].slice(0, -40)) {
        frames.delete(key);
      }
    }
    await route.fulfill({ response: res, body });
  });

  await page.goto(sim.url);
  const canvas = page.locator('#screen');
  await page.locator('#link', { hasText: 'live' }).waitFor({ timeout: WAIT_MS });
  await page.waitForFunction(() => document.querySelector('#screen').dataset.frame, null,
                             { timeout: WAIT_MS });
  const first = await state();
  const W = first.unit.screen.w;
  const H = first.unit.screen.h;
  const box = await canvas.boundingBox();
  // The screen at its real size on a laptop-sized window.
  assert.equal(Math.round(box.width), W, 'the screen is shown at its real width');
  assert.equal(Math.round(box.height), H, 'the screen is shown at its real height');
  const clip = { x: Math.round(box.x), y: Math.round(box.y), width: W, height: H };

  // A finger on the screen through the page: down and up at one point.
  const tap = async (p) => {
    await page.mouse.click(box.x + (p.x + 0.5) * (box.width / W), box.y + (p.y + 0.5) * (box.height / H));
  };
  const shownScreen = async () => decode(await page.screenshot({ clip }));

  let step = 0;
  // Screenshot of the page. The screen in it must be, pixel for pixel, one
  // of the frames the simulator served the page while it was taken.
  const frameNo = async () => Number(await canvas.getAttribute('data-frame'));
  // While the camera picture is on, the screen changes every unit second:
  // wait for a frame the page asked for after now.
  const freshFrame = async (what) => {
    const asked = requested;
    await until(`a new frame on the page (${what})`, async () => (await frameNo()) > asked);
  };
  const snapshot = async (name) => {
    const file = path.join(OUT, `${String(++step).padStart(2, '0')}-${name}.png`);
    const before = await frameNo();
    const shot = decode(await page.screenshot({ path: file }));
    const after = await frameNo();
    const screenArea = new PNG({ width: W, height: H });
    PNG.bitblt(shot, screenArea, clip.x, clip.y, W, H, 0, 0);
    let best = null;
    for (let n = before; n <= after; ++n) {
      assert.ok(frames.has(String(n)), `${name}: frame ${n} was not seen on its way to the page`);
      const d = difference(screenArea, decode(frames.get(String(n))));
      if (!best || d.mean < best.mean) {
        best = { ...d, n };
      }
    }
    assert.ok(best.mean < 1.5 && best.share < 0.002,
              `${name}: the page's screen differs from the simulator's frames ${before}-${after} ` +
              `(best ${best.n}: mean ${best.mean.toFixed(2)}, ${(best.share * 100).toFixed(2)}% of the pixels)`);
    return { screen: screenArea, file };
  };

  // Serial log rows the page shows (hidden ones included), after entry n.
  const serialRows = (after) => page.$$eval('#serial-body tr', (rows, n) => rows
    .map((r) => ({ n: Number(r.cells[0].textContent), name: r.dataset.name,
                   bad: r.classList.contains('bad'), ignored: r.classList.contains('ignored') }))
    .filter((r) => r.n > n), after);
  const lastSerial = async () => {
    const rows = await serialRows(0);
    return rows.length ? rows[rows.length - 1].n : 0;
  };
  const waitSerial = async (name, after) => {
    const rows = await until(`${name} in the page's serial log`, async () => {
      const r = await serialRows(after);
      return r.some((x) => x.name === name) ? r : null;
    });
    // The row reads as the module judged the burst: red only for a fault.
    const row = rows.find((x) => x.name === name);
    const burst = (await api(sim.url, `/api/serial?since=${row.n - 1}`)).bursts[0];
    assert.equal(burst.n, row.n);
    assert.equal(row.bad, !burst.ok && burst.problem !== 'not powered', `${name}: ${burst.problem}`);
    if (name !== 'POSITION' && name !== 'TIME') {
      await page.locator('#serial-body tr', { hasText: name }).last().waitFor({ state: 'visible' });
    }
  };
  const moduleFact = (label) => page.$eval('#module', (dl, l) => {
    const dt = [...dl.querySelectorAll('dt')].find((d) => d.textContent === l);
    return dt ? dt.nextElementSibling.textContent : null;
  }, label);
  const recInk = async () => ink(await shownScreen(), REC_AREA);

  // The main menu hides by itself nine ticks after the last tap, and a tap
  // beside it brings it back for nine more: once it has hidden, a tap beside
  // it gives the button tap that follows a menu that stays.
  const freshMenu = async () => {
    await until('the main menu hidden by itself', async () => !osdShown(await state(), 1));
    await tap(BESIDE_MENU);
    await until('the main menu after a tap beside it', async () => osdShown(await state(), 1));
  };

  const modeShown = () => page.$eval('#ui-mode', (el) => ({ mode: el.dataset.mode, text: el.textContent }));
  const hintShown = () => page.textContent('#ui-hint');

  // 1. The unit has booted the front end, in the background (a window of no size).
  await until('the front end connected', async () => (await state()).frontend.connected);
  await page.locator('#frontend dd', { hasText: /^running, pid \d+$/ }).waitFor({ timeout: WAIT_MS });
  await snapshot('boot');

  // The console shows the front end's output under its own program's name.
  const bootPid = (await state()).frontend.pid;
  await until('the front end\'s first focus trace in the console', async () => page.$$eval(
    '#console-body .console-line', (lines) => lines.map((l) => [l.dataset.program, l.textContent])
      .some(([p, t]) => /QZOrvetta\.exe/i.test(p) && t === 'DVR firt SetFocus')));
  const heads = await page.$$eval('#console-body .console-program', (hs) => hs.map((h) => h.textContent));
  assert.ok(heads.some((h) => /QZOrvetta\.exe/i.test(h) && h.includes(String(bootPid))),
            `the console names the front end's program: ${JSON.stringify(heads)}`);
  const apiLines = (await api(sim.url, '/api/console?since=0')).lines;
  const pageLines = await page.$$eval('#console-body .console-line', (ls) => ls.length);
  assert.ok(pageLines > 0 && pageLines <= apiLines.length, `${pageLines} lines of ${apiLines.length}`);

  // 2. The launcher's icon on the home screen brings the front end forward.
  let s = await state();
  if (!osdShown(s, 1)) {
    const icon = s.shell.home_icon;
    await tap({ x: icon.x + Math.floor(icon.w / 2), y: icon.y + Math.floor(icon.h / 2) });
    await until('Kickstand started from the home screen', async () =>
      (await state()).processes.some((p) => /Kickstand\.exe$/i.test(p.program) && p.origin === 'home'));
    await until('the main menu on the camera picture', async () => {
      const st = await state();
      return osdShown(st, 1) && st.module.display && st.frontend.window.w === W;
    });
  }
  await freshFrame('the main menu');
  await snapshot('menu');
  s = await state();
  assert.equal(s.module.recording, true, 'the module records after start-up');
  assert.equal(s.focus, 'frontend');

  // The page mode as the unit infers it: the main menu, then hidden by
  // itself, with the line that says what the next tap does.
  await until('the page naming the main menu', async () =>
    (await modeShown()).mode === (await state()).ui.mode && (await state()).ui.mode !== 'none');
  await until('the main menu hidden by itself', async () => (await state()).ui.mode === 'hidden');
  await until('the page showing the hidden menu', async () => (await modeShown()).text === 'hidden (main menu)');
  assert.match(await hintShown(), /menu hidden after 9 idle seconds: the next tap shows it again/);
  await tap(BESIDE_MENU);
  await until('the page showing the main menu again', async () => (await modeShown()).text === 'main menu');

  // The overlay names the menu's buttons where the unit says they take a tap.
  await page.locator('#show-overlay').check();
  const overlay = await until('the overlay with the menu\'s buttons', async () => {
    const boxes = await page.$$eval('#overlay .button-box', (bs) => bs.map((b) => {
      const r = b.getBoundingClientRect();
      return { name: b.dataset.name, x: r.x, y: r.y, w: r.width, h: r.height };
    }));
    return boxes.length === 5 && boxes.every((b) => b.w > 0) ? boxes : null;
  });
  assert.deepEqual(overlay.map((b) => b.name), ['Recorder', 'RePlay', 'PreviewLock', 'Setting', 'Return']);
  const apiButtons = (await api(sim.url, '/api/overlay')).buttons;
  for (const [i, b] of apiButtons.entries()) {
    const shown = overlay[i];
    assert.ok(Math.abs(shown.x - (box.x + b.x)) < 1.5 && Math.abs(shown.y - (box.y + b.y)) < 1.5 &&
              Math.abs(shown.w - b.w) < 1.5 && Math.abs(shown.h - b.h) < 1.5,
              `${b.name}: outlined at ${JSON.stringify(shown)}, the unit says ${JSON.stringify(b)}`);
  }
  const rec = apiButtons.find((b) => b.name === 'Recorder');
  assert.ok(rec.x <= RECORDER.x && RECORDER.x < rec.x + rec.w && rec.y <= RECORDER.y && RECORDER.y < rec.y + rec.h);
  await page.locator('#show-overlay').uncheck();
  await until('the page showing REC', async () => (await moduleFact('Recording')) === '● REC');
  await until('REC on the picture', async () => (await recInk()) > 15);

  // 3. Recorder stops the recording: RECORD_STOP on the line, REC gone.
  let mark = await lastSerial();
  await freshMenu();
  await tap(RECORDER);
  await waitSerial('RECORD_STOP', mark);
  await until('the module stopped', async () => (await state()).module.recording === false);
  await until('the page showing the recording stopped', async () => (await moduleFact('Recording')) === 'stopped');
  await until('REC gone from the picture', async () => (await recInk()) === 0);
  const stopped = await snapshot('record-stop');
  assert.equal(ink(stopped.screen, REC_AREA), 0, 'no REC in the screenshot');

  // 4. Recorder again, from the keyboard: 1 puts the cursor on the first
  // button shown, Enter taps there: RECORD_START, REC back.
  mark = await lastSerial();
  // The page learns the buttons from the overlay it fetches when the menu
  // shows; the menu may hide again meanwhile on a slow host: then once more.
  for (let attempt = 1; ; ++attempt) {
    await freshMenu();
    await until('the page knowing the menu\'s buttons', async () => page.$$eval(
      '#overlay .button-box', (bs) => bs.some((b) => b.dataset.name === 'Recorder')));
    await canvas.focus();
    await page.keyboard.press('1');
    const onRecorder = /on Recorder$/.test(await page.textContent('#notice'));
    if (onRecorder && (await state()).ui.mode === 'main_menu') {
      break;
    }
    assert.ok(attempt < 3, 'the cursor reaches Recorder while the menu shows');
    await canvas.blur();
  }
  await page.keyboard.press('Enter');
  await canvas.blur();
  await waitSerial('RECORD_START', mark);
  await until('the module recording', async () => (await state()).module.recording === true);
  await until('the page showing REC again', async () => (await moduleFact('Recording')) === '● REC');
  await until('REC back on the picture', async () => (await recInk()) > 15);
  const recording = await snapshot('record-start');
  assert.ok(ink(recording.screen, REC_AREA) > 15, 'REC in the screenshot');
  assert.ok(difference(stopped.screen, recording.screen, REC_AREA).share > 0.05,
            'the REC corner changed between the two steps');

  // 5. Setting opens the settings page (window 4) in place of the menu.
  await freshMenu();
  await tap(SETTING);
  await until('the settings page', async () => {
    const st = await state();
    return osdShown(st, 4) && !osdShown(st, 1);
  });
  await freshFrame('the settings page');
  const settings = await snapshot('settings');
  if (process.env.DOCS_SHOT) {
    await page.screenshot({ path: process.env.DOCS_SHOT, fullPage: true });
  }

  // 6. Quit leaves it for the main menu; nothing is sent to the module.
  // Quit is on the page's last row (y 326-378 without the sound row, lower
  // with it).
  const w4 = (await api(sim.url, '/api/osd')).windows.find((w) => w.id === 4);
  const panel = { x: w4.x, y: w4.y, w: w4.columns * w4.cell_width, h: w4.rows * w4.cell_height };
  mark = await lastSerial();
  await tap({ x: QUIT_X, y: panel.y + panel.h - w4.cell_height / 2 });
  await until('the settings page gone, the main menu back', async () => {
    const st = await state();
    return !osdShown(st, 4) && osdShown(st, 1);
  });
  await freshFrame('the settings page gone');
  const quit = await snapshot('settings-quit');
  assert.ok(blue(settings.screen, panel) > 200, 'the settings page on the screenshot before Quit');
  assert.equal(blue(quit.screen, panel), 0, 'the settings page gone from the screenshot after Quit');
  const commands = (await serialRows(mark)).filter((r) => r.name !== 'POSITION' && r.name !== 'TIME');
  assert.deepEqual(commands, [], 'Quit sends no command');

  // 7. Suspend (the page's button): the screen goes dark, the module off.
  await page.getByRole('button', { name: 'Suspend' }).click();
  await until('the unit suspended', async () => (await state()).unit.power === 'suspend');
  await page.locator('#top-power', { hasText: 'suspended' }).waitFor({ timeout: WAIT_MS });
  await until('the module powered down', async () => (await state()).module.power === false);
  await until('a dark screen on the page', async () => brightness(await shownScreen()) < 1);
  assert.equal(await page.getByRole('button', { name: 'Suspend' }).isDisabled(), true);
  const dark = await snapshot('suspend');
  assert.ok(brightness(dark.screen) < 1, 'the screen is dark in suspend');

  // 8. Resume: the module comes back, with time packets, the pages hidden.
  mark = await lastSerial();
  await page.getByRole('button', { name: 'Resume' }).click();
  await until('the unit on', async () => (await state()).unit.power === 'on');
  await page.locator('#top-power', { hasText: /^on$/ }).waitFor({ timeout: WAIT_MS });
  await until('the module powered again', async () => (await state()).module.power === true);
  await waitSerial('TIME', mark);
  await until('the screen lit again', async () => brightness(await shownScreen()) > 10);
  await snapshot('resume');

  // Every serial entry reached the page, in order, none lost; the red rows
  // are the module's bad ones, the muted rows what it ignored unpowered.
  await until('the whole serial log on the page', async () => {
    const rows = await serialRows(0);
    const st = await state();
    return rows.length === st.packets.entries && rows.every((r, i) => r.n === i + 1) &&
      rows.filter((r) => r.bad).length === st.packets.bad &&
      rows.filter((r) => r.ignored).length === st.packets.ignored;
  });

  // 9. Reset: a fresh disk and a new boot. The front end of the boot runs
  // again in the background, and the page says so.
  const before = (await state()).frontend.pid;
  await page.getByRole('button', { name: 'Reset unit' }).click();
  await until('the unit rebooted with a new front end', async () => {
    const st = await state();
    return st.unit.history.some((h) => h.what === 'reboot') && st.frontend.connected &&
      st.frontend.pid !== before && st.processes.some((p) => p.pid === st.frontend.pid && p.origin === 'boot');
  });
  await page.locator('#unit-history li', { hasText: 'reboot' }).waitFor({ timeout: WAIT_MS });
  await until('the page showing no page yet', async () => (await modeShown()).mode === 'none');
  assert.match(await hintShown(), /background/);
  // 10. The page records a session as a scenario file, which replays on a
  // fresh unit in lockstep. The clock runs at the unit's own pace meanwhile,
  // so the menu stays while the test taps it.
  const booted = (await state()).frontend.pid;
  await until('the new front end ready', async () => (await api(sim.url, '/api/console?since=0'))
    .lines.some((l) => l.pid === booted && /create DevicePowerMonitor/.test(l.text)));
  await api(sim.url, '/api/clock', { speed: 1 });
  await page.getByRole('button', { name: 'Record a scenario' }).click();
  await page.getByRole('button', { name: 'Stop recording' }).waitFor({ timeout: WAIT_MS });
  mark = await lastSerial();
  await page.getByRole('button', { name: 'Start Kickstand' }).click();
  await until('the main menu for the recording', async () => (await state()).ui.mode === 'main_menu');
  await until('the page knowing the menu\'s buttons', async () => page.$$eval(
    '#overlay .button-box', (bs) => bs.some((b) => b.dataset.name === 'Recorder')));
  await until('the page showing the main menu', async () => (await modeShown()).mode === 'main_menu');
  await tap(RECORDER);
  await waitSerial('RECORD_STOP', mark);
  await page.getByRole('button', { name: 'Stop recording' }).click();
  const link = page.locator('#record-download');
  await link.waitFor({ state: 'visible', timeout: WAIT_MS });
  const recorded = await page.evaluate(async () =>
    (await fetch(document.querySelector('#record-download').href)).text());
  const recordedFile = path.join(OUT, 'recorded.yaml');
  fs.writeFileSync(recordedFile, recorded);
  for (const step of ['- launch: Kickstand', '- wait-for: {mode: main_menu', '- tap: "Recorder"',
                      '- wait-for: {command: RECORD_STOP']) {
    assert.ok(recorded.includes(step), `the recording has "${step}":\n${recorded}`);
  }
  assert.ok(!/elapsed|sleep|pause/.test(recorded), `waits on what was seen, no pauses:\n${recorded}`);
  const replay = spawnSync(SIM, ['--root', path.join(root, 'replay'), '--lockstep', '--time',
                                 '2013-05-09T08:30:00', '--scenario', recordedFile],
                           { encoding: 'utf8', timeout: 120000 });
  assert.equal(replay.status, 0, `the recorded scenario replays:\n${replay.stdout}\n${recorded}`);
  assert.deepEqual(problems, [], 'no errors on the page');

  // 11. The simulator stops: every panel says so, every control is disabled.
  const ended = await sim.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, 'headunit-sim ends cleanly');
  await page.waitForFunction(() => document.body.classList.contains('sim-down'), null, { timeout: WAIT_MS });
  const enabled = await page.$$eval('main button, main input, main select',
                                    (els) => els.filter((e) => !e.disabled).map((e) => e.id || e.textContent));
  assert.deepEqual(enabled, [], 'no control is left enabled');
  await page.screenshot({ path: path.join(OUT, `${String(++step).padStart(2, '0')}-stopped.png`) });
  await page.close();
});
