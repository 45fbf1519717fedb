// Headless Chromium opens hub WebSockets through the gateway and reports the close codes the
// page sees. Usage: node close_codes.mjs <bridge_fixture>
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chromium } from 'playwright-core';
import { launchChromium } from '../../chromium_launch.mjs';

async function startFixture(fixture, mode) {
  const child = spawn(fixture, [mode], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [chunk] = await once(child.stdout, 'data');
  return { child, port: Number(String(chunk).trim()) };
}

// Opens a WebSocket from a page of the gateway's own origin; optionally sends one message
// once open. Resolves with what the page saw.
async function closeSeen(page, port, send) {
  await page.goto(`http://127.0.0.1:${port}/`);
  return page.evaluate(({ port, send }) => new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/hubs/channels?id=1`);
    let opened = false;
    socket.onopen = () => { opened = true; if (send) socket.send(send); };
    socket.onclose = (event) => resolve({ opened, code: event.code, reason: event.reason });
  }), { port, send });
}

const cases = [
  { mode: 'service', send: 'close 1008', expected: 1005 },
  { mode: 'service', send: 'close-and-drop 1008', expected: 1005 },
  { mode: 'unreachable', send: null, expected: 1006 },
];

const browser = await launchChromium(chromium);
let failed = false;
try {
  const page = await browser.newPage();
  for (const { mode, send, expected } of cases) {
    const { child, port } = await startFixture(process.argv[2], mode);
    try {
      const seen = await closeSeen(page, port, send);
      const ok = seen.opened && seen.code === expected;
      failed ||= !ok;
      console.log(`${ok ? 'ok' : 'FAILED'} ${mode}: opened=${seen.opened} code=${seen.code} (expected ${expected})`);
    } finally {
      child.stdin.end();
      await once(child, 'exit');
    }
  }
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
