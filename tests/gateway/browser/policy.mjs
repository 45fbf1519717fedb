// Headless Chromium loads the embedded page through the gateway and reports what its content
// security policy allowed. Usage: node policy.mjs <policy_fixture>
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chromium } from 'playwright-core';
import { launchChromium } from '../../chromium_launch.mjs';

const child = spawn(process.argv[2], [], { stdio: ['pipe', 'pipe', 'inherit'] });
const [chunk] = await once(child.stdout, 'data');
const origin = `http://127.0.0.1:${Number(String(chunk).trim())}`;

const browser = await launchChromium(chromium);
let failed = false;
const check = (ok, what) => { failed ||= !ok; console.log(`${ok ? 'ok' : 'FAILED'} ${what}`); };
try {
  const page = await browser.newPage();
  for (const path of ['/', '/chat/general']) {
    const response = await page.goto(origin + path);
    const policy = response.headers()['content-security-policy'] ?? '';
    const scriptSources = (policy.split('; ').find((d) => d.startsWith('script-src ')) ?? '').split(' ');
    check(scriptSources.filter((s) => s.startsWith("'sha256-")).length === 2,
          `${path}: script-src lists the script file's and the inline script's hashes`);
    const seen = await page.evaluate(async () => {
      let fetchRefused = false;
      try { await fetch('https://example.invalid/'); } catch { fetchRefused = true; }
      await new Promise((resolve) => setTimeout(resolve, 100));
      return {
        inline: window.inlineRan === true,
        main: window.mainRan === true,
        injected: window.injectedRan === true,
        styled: getComputedStyle(document.body).color,
        fetchRefused,
        violations: window.violations,
      };
    });
    check(seen.inline && seen.main, `${path}: the hashed inline script and the page's own script run`);
    check(!seen.injected && seen.violations.includes('script-src-elem'),
          `${path}: an injected inline script without hash is refused`);
    check(seen.styled === 'rgb(1, 2, 3)', `${path}: inline styles apply`);
    check(seen.fetchRefused && seen.violations.includes('connect-src'),
          `${path}: a fetch of another https origin is refused`);
  }
} finally {
  await browser.close();
  child.stdin.end();
  await once(child, 'exit');
}
process.exit(failed ? 1 : 0);
