// Records the session the page drives as a scenario file (scenarios/README.md):
// every action the page sends becomes a step, and what the unit showed after
// it (the commands on the line, the page the front end shows) becomes the
// waits before the next step, in place of the pauses the user made.
'use strict';

(() => {
  // What the module's one-second tick sends by itself: never waited for.
  const kTick = new Set(['POSITION', 'TIME', 'LANGUAGE']);
  // A recorded wait allows twice the unit time it took, and this much more.
  const kSlackMs = 5000;
  const kLongestWaitMs = 600000;

  const quote = (text) => JSON.stringify(String(text));
  const escapeRegex = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

  class ScenarioRecorder {
    constructor() {
      this.steps = null;
    }

    get recording() {
      return this.steps !== null;
    }

    // consoleLines: the front end's output so far ({program, text} each);
    // mode and unitMs: the unit as the page knows it now.
    start(consoleLines, mode, unitMs) {
      this.steps = [];
      this.commands = [];
      this.mode = mode;
      this.modeSeen = null;
      this.actedAt = unitMs;
      this.seenAt = unitMs;
      this.down = null;
      this.startedIn = mode;
      const own = consoleLines.filter((l) => /QZOrvetta\.exe/i.test(l.program) && l.text);
      if (own.length) {
        // The front end had got this far when the recording began.
        const last = own[own.length - 1].text;
        this.steps.push(`  - wait-for: {console: ${quote(escapeRegex(last))}, timeout: 20000}`);
      }
    }

    // What the unit showed: bursts on the line (from the serial log), the
    // page's mode and the unit's time (from the state).
    sawBursts(bursts) {
      if (!this.recording) {
        return;
      }
      for (const b of bursts) {
        if (b.name && !kTick.has(b.name)) {
          this.commands.push(b.name);
          this.seenAt = Math.max(this.seenAt, b.t_ms);
        }
      }
    }

    sawState(s) {
      if (!this.recording) {
        return;
      }
      if (s.ui.mode !== this.mode) {
        this.mode = s.ui.mode;
        this.modeSeen = s.ui.mode;
        this.seenAt = Math.max(this.seenAt, s.unit.uptime_ms);
      }
      this.now = s.unit.uptime_ms;
    }

    timeout() {
      const took = Math.max(0, this.seenAt - this.actedAt);
      return Math.min(kLongestWaitMs, Math.ceil((2 * took) / 1000) * 1000 + kSlackMs);
    }

    // The waits for what was seen since the last action.
    flush() {
      const t = this.timeout();
      for (const c of this.commands) {
        this.steps.push(`  - wait-for: {command: ${c}, timeout: ${t}}`);
      }
      if (this.modeSeen) {
        this.steps.push(`  - wait-for: {mode: ${this.modeSeen}, timeout: ${t}}`);
      }
      this.commands = [];
      this.modeSeen = null;
      this.actedAt = this.now !== undefined ? this.now : this.seenAt;
      this.seenAt = this.actedAt;
    }

    // An action the page sent: path and body as posted; shownButtons gives
    // the OSD buttons shown now (/api/overlay), so a tap on one is named.
    action(path, body, shownButtons) {
      if (!this.recording) {
        return;
      }
      const step = this.stepFor(path, body, shownButtons() || []);
      if (step === undefined) {
        return;
      }
      this.flush();
      this.steps.push(...[].concat(step));
    }

    stepFor(path, body, buttons) {
      switch (path) {
        case '/api/touch': {
          if (body.down) {
            // The buttons shown when the finger came down are the ones it hit.
            this.down = { x: body.x, y: body.y, buttons };
            return undefined;
          }
          const d = this.down;
          this.down = null;
          if (d && Math.abs(d.x - body.x) <= 3 && Math.abs(d.y - body.y) <= 3) {
            const b = d.buttons.find((k) => d.x >= k.x && d.x < k.x + k.w && d.y >= k.y && d.y < k.y + k.h);
            return b ? `  - tap: ${quote(b.name)}` : `  - tap: {x: ${d.x}, y: ${d.y}}`;
          }
          const steps = [];
          if (d) {
            steps.push(`  - press: {x: ${d.x}, y: ${d.y}}`);
          }
          steps.push(`  - release: {x: ${body.x}, y: ${body.y}}`);
          return steps;
        }
        case '/api/tap':
          return `  - tap: {x: ${body.x}, y: ${body.y}}`;
        case '/api/power':
          return `  - power: ${body.state}`;
        case '/api/focus':
          return `  - focus: ${body.to}`;
        case '/api/signal':
          return `  - signal: ${body.event}`;
        case '/api/launch':
          return body.args ? `  - launch: {program: ${body.program}, args: ${quote(body.args)}}`
                           : `  - launch: ${body.program}`;
        case '/api/gps':
          if (body.source !== undefined) {
            return `  - gps: ${quote(body.source)}`;
          }
          return `  # the GPS receiver: ${JSON.stringify(body)} (no step for it)`;
        case '/api/clock':
          return undefined;  // the clock's own pace is not part of a session
        default:
          return `  # ${path} ${JSON.stringify(body)} (no step for it)`;
      }
    }

    // Ends the recording: the scenario's text.
    stop() {
      this.flush();
      const steps = this.steps;
      this.steps = null;
      if (!steps.some((s) => s.startsWith('  - '))) {
        steps.unshift('  - wait-for: {elapsed: 1}');
      }
      return [
        `# Recorded on the simulator's page, ${new Date().toISOString().slice(0, 19)}Z` +
          (this.startedIn && this.startedIn !== 'none' ? `; the front end showed ${this.startedIn} at the start` : ''),
        'name: recorded session',
        'steps:',
        ...steps,
        '',
      ].join('\n');
    }
  }

  window.ScenarioRecorder = ScenarioRecorder;
})();
