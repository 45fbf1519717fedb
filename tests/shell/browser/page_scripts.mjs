// The main window's document-start scripts in headless Chromium, in the order the shell gives
// them, over a fake command bridge that records each invocation.
// Usage: node page_scripts.mjs <main_window_scripts>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { launchChromium } from '../../chromium_launch.mjs';

const ORIGIN = 'http://127.0.0.1:43817';
const { bridge_global: bridgeGlobal, scripts } = JSON.parse(execFileSync(process.argv[2], { encoding: 'utf8' }));
const testPage = readFileSync(new URL('./test_page.html', import.meta.url), 'utf8');

// Installed before the shell's scripts, so the bridge's own start-up script finds the global
// taken and leaves it. Every invocation is recorded; `mode` picks the answers: "desktop" answers
// as the native side does, "refused" rejects every command as the access check would. Keys in
// `held` wait for window.__release(key).
function fakeBridge({ name, mode, held }) {
  const calls = [];
  const waiting = {};
  const desktop = {
    'plugin:notification|is_permission_granted': true,
    'plugin:notification|request_permission': 'granted',
    'plugin:notification|notify': null,
    'plugin:opener|open_url': null,
  };
  window.__calls = calls;
  window.__release = (key) => { (waiting[key] || []).forEach((go) => go()); delete waiting[key]; };
  window[name] = {
    invoke(key, args, options) {
      calls.push({ key, args: args === undefined ? null : JSON.parse(JSON.stringify(args)),
                   options: arguments.length > 2 ? options : 'none' });
      const answer = () => {
        if (mode === 'refused') throw `Command ${key} not allowed by ACL`;
        if (key === 'plugin:notification|notify' && args.options.title === 'native failure') throw 'no desktop';
        return desktop[key];
      };
      if (!held.includes(key)) return Promise.resolve().then(answer);
      return new Promise((resolve) => (waiting[key] ||= []).push(resolve)).then(answer);
    },
  };
}

async function openPage(browser, { mode = 'desktop', held = [], withBridge = true, only = null } = {}) {
  const context = await browser.newContext();
  await context.route(`${ORIGIN}/**`, (route) => route.request().url() === `${ORIGIN}/`
    ? route.fulfill({ contentType: 'text/html', body: testPage })
    : route.fulfill({ status: 404, body: '' }));
  const page = await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  if (withBridge) await page.addInitScript(fakeBridge, { name: bridgeGlobal, mode, held });
  for (const script of only ?? scripts) await page.addInitScript({ content: script });
  await page.goto(`${ORIGIN}/`);
  return page;
}

// Uncaught errors of any page a test opened (a script that does not even parse shows here).
const pageErrors = [];

const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
const calls = (page, key) => page.evaluate((key) => window.__calls.filter((c) => c.key === key), key);

const tests = {
  async 'permission reads "default" until the probe answers, then "granted"'(browser) {
    const page = await openPage(browser, { held: ['plugin:notification|is_permission_granted'] });
    assert.equal(await page.evaluate(() => Notification.permission), 'default');
    await page.evaluate(() => window.__release('plugin:notification|is_permission_granted'));
    await settle(page);
    assert.equal(await page.evaluate(() => Notification.permission), 'granted');
    // The shim sends its probe without arguments or options.
    const probes = await calls(page, 'plugin:notification|is_permission_granted');
    assert.ok(probes.some((c) => c.args === null && c.options === 'none'));
  },

  async 'the shim replaces the plug-in\'s Notification with a standard interface'(browser) {
    const page = await openPage(browser);
    const seen = await page.evaluate(() => {
      const d = Object.getOwnPropertyDescriptor(window, 'Notification');
      const p = Object.getOwnPropertyDescriptor(Notification, 'permission');
      return { writable: d.writable, configurable: d.configurable, enumerable: d.enumerable,
               maxActions: Notification.maxActions, permissionSetter: p.set === undefined,
               withoutNew: (() => { try { Notification('x'); return 'called'; } catch (e) { return e.name; } })() };
    });
    assert.deepEqual(seen, { writable: true, configurable: true, enumerable: false, maxActions: 2,
                             permissionSetter: true, withoutNew: 'TypeError' });
    // A write to the read-only permission is dropped.
    assert.equal(await page.evaluate(() => { Notification.permission = 'denied'; return Notification.permission; }), 'granted');
  },

  async 'requestPermission resolves "granted" and calls the callback with it'(browser) {
    const page = await openPage(browser);
    const seen = await page.evaluate(async () => {
      const given = [];
      const state = await Notification.requestPermission((s) => given.push(s));
      return { state, given, now: Notification.permission };
    });
    assert.deepEqual(seen, { state: 'granted', given: ['granted'], now: 'granted' });
  },

  async 'a notification sends exactly its title and body; handlers as the interface says'(browser) {
    const page = await openPage(browser);
    const seen = await page.evaluate(async () => {
      const events = [];
      const n = new Notification('Title', { body: 'Body', tag: 'room-1', icon: '/i.png', silent: true,
                                            requireInteraction: true, data: { x: 1 } });
      const fields = Object.keys(n);
      n.onclick = () => events.push('click');
      await new Promise((resolve) => { n.onshow = (...a) => { events.push(`show ${a.length}`); resolve(); }; });
      n.onclose = () => events.push('close');
      n.close();
      events.push('after close');
      const empty = new Notification(null);
      const late = new Notification('x', { body: 0, tag: '' });
      return { events, fields, tag: n.tag, emptyTitle: empty.title, emptyBody: empty.body,
               lateBody: late.body, lateTag: late.tag };
    });
    assert.deepEqual(seen.events, ['show 0', 'close', 'after close']);
    assert.deepEqual(seen.fields, ['title', 'body', 'tag', 'onclick', 'onclose', 'onshow', 'onerror']);
    assert.equal(seen.tag, 'room-1');
    assert.deepEqual([seen.emptyTitle, seen.emptyBody, seen.lateBody, seen.lateTag], ['', '', '', '']);
    const sent = (await calls(page, 'plugin:notification|notify')).map((c) => [c.args, c.options]);
    assert.deepEqual(sent, [
      [{ options: { title: 'Title', body: 'Body' } }, 'none'],
      [{ options: { title: '', body: '' } }, 'none'],
      [{ options: { title: 'x', body: '' } }, 'none'],
    ]);
  },

  async 'addEventListener keeps the last handler per type; the rest does nothing'(browser) {
    const page = await openPage(browser);
    const seen = await page.evaluate(async () => {
      const n = new Notification('t');
      const first = () => 'first';
      const second = () => 'second';
      n.addEventListener('click', first);
      n.addEventListener('click', second, { once: true });
      n.removeEventListener('click', second);
      n.addEventListener('other', first);
      const errors = [];
      n.addEventListener('error', (reason) => errors.push(reason));
      const throwing = new Notification('native failure');
      await new Promise((resolve) => {
        throwing.onerror = (reason) => { errors.push(reason); resolve(); throw new Error('dropped'); };
      });
      return { click: n.onclick === second, other: 'onother' in n, dispatched: n.dispatchEvent(new Event('click')),
               errors };
    });
    assert.deepEqual(seen, { click: true, other: false, dispatched: false, errors: ['no desktop'] });
  },

  async 'refused commands: permission stays, requestPermission resolves it, notifications fail'(browser) {
    const page = await openPage(browser, { mode: 'refused' });
    const seen = await page.evaluate(async () => {
      const given = [];
      const state = await Notification.requestPermission((s) => given.push(s));
      const reason = await new Promise((resolve) => { new Notification('t').onerror = resolve; });
      return { state, given, now: Notification.permission, reason };
    });
    assert.deepEqual(seen, { state: 'default', given: [], now: 'default',
                             reason: 'Command plugin:notification|notify not allowed by ACL' });
  },

  async 'without the bridge the shim leaves the window\'s Notification as it was'(browser) {
    const page = await openPage(browser, { withBridge: false, only: [scripts[scripts.length - 1]] });
    assert.match(await page.evaluate(() => String(window.Notification)), /\[native code\]/);
  },

  async 'alone, the plug-in\'s own Notification also reaches the notify command'(browser) {
    const plugin = scripts.find((s) => s.startsWith('(function () { ') && s.includes('plugin:notification|notify'));
    const page = await openPage(browser, { only: [plugin] });
    await settle(page);
    const seen = await page.evaluate(() => { new Notification('a', { body: 'b' }); return Notification.permission; });
    assert.equal(seen, 'granted');
    const sent = await calls(page, 'plugin:notification|notify');
    assert.deepEqual(sent.map((c) => c.args), [{ options: { title: 'a', body: 'b' } }]);
  },

  async 'lazy images and frames load eagerly, at start and when inserted later'(browser) {
    const page = await openPage(browser);
    const loading = () => page.evaluate(() => Object.fromEntries(
      [...document.querySelectorAll('[id]')].map((e) => [e.id, e.getAttribute('loading')])
        .concat([['shadowed', document.getElementById('host').shadowRoot.getElementById('shadowed').getAttribute('loading')]])));
    assert.deepEqual(await page.evaluate(() => window.seenByPageScript), 'lazy');
    const start = await loading();
    assert.deepEqual(
      [start.lazy, start.frame, start.caps, start.auto, start.none, start.div, start.shadowed],
      ['eager', 'eager', 'LAZY', 'auto', null, 'lazy', 'lazy']);

    await page.evaluate(() => {
      const added = document.createElement('img');
      added.id = 'added';
      added.setAttribute('loading', 'lazy');
      document.body.append(added);
      const wrapper = document.createElement('section');
      wrapper.id = 'wrapper';
      wrapper.setAttribute('loading', 'lazy');
      wrapper.innerHTML = '<p><iframe id="nested" loading="lazy"></iframe><img id="nestedCaps" loading="Lazy"></p>';
      document.body.append(wrapper);
      document.getElementById('auto').setAttribute('loading', 'lazy');
      document.getElementById('div').setAttribute('loading', 'lazy');
    });
    await settle(page);
    const later = await loading();
    assert.deepEqual(
      [later.added, later.nested, later.auto, later.wrapper, later.nestedCaps, later.div],
      ['eager', 'eager', 'eager', 'lazy', 'Lazy', 'lazy']);
  },

  async 'link clicks: new-tab web, mail and telephone links go to the opener'(browser) {
    const page = await openPage(browser);
    const cases = [
      // [anchor id, click options, expected URL or null]
      ['blank', {}, 'https://example.com/page'],
      ['mail', {}, 'mailto:someone@example.com'],
      ['tel', {}, 'tel:+100'],
      ['inner', {}, 'https://example.com/wrapped'],
      ['shadowlink', {}, 'https://example.com/shadow'],
      ['blank', { altKey: true }, null],
      ['blank', { metaKey: true }, null],
      ['blank', { button: 1 }, null],
      ['same', {}, null],
      ['same', { ctrlKey: true }, `${ORIGIN}/halls`],
      ['same', { shiftKey: true }, `${ORIGIN}/halls`],
      ['js', {}, null],
      ['data', {}, null],
      ['blob', {}, null],
      ['file', {}, null],
      ['empty', {}, null],
      ['prevented', {}, null],
    ];
    for (const [id, options, expected] of cases) {
      const before = (await calls(page, 'plugin:opener|open_url')).length;
      const prevented = await page.evaluate(({ id, options }) => {
        const host = document.getElementById('host').shadowRoot;
        const target = document.getElementById(id) || host.getElementById(id);
        const click = new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, ...options });
        target.dispatchEvent(click);
        return window.lastClickPrevented;
      }, { id, options });
      const sent = (await calls(page, 'plugin:opener|open_url')).slice(before);
      const label = `${id} ${JSON.stringify(options)}`;
      assert.deepEqual(sent.map((c) => [c.args, c.options]), expected ? [[{ url: expected }, 'none']] : [], label);
      // The page's own handler prevents "prevented"; otherwise prevented exactly when sent.
      assert.equal(prevented, id === 'prevented' || expected !== null, label);
    }

    // A real mouse click on a new-tab link opens no tab and leaves the window where it was.
    let popups = 0;
    page.context().on('page', () => popups++);
    await page.evaluate(() => window.removeEventListener('click', window.stopNavigation));
    await page.click('#blank');
    await settle(page);
    assert.equal(popups, 0);
    assert.equal(page.url(), `${ORIGIN}/`);
    assert.equal((await calls(page, 'plugin:opener|open_url')).at(-1).args.url, 'https://example.com/page');
  },
};

const browser = await launchChromium(chromium);
let failed = false;
try {
  for (const [name, test] of Object.entries(tests)) {
    try {
      pageErrors.length = 0;
      await test(browser);
      assert.deepEqual(pageErrors, [], 'errors in the page');
      console.log(`ok ${name}`);
    } catch (error) {
      failed = true;
      console.log(`FAILED ${name}\n${error.stack}`);
    }
  }
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
