// The simulated head unit's page: the live screen with touches, the unit's
// state, the decoded serial log, the GPS feed, the unit's actions, editors of
// the settings files and the registry, and the front end's message boxes.
//
// Nothing polls. The page listens to /api/events and fetches only what an
// event says has moved: the screen when its change counter moves, the serial
// log when it has new entries, the state on every event. Each fetch runs at
// most once at a time; events that arrive meanwhile make it run once more.
// A hidden tab closes the stream and fetches nothing until it is shown again.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  // --- talking to the unit -------------------------------------------------

  class ApiError extends Error {
    constructor(status, message) {
      super(message);
      this.status = status;
    }
  }

  async function call(method, path, body) {
    const init = { method, cache: 'no-store' };
    if (body !== undefined) {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(body);
    }
    const res = await fetch(path, init);
    let data = null;
    try {
      data = await res.json();
    } catch (_) {
      data = null;
    }
    if (!res.ok) {
      throw new ApiError(res.status, (data && data.error) || res.statusText || 'failed');
    }
    return data;
  }
  const get = (path) => call('GET', path);
  // Every action goes through here, so the recorder sees what the user did
  // in the order it was done.
  const recorder = new window.ScenarioRecorder();
  const post = (path, body) => {
    recorder.action(path, body, () => buttons);
    return call('POST', path, body);
  };

  function coalesced(task) {
    let running = false;
    let again = false;
    const run = () => {
      if (running) {
        again = true;
        return;
      }
      running = true;
      Promise.resolve()
        .then(task)
        .catch((err) => showError(err))
        .finally(() => {
          running = false;
          if (again) {
            again = false;
            run();
          }
        });
    };
    return run;
  }

  // --- small helpers ---------------------------------------------------------

  const notice = $('notice');
  function say(text) {
    notice.textContent = text;
    notice.classList.remove('error');
  }
  function showError(err, what) {
    const status = err && err.status ? ` (${err.status})` : '';
    notice.textContent = `${what ? what + ': ' : ''}${err && err.message ? err.message : err}${status}`;
    notice.classList.add('error');
  }

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const yesNo = (v) => (v ? 'yes' : 'no');
  const onOff = (v) => (v ? 'on' : 'off');
  const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');
  function duration(ms) {
    const s = Math.floor(ms / 1000);
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return `${h}:${String(m).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
  }
  function place(lat, lon) {
    if (lat === null || lat === undefined || lon === null || lon === undefined) {
      return 'no position';
    }
    const ns = lat < 0 ? 'S' : 'N';
    const ew = lon < 0 ? 'W' : 'E';
    return `${ns} ${Math.abs(lat).toFixed(6)}  ${ew} ${Math.abs(lon).toFixed(6)}`;
  }
  const kmh = (knots) => `${Math.round(knots * 1.852)} km/h`;

  // A list of facts (dt/dd pairs) whose values are updated in place.
  function facts(dl, rows) {
    if (!dl.cells) {
      dl.cells = new Map();
    }
    for (const [label, text, cls] of rows) {
      let dd = dl.cells.get(label);
      if (!dd) {
        const pair = document.createElement('div');
        const dt = document.createElement('dt');
        dt.textContent = label;
        dd = document.createElement('dd');
        pair.append(dt, dd);
        dl.append(pair);
        dl.cells.set(label, dd);
      }
      if (dd.textContent !== text) {
        dd.textContent = text;
      }
      const c = cls || '';
      if (dd.className !== c) {
        dd.className = c;
      }
    }
  }

  // --- the event stream ------------------------------------------------------

  const link = $('link');
  let source = null;
  let retry = null;
  let summary = null;

  function setLink(cls, text) {
    link.className = `pill ${cls}`;
    link.textContent = text;
  }

  function connect() {
    if (source || document.hidden) {
      return;
    }
    clearTimeout(retry);
    source = new EventSource('/api/events');
    source.addEventListener('open', () => {
      setLink('live', 'live');
      setDown(false);
    });
    source.addEventListener('state', (e) => {
      let s;
      try {
        s = JSON.parse(e.data);
      } catch (_) {
        return;
      }
      onSummary(s);
    });
    source.addEventListener('error', () => {
      if (source && source.readyState === EventSource.CLOSED) {
        // Refused (too many streams) or gone: try again a little later.
        source.close();
        source = null;
        setLink('down', 'disconnected');
        retry = setTimeout(connect, 3000);
      } else {
        setLink('down', 'reconnecting');
      }
      setDown(true);
    });
  }

  function disconnect() {
    clearTimeout(retry);
    if (source) {
      source.close();
      source = null;
    }
  }

  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      disconnect();
      setLink('paused', 'paused (tab hidden)');
    } else {
      connect();
    }
  });

  // While the simulator is gone every panel says so and every control is
  // disabled; they come back with the stream.
  let down = false;
  function setDown(isDown) {
    if (down === isDown) {
      return;
    }
    down = isDown;
    document.body.classList.toggle('sim-down', isDown);
    if (isDown) {
      disableWhileDown();
    } else {
      for (const el of document.querySelectorAll('main [data-down]')) {
        el.disabled = false;
        delete el.dataset.down;
      }
    }
    if (isDown) {
      say('headunit-sim is not running: the page waits for it to come back');
    } else {
      say('');
      if (state) {
        renderControls(state);
      }
    }
  }

  // Also after every render: a state that arrives late may build new fields.
  function disableWhileDown() {
    if (!down) {
      return;
    }
    for (const el of document.querySelectorAll('main button, main input, main select')) {
      if (!el.disabled) {
        el.disabled = true;
        el.dataset.down = '1';
      }
    }
  }

  function onSummary(s) {
    summary = s;
    if (s.console !== undefined) {
      if (s.console < consoleNext) {
        clearConsole();  // a new unit behind the same address
      }
      if (s.console > consoleNext) {
        refreshConsole();
      }
    }
    const shape = JSON.stringify([s.osd, s.mode, s.frontend && s.frontend.pid, s.screen === undefined]);
    if (shape !== overlayShape) {
      overlayShape = shape;
      refreshOverlay();
    }
    // Without a screen counter every event may have moved the picture.
    if (s.screen === undefined || s.screen !== screenShown) {
      refreshScreen();
    }
    refreshState();
    if (s.packets) {
      if (s.packets.entries < serialNext) {
        clearSerial();  // a new unit behind the same address
      }
      if (s.packets.entries > serialNext) {
        refreshSerial();
      }
      renderPacketCounts(s.packets);
    }
  }

  // --- the screen and the finger ---------------------------------------------

  const screen = $('screen');
  const screenFrame = $('screen-frame');
  const paint = screen.getContext('2d', { alpha: false });
  const fingerMark = $('finger');
  let screenShown;
  let frames = 0;
  paint.fillStyle = '#000';
  paint.fillRect(0, 0, screen.width, screen.height);

  const refreshScreen = coalesced(async () => {
    const wanted = summary ? summary.screen : undefined;
    const n = frames + 1;
    const res = await fetch(`/api/screen.png?n=${n}`, { cache: 'no-store' });
    if (!res.ok) {
      throw new ApiError(res.status, 'the screen could not be fetched');
    }
    const bitmap = await createImageBitmap(await res.blob());
    if (screen.width !== bitmap.width || screen.height !== bitmap.height) {
      screen.width = bitmap.width;
      screen.height = bitmap.height;
    }
    paint.drawImage(bitmap, 0, 0);
    bitmap.close();
    frames = n;
    screenShown = wanted;
    screen.dataset.frame = String(n);
    renderScreenInfo();
  });

  function renderScreenInfo() {
    const w = screen.width;
    const h = screen.height;
    const power = state ? state.unit.power : '';
    const dark = power === 'suspend' ? ' · suspended: dark, no touches' : '';
    $('screen-info').textContent = `${w} × ${h}${dark} · frame ${frames}`;
  }

  function screenPoint(e) {
    const r = screen.getBoundingClientRect();
    const x = Math.floor(((e.clientX - r.left) * screen.width) / r.width);
    const y = Math.floor(((e.clientY - r.top) * screen.height) / r.height);
    return { x: clamp(x, 0, screen.width - 1), y: clamp(y, 0, screen.height - 1) };
  }

  function showFinger(e) {
    const r = screenFrame.getBoundingClientRect();
    fingerMark.style.left = `${clamp(e.clientX - r.left, 0, r.width)}px`;
    fingerMark.style.top = `${clamp(e.clientY - r.top, 0, r.height)}px`;
    fingerMark.hidden = false;
  }

  // Touches go out one after the other: an up never overtakes its down.
  let touches = Promise.resolve();
  function sendTouch(p, down) {
    touches = touches
      .then(() => post('/api/touch', { x: p.x, y: p.y, down }))
      .then((r) => say(`finger ${down ? 'down' : 'up'} at ${p.x}, ${p.y}: ${r.target}`))
      .catch((err) => showError(err, `finger ${down ? 'down' : 'up'}`));
  }

  let finger = null;  // the pointer that is the finger now
  screen.addEventListener('pointerdown', (e) => {
    if (finger !== null || (e.pointerType === 'mouse' && e.button !== 0)) {
      return;
    }
    e.preventDefault();
    finger = e.pointerId;
    try {
      screen.setPointerCapture(e.pointerId);
    } catch (_) {
      // the up still comes to the screen when the pointer stays on it
    }
    showFinger(e);
    sendTouch(screenPoint(e), true);
  });
  screen.addEventListener('pointermove', (e) => {
    if (e.pointerId === finger) {
      showFinger(e);
    }
  });
  const lift = (e) => {
    if (e.pointerId !== finger) {
      return;
    }
    finger = null;
    fingerMark.hidden = true;
    sendTouch(screenPoint(e), false);
  };
  screen.addEventListener('pointerup', lift);
  screen.addEventListener('pointercancel', lift);
  screen.addEventListener('contextmenu', (e) => e.preventDefault());

  // --- the unit's state ------------------------------------------------------

  let state = null;
  let stateAsked = 0;

  const refreshState = coalesced(async () => {
    const asked = ++stateAsked;
    const s = await get('/api/state');
    state = s;
    renderState(s, asked);
  });

  function renderState(s, asked) {
    recorder.sawState(s);
    const u = s.unit;
    $('top-power').textContent = u.power === 'suspend' ? 'suspended' : 'on';
    $('top-power').className = u.power === 'suspend' ? 'warn' : 'on';
    $('top-time').textContent = u.time.replace('T', ' ');
    $('top-speed').textContent = `×${u.speed}`;
    $('top-uptime').textContent = duration(u.uptime_ms);
    screenFrame.style.maxWidth = `${u.screen.w}px`;
    renderScreenInfo();
    renderMode(s.ui);
    renderModule(s);
    renderLists(s);
    renderFrontEnd(s);
    renderGps(s.gps);
    renderControls(s);
    if (s.settings) {
      settingsEditor.update(s.settings);
    }
    if (s.registry) {
      registryEditor.update(s.registry);
    }
    renderBox(s.message_box, asked);
    disableWhileDown();
  }

  function renderModule(s) {
    const m = s.module;
    let position = 'none received';
    let positionCls = 'off';
    if (m.position) {
      position = `${place(m.position.lat, m.position.lon)} · ${kmh(m.position.knots)} · ${
        m.position.fix ? 'fix' : 'no fix'}`;
      positionCls = m.position.fix ? '' : 'warn';
    }
    facts($('module'), [
      ['Power', onOff(m.power), m.power ? 'on' : 'off'],
      ['Picture', onOff(m.display), m.display ? 'on' : 'off'],
      ['LED', `${onOff(m.led)} (${m.led})`, m.led ? 'on' : 'off'],
      ['Recording', m.recording ? '● REC' : 'stopped', m.recording ? 'rec' : 'off'],
      ['Playback', m.playback ? (m.playing ? 'playing' : 'paused') : 'live picture', m.playback ? 'warn' : ''],
      ['Selected', m.selected === null ? '–' : m.selected],
      ['Card', `${m.recordings} recording${m.recordings === 1 ? '' : 's'}, ${m.locked} locked`],
      ['Sound', onOff(m.sound), m.sound ? 'on' : 'off'],
      ['Anti-flicker', `${m.flicker} Hz`],
      ['Language', m.language === null ? 'not set' : String(m.language)],
      ['Clock', `${m.clock}${m.clock_set ? '' : ' (own, not set yet)'}`],
      ['Last position', position, positionCls],
      ['DVR1: requests', String(s.dvr.requests)],
    ]);
  }

  function renderFrontEnd(s) {
    const f = s.frontend;
    let process = 'not started';
    let processCls = 'off';
    if (f.pid !== null && f.running) {
      process = `running, pid ${f.pid}`;
      processCls = 'on';
    } else if (f.pid !== null) {
      process = f.signal !== null ? `ended by signal ${f.signal} (pid ${f.pid})`
        : `ended, exit code ${f.exit_code} (pid ${f.pid})`;
      processCls = 'warn';
    }
    const w = f.window;
    facts($('frontend'), [
      ['Process', process, processCls],
      ['Connected', yesNo(f.connected), f.connected ? 'on' : 'off'],
      ['Window', f.connected ? `${w.w} × ${w.h} at ${w.x}, ${w.y}` : '–'],
      ['Visible', yesNo(w.visible), w.visible ? 'on' : 'off'],
      ['Has the focus', yesNo(f.focus), f.focus ? 'on' : 'off'],
      ['Unit focus', s.focus],
      ['Task bar', s.shell.taskbar_visible ? 'shown' : 'hidden'],
      ['Input panel', s.shell.sip_visible ? 'shown' : 'hidden'],
      ['Clicks played', String(s.sound.clicks)],
      ['Speaker', onOff(s.sound.speaker), s.sound.speaker ? 'on' : 'off'],
      ['Power events', String(s.unit.power_events)],
    ]);
    const body = $('processes');
    const rows = s.processes.slice(-8).reverse();
    const key = JSON.stringify(rows);
    if (body.dataset.key === key) {
      return;
    }
    body.dataset.key = key;
    body.replaceChildren(...rows.map((p) => {
      const tr = document.createElement('tr');
      const name = p.program.split('\\').pop();
      let st = 'running';
      if (!p.running) {
        st = p.signal !== null ? `signal ${p.signal}` : `exit ${p.exit_code}`;
        // The launcher ends with 1 whether it started the front end or not.
        if (p.signal === null && p.exit_code === 1 && /kickstand\.exe$/i.test(p.program)) {
          st += ' (always 1, by design)';
        }
      }
      for (const text of [String(p.pid), name, p.origin, st]) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.append(td);
      }
      tr.title = `${p.program} ${p.args}`.trim();
      return tr;
    }));
  }

  let gpsPlugged = true;  // as the last state showed the receiver's cable

  function renderGps(g) {
    const source = $('gps-source');
    if (document.activeElement !== source && document.activeElement !== $('gps-log')) {
      source.value = g.source;
    }
    const fix = g.fix;
    let fixText = 'none yet';
    let fixCls = 'off';
    if (fix) {
      fixText = fix.valid ? `valid (${fix.status})` : `no fix (${fix.status})`;
      fixCls = fix.valid ? 'on' : 'warn';
    }
    const sats = fix && fix.satellites !== null && fix.satellites !== undefined && fix.satellites > 0
      ? String(fix.satellites) : 'unknown';
    facts($('gps'), [
      ['Source', g.source === 'drive' ? 'synthetic drive' : g.source === 'log' ? 'NMEA log' : 'none'],
      ['Receiver', g.powered ? 'powered' : g.plugged ? 'no power (suspend)' : 'cable pulled',
        g.powered ? 'on' : 'warn'],
      ['Line', g.garble > 0 ? `damaged at ${g.garble} (${g.bytes_damaged} bytes hit)` : 'clean',
        g.garble > 0 ? 'warn' : 'on'],
      ['Fix', fixText, fixCls],
      ['Position', fix ? place(fix.lat, fix.lon) : '–'],
      ['Speed', fix ? `${kmh(fix.knots)} (${fix.knots.toFixed(1)} kn)` : '–'],
      ['Satellites', sats],
      ['UTC', fix && fix.utc ? fix.utc : '–'],
      ['Bytes', `${g.bytes_sent} sent, ${g.bytes_dropped} dropped`],
    ]);
    gpsPlugged = g.plugged;
    $('gps-cable').textContent = g.plugged ? 'Pull the cable' : 'Plug the cable in';
    const garble = $('gps-garble');
    if (document.activeElement !== garble) {
      garble.value = String(g.garble);
      $('gps-garble-rate').textContent = String(g.garble);
    }
    const last = g.track.length ? g.track[g.track.length - 1] : null;
    const key = `${g.track.length}:${last ? last.join(',') : ''}`;
    if (key !== trackKey) {
      trackKey = key;
      track = g.track;
      drawTrack();
    }
  }

  // --- the GPS track ---------------------------------------------------------

  const trackCanvas = $('track');
  let track = [];
  let trackKey = '';

  function drawTrack() {
    const dpr = window.devicePixelRatio || 1;
    const cssW = trackCanvas.clientWidth || 320;
    const cssH = trackCanvas.clientHeight || 180;
    const pw = Math.round(cssW * dpr);
    const ph = Math.round(cssH * dpr);
    if (trackCanvas.width !== pw || trackCanvas.height !== ph) {
      trackCanvas.width = pw;
      trackCanvas.height = ph;
    }
    const g = trackCanvas.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, cssW, cssH);
    g.font = '12px system-ui, sans-serif';
    if (!track.length) {
      g.fillStyle = '#97a3b3';
      g.fillText('no track yet', 12, 22);
      $('track-scale').textContent = '';
      return;
    }
    // Metres east and north of the first point.
    const lat0 = track[0][0];
    const lon0 = track[0][1];
    const kx = 111320 * Math.cos((lat0 * Math.PI) / 180);
    const ky = 110540;
    const pts = track.map(([la, lo]) => [(lo - lon0) * kx, (la - lat0) * ky]);
    let minX = Infinity; let maxX = -Infinity; let minY = Infinity; let maxY = -Infinity;
    for (const [x, y] of pts) {
      minX = Math.min(minX, x); maxX = Math.max(maxX, x);
      minY = Math.min(minY, y); maxY = Math.max(maxY, y);
    }
    const pad = 16;
    const spanX = Math.max(maxX - minX, 50);
    const spanY = Math.max(maxY - minY, 50);
    const k = Math.min((cssW - 2 * pad) / spanX, (cssH - 2 * pad) / spanY);
    const cx = (minX + maxX) / 2;
    const cy = (minY + maxY) / 2;
    const sx = (x) => cssW / 2 + (x - cx) * k;
    const sy = (y) => cssH / 2 - (y - cy) * k;
    g.strokeStyle = '#5aa9ff';
    g.lineWidth = 2;
    g.lineJoin = 'round';
    g.beginPath();
    pts.forEach(([x, y], i) => (i ? g.lineTo(sx(x), sy(y)) : g.moveTo(sx(x), sy(y))));
    g.stroke();
    const [lx, ly] = pts[pts.length - 1];
    g.fillStyle = '#4fd18b';
    g.beginPath();
    g.arc(sx(lx), sy(ly), 4.5, 0, 2 * Math.PI);
    g.fill();
    const across = (cssW - 2 * pad) / k;
    $('track-scale').textContent =
      `${track.length} points · the box is about ${across >= 1000 ? (across / 1000).toFixed(1) + ' km' : Math.round(across) + ' m'} wide · north up`;
  }
  new ResizeObserver(() => drawTrack()).observe(trackCanvas);

  // --- the actions -----------------------------------------------------------

  function renderControls(s) {
    const suspended = s.unit.power === 'suspend';
    $('act-suspend').disabled = suspended;
    $('act-resume').disabled = !suspended;
    $('act-forward').disabled = !s.frontend.connected;
    $('act-home').disabled = s.focus === 'home';
  }

  function action(id, what, run, done) {
    const button = $(id);
    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        say(`${what}: ${done(await run())}`);
      } catch (err) {
        showError(err, what);
      } finally {
        button.disabled = false;
        disableWhileDown();
        refreshState();
      }
    });
  }

  action('act-suspend', 'Suspend', () => post('/api/power', { state: 'suspend' }),
    () => 'the programs were told; the screen is dark');
  action('act-resume', 'Resume', () => post('/api/power', { state: 'resuming' }),
    () => 'the programs were told');
  action('act-home', 'Focus', () => post('/api/focus', { to: 'home' }),
    () => 'the home screen has the focus');
  action('act-forward', 'Focus', () => post('/api/focus', { to: 'frontend' }),
    () => 'the front end is in front');
  action('act-exit', 'Exit event', () => post('/api/signal', { event: '__Orvetta_exit__' }),
    (r) => (r.existed ? 'set; a program was waiting on it' : 'nobody holds it: nothing happened'));
  action('act-launch', 'Kickstand', () => post('/api/launch', { program: 'Kickstand' }),
    (r) => `started, pid ${r.pid} (it ends with exit code 1 by design)`);
  action('act-restart', 'Restart', () => post('/api/restart', {}),
    (r) => `the front end runs again in the background, pid ${r.pid}`);
  action('act-reset', 'Reset', () => post('/api/reset', {}),
    () => 'a fresh disk; the unit boots its start list again');

  // The GPS receiver's cable and the damage on its line.
  action('gps-cable', 'GPS cable', () => post('/api/gps', { plugged: !gpsPlugged }),
    (g) => (g.plugged ? 'plugged in: Com1 is back' : 'pulled: Com1 is gone'));
  $('gps-garble').addEventListener('input', (e) => {
    $('gps-garble-rate').textContent = e.target.value;
  });
  $('gps-garble').addEventListener('change', async (e) => {
    try {
      const g = await post('/api/gps', { garble: Number(e.target.value) });
      say(`GPS line: ${g.garble > 0 ? `damaged at rate ${g.garble}` : 'clean again'}`);
    } catch (err) {
      showError(err, 'GPS line');
    } finally {
      refreshState();
    }
  });

  // The receiver's source: the drive, silence, or a log by its file name.
  const gpsSource = $('gps-source');
  async function switchGps() {
    const source = gpsSource.value === 'log' ? `log:${$('gps-log').value.trim()}` : gpsSource.value;
    if (source === 'log:') {
      say('GPS source: give the log\'s file name');
      return;
    }
    try {
      await post('/api/gps', { source });
      say(`GPS source: ${source}`);
    } catch (err) {
      showError(err, 'GPS source');
    } finally {
      refreshState();
    }
  }
  gpsSource.addEventListener('change', switchGps);
  $('gps-log').addEventListener('change', () => {
    if (gpsSource.value === 'log') {
      switchGps();
    }
  });

  // --- recording a scenario ----------------------------------------------------

  const recordButton = $('act-record');
  const recordLink = $('record-download');
  recordButton.addEventListener('click', async () => {
    if (recorder.recording) {
      const text = recorder.stop();
      if (recordLink.href.startsWith('blob:')) {
        URL.revokeObjectURL(recordLink.href);
      }
      recordLink.href = URL.createObjectURL(new Blob([text], { type: 'application/yaml' }));
      recordLink.hidden = false;
      recordButton.textContent = 'Record a scenario';
      recordButton.classList.remove('recording');
      say('recorded: download the scenario, run it with headunit-sim --scenario FILE');
      return;
    }
    try {
      const lines = [];
      for (let since = 0; ;) {
        const r = await get(`/api/console?since=${since}`);
        lines.push(...r.lines.map(splitLine));
        if (r.lines.length < 1000) {
          break;
        }
        since = r.next;
      }
      const s = await get('/api/state');
      recorder.start(lines, s.ui.mode, s.unit.uptime_ms);
      recordLink.hidden = true;
      recordButton.textContent = 'Stop recording';
      recordButton.classList.add('recording');
      say('recording: what you do now becomes the scenario\'s steps');
    } catch (err) {
      showError(err, 'record');
    }
  });

  // --- the message box -------------------------------------------------------

  const dialog = $('msgbox');
  let answeredAt = 0;  // states asked before the answer may still show the box

  function renderBox(box, asked) {
    if (!box) {
      if (dialog.open) {
        dialog.close();
      }
      return;
    }
    if (asked <= answeredAt) {
      return;
    }
    $('msgbox-caption').textContent = box.caption || 'Message';
    $('msgbox-text').textContent = box.text;
    const more = box.waiting > 1 ? ` · ${box.waiting - 1} more waiting` : '';
    $('msgbox-more').textContent = `from the front end · type 0x${box.type.toString(16)}${more}`;
    if (!dialog.open) {
      dialog.showModal();
    }
  }

  $('msgbox-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const ok = $('msgbox-ok');
    ok.disabled = true;
    try {
      await post('/api/messagebox', { button: 1 });
      answeredAt = stateAsked;
      dialog.close();
      say('Message box: answered OK');
    } catch (err) {
      showError(err, 'Message box');
    } finally {
      ok.disabled = false;
      refreshState();
    }
  });
  // A message box is answered, not dismissed.
  dialog.addEventListener('cancel', (e) => e.preventDefault());

  // --- the serial log --------------------------------------------------------

  const serialBody = $('serial-body');
  const serialScroll = $('serial-scroll');
  const hideStamp = $('serial-hide-stamp');
  const kMaxRows = 2000;
  let serialNext = 0;

  function clearSerial() {
    serialNext = 0;
    serialBody.replaceChildren();
    renderHidden();
  }

  const refreshSerial = coalesced(async () => {
    for (;;) {
      const r = await get(`/api/serial?since=${serialNext}`);
      appendBursts(r.bursts);
      serialNext = r.next;
      if (r.bursts.length < 1000) {
        return;
      }
    }
  });

  function burstRow(b) {
    const tr = document.createElement('tr');
    // What reached an unpowered module is ignored, not a fault of the line.
    const ignored = !b.ok && b.problem === 'not powered';
    const stamp = (b.ok || ignored) && (b.name === 'POSITION' || b.name === 'TIME');
    tr.classList.toggle('bad', !b.ok && !ignored);
    tr.classList.toggle('ignored', ignored);
    tr.classList.toggle('stamp', stamp);
    const result = b.ok ? (b.note || 'ok') : `${b.problem}${b.note ? ' — ' + b.note : ''}`;
    const cells = [
      String(b.n),
      (b.t_ms / 1000).toFixed(3),
      b.command >= 0 ? `0x${hex2(b.command)}` : '–',
      b.name || (b.command < 0 ? 'garbage' : '?'),
      String(b.copies),
      b.sequence >= 0 ? String(b.sequence) : '–',
      b.bytes,
      result,
    ];
    cells.forEach((text, i) => {
      const td = document.createElement('td');
      td.textContent = text;
      if (i === 7) {
        td.className = 'result';
      } else if (i === 6) {
        td.className = 'bytes';
      }
      tr.append(td);
    });
    tr.dataset.name = b.name;
    return tr;
  }

  function appendBursts(bursts) {
    recorder.sawBursts(bursts);
    if (!bursts.length) {
      return;
    }
    const atEnd = serialScroll.scrollHeight - serialScroll.scrollTop - serialScroll.clientHeight < 40;
    const rows = document.createDocumentFragment();
    for (const b of bursts) {
      rows.append(burstRow(b));
    }
    serialBody.append(rows);
    while (serialBody.rows.length > kMaxRows) {
      serialBody.deleteRow(0);
    }
    if (atEnd) {
      serialScroll.scrollTop = serialScroll.scrollHeight;
    }
    renderHidden();
  }

  function renderHidden() {
    serialBody.classList.toggle('hide-stamp', hideStamp.checked);
    const n = hideStamp.checked ? serialBody.querySelectorAll('tr.stamp').length : 0;
    $('serial-hidden').textContent = n ? `(${n} hidden)` : '';
  }
  const showBytes = $('serial-show-bytes');
  showBytes.addEventListener('change', () => {
    serialBody.parentElement.classList.toggle('hide-bytes', !showBytes.checked);
  });
  hideStamp.addEventListener('change', () => {
    renderHidden();
    serialScroll.scrollTop = serialScroll.scrollHeight;
  });

  function renderPacketCounts(p) {
    const el = $('serial-counts');
    el.textContent = `${p.bursts} bursts · ${p.bad} bad · ${p.ignored} ignored (no power)`;
    el.classList.toggle('rec', p.bad > 0);
  }

  // --- the page mode and the buttons' overlay ---------------------------------

  const kModeNames = { main_menu: 'main menu', playback: 'playback bar', settings: 'settings page' };

  function renderMode(ui) {
    if (!ui) {
      return;
    }
    let text = kModeNames[ui.mode] || 'none shown';
    if (ui.mode === 'hidden') {
      text = `hidden (${kModeNames[ui.page] || ui.page})`;
    }
    const el = $('ui-mode');
    el.textContent = text;
    el.className = ui.mode === 'hidden' ? 'warn' : ui.mode === 'none' ? 'off' : 'on';
    el.dataset.mode = ui.mode;
    $('ui-hint').textContent = ui.hint ? `· ${ui.hint}` : '';
    $('ui-hint').parentElement.title = `${text}: ${ui.hint || ''}`;
  }

  const overlay = $('overlay');
  const showOverlay = $('show-overlay');
  let overlayShape = '';
  let buttons = [];

  const refreshOverlay = coalesced(async () => {
    const r = await get('/api/overlay');
    buttons = r.buttons;
    drawOverlay();
  });

  function drawOverlay() {
    overlay.hidden = !showOverlay.checked;
    const w = screen.width;
    const h = screen.height;
    overlay.replaceChildren(...buttons.map((b, i) => {
      const box = document.createElement('div');
      box.className = 'button-box';
      box.style.left = `${(100 * b.x) / w}%`;
      box.style.top = `${(100 * b.y) / h}%`;
      box.style.width = `${(100 * b.w) / w}%`;
      box.style.height = `${(100 * b.h) / h}%`;
      const name = document.createElement('span');
      name.textContent = i < 9 ? `${i + 1} ${b.name}` : b.name;
      box.append(name);
      box.dataset.name = b.name;
      return box;
    }));
  }
  showOverlay.addEventListener('change', () => {
    drawOverlay();
    if (showOverlay.checked) {
      refreshOverlay();
    }
  });

  // The screen from the keyboard: a cursor that the arrows move and the
  // digits put on a button; Enter or Space puts the finger down there and
  // lifts it when the key comes up.
  const cursorMark = $('cursor');
  let cursor = null;
  let keyDown = null;

  function placeCursor(p) {
    cursor = { x: clamp(Math.round(p.x), 0, screen.width - 1), y: clamp(Math.round(p.y), 0, screen.height - 1) };
    cursorMark.style.left = `${(100 * (cursor.x + 0.5)) / screen.width}%`;
    cursorMark.style.top = `${(100 * (cursor.y + 0.5)) / screen.height}%`;
    cursorMark.hidden = false;
    const on = buttons.find((b) => cursor.x >= b.x && cursor.x < b.x + b.w && cursor.y >= b.y && cursor.y < b.y + b.h);
    say(`cursor at ${cursor.x}, ${cursor.y}${on ? ` on ${on.name}` : ''}`);
  }

  screen.addEventListener('focus', () => {
    if (!cursor) {
      placeCursor({ x: screen.width / 2, y: screen.height / 2 });
    }
    cursorMark.hidden = false;
  });
  screen.addEventListener('blur', () => {
    cursorMark.hidden = true;
    if (keyDown !== null) {
      keyDown = null;
      sendTouch(cursor, false);
    }
  });
  screen.addEventListener('keydown', (e) => {
    const step = e.shiftKey ? 40 : 8;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (moves[e.key]) {
      e.preventDefault();
      const c = cursor || { x: screen.width / 2, y: screen.height / 2 };
      placeCursor({ x: c.x + moves[e.key][0], y: c.y + moves[e.key][1] });
    } else if (/^[1-9]$/.test(e.key)) {
      const b = buttons[Number(e.key) - 1];
      if (b) {
        e.preventDefault();
        placeCursor({ x: b.x + b.w / 2, y: b.y + b.h / 2 });
      }
    } else if ((e.key === 'Enter' || e.key === ' ') && keyDown === null) {
      e.preventDefault();
      if (!cursor) {
        placeCursor({ x: screen.width / 2, y: screen.height / 2 });
      }
      keyDown = e.key;
      sendTouch(cursor, true);
    }
  });
  screen.addEventListener('keyup', (e) => {
    if (e.key === keyDown) {
      e.preventDefault();
      keyDown = null;
      sendTouch(cursor, false);
    }
  });

  // --- the console -------------------------------------------------------------

  const consoleBody = $('console-body');
  const consoleScroll = $('console-scroll');
  const kMaxConsole = 2000;
  let consoleNext = 0;
  let consoleLast = null;  // the program of the last line shown

  function clearConsole() {
    consoleNext = 0;
    consoleLast = null;
    consoleBody.replaceChildren();
  }

  // "QZOrvetta.exe[42]: text": the program's tag, then what it printed.
  function splitLine(l) {
    if (l.program !== undefined) {
      const tag = l.pid !== undefined ? `${l.program}[${l.pid}]` : String(l.program);
      const text = l.text.startsWith(`${tag}: `) ? l.text.slice(tag.length + 2) : l.text;
      return { program: tag, text };
    }
    const m = /^([^:\s][^:]*?): (.*)$/s.exec(l.text) || /^([^:\s][^:]*?):$/.exec(l.text);
    return m ? { program: m[1], text: m[2] || '' } : { program: '', text: l.text };
  }

  const refreshConsole = coalesced(async () => {
    for (;;) {
      const r = await get(`/api/console?since=${consoleNext}`);
      appendConsole(r.lines);
      consoleNext = r.next;
      $('console-count').textContent = `${consoleNext} lines`;
      if (r.lines.length < 1000) {
        return;
      }
    }
  });

  function appendConsole(lines) {
    if (!lines.length) {
      return;
    }
    const atEnd = consoleScroll.scrollHeight - consoleScroll.scrollTop - consoleScroll.clientHeight < 40;
    const part = document.createDocumentFragment();
    for (const l of lines) {
      const { program, text } = splitLine(l);
      if (program !== consoleLast) {
        consoleLast = program;
        const head = document.createElement('div');
        head.className = 'console-program';
        head.textContent = program || '(untagged)';
        part.append(head);
      }
      const line = document.createElement('div');
      line.className = 'console-line';
      line.dataset.n = String(l.n);
      line.dataset.program = program;
      line.textContent = text;
      part.append(line);
    }
    consoleBody.append(part);
    while (consoleBody.childElementCount > kMaxConsole) {
      consoleBody.firstElementChild.remove();
    }
    if (atEnd) {
      consoleScroll.scrollTop = consoleScroll.scrollHeight;
    }
  }

  // --- the card and the histories --------------------------------------------

  function fillList(ol, items, empty) {
    const key = JSON.stringify(items);
    if (ol.dataset.key === key) {
      return;
    }
    ol.dataset.key = key;
    if (!items.length) {
      const li = document.createElement('li');
      li.className = 'muted';
      li.textContent = empty;
      ol.replaceChildren(li);
      return;
    }
    ol.replaceChildren(...items.map(([text, cls]) => {
      const li = document.createElement('li');
      li.textContent = text;
      if (cls) {
        li.className = cls;
      }
      return li;
    }));
    ol.scrollTop = ol.scrollHeight;
  }
  const unitSeconds = (ms) => `${(ms / 1000).toFixed(1).padStart(7)} s`;

  function renderLists(s) {
    const m = s.module;
    const card = (m.card || []).map((r) => [
      `${r.locked ? '🔒' : '  '} ${r.name}${r.selected ? '  ◀ selected' : ''}`,
      r.selected ? 'selected' : r.locked ? 'locked' : '']);
    fillList($('card'), card, 'no recordings');
    const shown = card.length < m.recordings ? `, the newest ${card.length} shown` : '';
    $('card-count').textContent = `(${m.recordings}, ${m.locked} locked${shown})`;
    const dvr = s.dvr.history.map((h) => [`${unitSeconds(h.t_ms)}  ${h.what} ${h.value}`, '']);
    fillList($('dvr-history'), dvr, 'no requests yet');
    $('dvr-count').textContent = `(${s.dvr.requests}${dvr.length < s.dvr.requests ? `, the last ${dvr.length} shown` : ''})`;
    const history = (s.unit.history || []).map((h) => [`${unitSeconds(h.t_ms)}  ${h.what}: ${h.detail}`,
      h.what === 'power' ? 'warn' : h.what === 'reboot' ? 'rec' : '']);
    fillList($('unit-history'), history, 'nothing yet');
  }

  // --- the editors -----------------------------------------------------------

  // Registry values come as a number (dword), "hex:01,02" (binary) or text.
  function registryType(v) {
    if (typeof v === 'number') {
      return 'dword';
    }
    return typeof v === 'string' && v.startsWith('hex:') ? 'binary' : 'sz';
  }

  function parseRegistry(type, text) {
    const t = text.trim();
    if (type === 'dword') {
      const n = /^0x[0-9a-f]+$/i.test(t) ? parseInt(t, 16) : /^\d+$/.test(t) ? Number(t) : NaN;
      if (!Number.isInteger(n) || n < 0 || n > 0xffffffff) {
        throw new Error('a dword is a whole number from 0 to 4294967295');
      }
      return n;
    }
    if (type === 'binary') {
      const body = t.replace(/^hex:/i, '').trim();
      if (!body) {
        return [];
      }
      return body.split(/[\s,]+/).map((part) => {
        if (!/^[0-9a-f]{1,2}$/i.test(part)) {
          throw new Error('binary values are hex bytes like "hex:01,02"');
        }
        return parseInt(part, 16);
      });
    }
    return text;
  }

  // groups(data) -> [{title, path, values: {name: value}}]
  function makeEditor(form, groups, buildBody, addValue, endpoint, what) {
    const box = form.querySelector('.editor-groups');
    let shape = '';
    let next = 0;

    const inputs = () => [...box.querySelectorAll('input')];
    const dirty = (input) => input.value !== input.dataset.server;
    const markDirty = (input) => input.classList.toggle('dirty', dirty(input));

    function build(data) {
      const parts = groups(data).map((g) => {
        const set = document.createElement('fieldset');
        const legend = document.createElement('legend');
        legend.textContent = g.title;
        set.append(legend);
        const rows = document.createElement('div');
        rows.className = 'rows';
        const names = Object.keys(g.values);
        if (!names.length) {
          const empty = document.createElement('p');
          empty.className = 'muted small';
          empty.textContent = 'no values';
          rows.append(empty);
        }
        for (const name of names) {
          const v = g.values[name];
          const id = `${form.id}-v${next++}`;
          const row = document.createElement('div');
          row.className = 'row';
          const label = document.createElement('label');
          label.htmlFor = id;
          label.textContent = name;
          const type = g.typed ? registryType(v) : '';
          if (type) {
            const t = document.createElement('span');
            t.className = 'type';
            t.textContent = type;
            label.append(t);
          }
          const input = document.createElement('input');
          input.id = id;
          input.autocomplete = 'off';
          input.spellcheck = false;
          input.value = String(v);
          input.dataset.server = String(v);
          input.dataset.path = JSON.stringify([...g.path, name]);
          input.dataset.type = type;
          if (type === 'dword') {
            input.inputMode = 'numeric';
          }
          input.addEventListener('input', () => {
            input.removeAttribute('aria-invalid');
            markDirty(input);
          });
          row.append(label, input);
          rows.append(row);
        }
        set.append(rows);
        return set;
      });
      box.replaceChildren(...parts);
    }

    function update(data, force) {
      const gs = groups(data);
      const newShape = JSON.stringify(gs.map((g) => [g.title, Object.keys(g.values)]));
      const anyDirty = inputs().some(dirty);
      if (force || (newShape !== shape && !anyDirty)) {
        shape = newShape;
        build(data);
        return;
      }
      if (newShape !== shape) {
        return;  // keep the edits; the new shape shows after a save or undo
      }
      const byPath = new Map();
      for (const g of gs) {
        for (const [name, v] of Object.entries(g.values)) {
          byPath.set(JSON.stringify([...g.path, name]), String(v));
        }
      }
      for (const input of inputs()) {
        const v = byPath.get(input.dataset.path);
        if (v !== undefined && v !== input.dataset.server && !dirty(input)) {
          input.value = v;
          input.dataset.server = v;
        } else if (v !== undefined) {
          input.dataset.server = v;
          markDirty(input);
        }
      }
    }

    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const changes = [];
      try {
        for (const input of inputs().filter(dirty)) {
          try {
            changes.push({ path: JSON.parse(input.dataset.path),
                           value: buildValue(input.dataset.type, input.value) });
          } catch (err) {
            input.setAttribute('aria-invalid', 'true');
            input.focus();
            throw err;
          }
        }
        const added = addValue();
        if (added) {
          changes.push(added);
        }
      } catch (err) {
        showError(err, what);
        return;
      }
      if (!changes.length) {
        say(`${what}: nothing changed`);
        return;
      }
      try {
        const r = await post(endpoint, buildBody(changes));
        form.querySelectorAll('.add input').forEach((i) => { i.value = ''; });
        update(r.settings || r.registry, true);
        say(`${what}: ${changes.length} value${changes.length === 1 ? '' : 's'} written`);
      } catch (err) {
        showError(err, what);
      }
    });

    form.addEventListener('reset', (e) => {
      e.preventDefault();
      for (const input of inputs()) {
        input.value = input.dataset.server;
        markDirty(input);
      }
      form.querySelectorAll('.add input').forEach((i) => { i.value = ''; });
      if (state) {
        update(form === settingsForm ? state.settings : state.registry, true);
      }
    });

    const buildValue = (type, text) => (type ? parseRegistry(type, text) : text);
    return { update };
  }

  // Nested objects from [path..., name] = value changes.
  function nest(changes) {
    const body = {};
    for (const { path, value } of changes) {
      let o = body;
      for (const key of path.slice(0, -1)) {
        o = o[key] = o[key] || {};
      }
      o[path[path.length - 1]] = value;
    }
    return body;
  }

  const settingsForm = $('settings-form');
  const settingsEditor = makeEditor(
    settingsForm,
    (data) => {
      const out = [];
      for (const [file, sections] of Object.entries(data)) {
        const names = Object.keys(sections);
        if (!names.length) {
          out.push({ title: `${file} (empty)`, path: [file, ''], values: {} });
        }
        for (const section of names) {
          out.push({ title: `${file} · [${section}]`, path: [file, section], values: sections[section] });
        }
      }
      return out;
    },
    nest,
    () => {
      const file = $('settings-add-file').value;
      const section = $('settings-add-section').value.trim();
      const key = $('settings-add-key').value.trim();
      const value = $('settings-add-value').value;
      if (!section && !key && !value) {
        return null;
      }
      if (!section || !key) {
        throw new Error('a new value needs a section and a key');
      }
      return { path: [file, section, key], value };
    },
    '/api/settings',
    'Settings');

  const registryForm = $('registry-form');
  const registryEditor = makeEditor(
    registryForm,
    (data) => Object.entries(data).map(([key, values]) => ({ title: key, path: [key], values, typed: true })),
    nest,
    () => {
      const key = $('registry-add-key').value.trim();
      const name = $('registry-add-name').value.trim();
      const text = $('registry-add-value').value;
      if (!key && !name && !text) {
        return null;
      }
      if (!key || !name) {
        throw new Error('a new value needs a key and a name');
      }
      return { path: [key, name], value: parseRegistry($('registry-add-type').value, text) };
    },
    '/api/registry',
    'Registry');

  // --- start -----------------------------------------------------------------

  connect();
})();
