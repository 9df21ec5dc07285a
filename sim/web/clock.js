// The unit's clock: pause and run, step a stopped clock, change the speed.
// Self-contained: it reads and sets /api/clock and touches only its own
// block of the page.
(() => {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const run = $('clock-run');
  const step = $('clock-step');
  const stepMs = $('clock-step-ms');
  const speed = $('clock-speed');
  const state = $('clock-state');
  if (!run || !step || !stepMs || !speed || !state) {
    return;
  }
  let busy = false;
  let last = null;

  function show(c) {
    last = c;
    run.textContent = c.running ? 'pause' : 'run';
    step.disabled = c.running || busy;
    const s = String(c.speed);
    if (![...speed.options].some((o) => o.value === s)) {
      speed.add(new Option(`${s}×`, s));
    }
    if (document.activeElement !== speed) {
      speed.value = s;
    }
    const frozen = c.frozen_programs > 0 ? `, ${c.frozen_programs} frozen` : '';
    state.textContent = `${c.running ? 'runs' : 'stopped'} at ${c.unit_ms} ms${frozen}`;
  }

  async function post(body) {
    busy = true;
    step.disabled = true;
    try {
      const res = await fetch('/api/clock', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      const answer = await res.json().catch(() => null);
      if (!res.ok) {
        state.textContent = answer && answer.error ? answer.error : `error ${res.status}`;
        return;
      }
      if (answer) {
        show(answer);
      }
    } catch (err) {
      state.textContent = String(err);
    } finally {
      busy = false;
      if (last) {
        step.disabled = last.running;
      }
    }
  }

  async function poll() {
    if (!busy) {
      try {
        const res = await fetch('/api/clock', { cache: 'no-store' });
        if (res.ok) {
          show(await res.json());
        }
      } catch (err) {
        // The page's own link status tells when the simulator is gone.
      }
    }
    setTimeout(poll, 1000);
  }

  run.addEventListener('click', () => post({ run: !(last && last.running) }));
  step.addEventListener('click', () => post({ advance_ms: Number(stepMs.value) }));
  speed.addEventListener('change', () => post({ speed: Number(speed.value) }));
  poll();
})();
