// The main window's root in chromium with the fake bridge: the boot screen and its retries, the
// screen choice, the shell's bars and footer, and what switching pages asks of the core.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  SIGNED_IN,
  SIGNED_OUT,
  commandLog,
  scenario,
  screenshot,
  startMainPages,
} from './support/main-page.js';
import { STORE_COMMANDS } from './support/screen-fixtures.js';

let env;

before(async () => {
  env = await startMainPages();
});

after(async () => {
  await env?.close();
});

const textOf = (page) => page.locator('#root').innerText();

test('a pending first read keeps the blank boot screen', async () => {
  const page = await env.open(scenario({ held: ['account_status'] }), { clock: true });
  await page.locator('.boot').waitFor();
  await page.clock.runFor(60000);
  assert.equal(await page.evaluate(() => globalThis.fakeBridge.heldCount('account_status')), 1);
  assert.equal(await page.locator('#root').innerHTML(), '<div class="boot"></div>');
  const background = await page.locator('.boot').evaluate((el) => getComputedStyle(el).backgroundColor);
  assert.equal(background, 'rgb(0, 0, 0)');
  await page.close();
});

test('a refused first read is asked again after 1, 2 and 4 s, then offers to try again', async () => {
  const refused = "Couldn't read your settings.";
  const page = await env.open(scenario({ failures: { get_settings: refused } }), { clock: true });
  await page.locator('.boot').waitFor();
  const asks = () => page.evaluate(() => globalThis.fakeBridge.callsOf('get_settings').length);
  // The first ask goes out within the first frame; then [ms to run, asks so far], each step
  // a little before or after a wait of 1, 2 or 4 s ends.
  for (const [ms, count] of [[100, 1], [850, 1], [200, 2], [1800, 2], [300, 3], [3500, 3]]) {
    await page.clock.runFor(ms);
    assert.equal(await asks(), count, `after ${ms} ms more`);
    assert.equal(await page.locator('.boot').innerHTML(), '');
  }
  await page.clock.runFor(400);
  const alert = page.getByRole('alert');
  await alert.waitFor();
  assert.equal(await asks(), 4);
  assert.equal(await alert.locator('p').textContent(), "Quorvane couldn't load your settings.");
  await screenshot(page, 'boot-failed-1040x720');

  await page.evaluate(() => globalThis.fakeBridge.hold('get_settings'));
  await page.getByRole('button', { name: 'Try again' }).click();
  await page.clock.runFor(100);
  // Asked at once; while that call is pending the screen is blank again.
  assert.equal(await asks(), 5);
  assert.equal(await page.locator('.boot').innerHTML(), '');
  await page.evaluate(() =>
    globalThis.fakeBridge.release('get_settings', 0, { ok: globalThis.__scenario.replies.get_settings }),
  );
  await page.locator('.topbar').waitFor();
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the screen follows the settings and the sign-in status', async () => {
  // [account, onboarded, what shows]
  const cases = [
    [SIGNED_IN, true, '.topbar'],
    [SIGNED_IN, false, 'text=Quorvane Collector: your trophy cabinet'],
    [SIGNED_OUT, true, 'text=Sign in with WoW Quorvane'],
    [{ signedIn: true, email: 'a@b.c', battletag: null }, true, 'text=Sign in with WoW Quorvane'],
    [{ signedIn: true, email: 'a@b.c', battletag: '' }, true, 'text=Sign in with WoW Quorvane'],
  ];
  for (const [account, onboarded, selector] of cases) {
    const page = await env.open(
      scenario({ settings: { onboarded }, replies: { account_status: account } }),
    );
    await page.locator(selector).first().waitFor();
    assert.equal(await page.locator('.site-links').count(), 1, selector);
    await page.close();
  }
});

test('a lapsed sign-in returns to the page that was open', async () => {
  const page = await env.open();
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.locator('.topbar-title').waitFor();
  await page.evaluate(() => globalThis.fakeBridge.emit('signin-changed', { signedIn: false, email: null, battletag: null }));
  await page.getByText('Sign in with WoW Quorvane').waitFor();
  await page.evaluate((account) => globalThis.fakeBridge.emit('signin-changed', account), SIGNED_IN);
  assert.equal(await page.locator('.topbar-title').textContent(), 'Settings');
  await page.close();
});

test('top bars: the gear button, Back and the Settings title', async () => {
  const page = await env.open();
  const gear = page.getByRole('button', { name: 'Settings' });
  assert.equal(await gear.getAttribute('title'), 'Settings');
  assert.equal(await page.locator('.topbar .brand-logo').evaluate((el) => el.height), 32);
  const bar = await page.locator('.topbar').evaluate((el) => {
    const style = getComputedStyle(el);
    return [el.getBoundingClientRect().height, style.paddingLeft, style.paddingRight, style.borderBottomStyle];
  });
  assert.deepEqual(bar, [64, '28px', '24px', 'solid']);
  await screenshot(page, 'home-placeholder-1040x720');

  await page.getByRole('button', { name: 'Doran' }).click();
  const back = page.getByRole('button', { name: 'Back' });
  assert.equal(await back.locator('svg').getAttribute('width'), '16');
  await page.getByRole('button', { name: 'Settings' }).click();
  const title = page.locator('.topbar-title');
  assert.equal(await title.textContent(), 'Settings');
  assert.deepEqual(
    await title.evaluate((el) => [el.tagName, getComputedStyle(el).fontSize, getComputedStyle(el).fontWeight]),
    ['H1', '22px', '800'],
  );
  assert.equal(await page.locator('.topbar-spacer').evaluate((el) => el.getBoundingClientRect().width), 90);
  await back.click();
  await page.getByRole('button', { name: 'Doran' }).waitFor();
  await page.close();
});

test('footer links open through the core and the page never navigates', async () => {
  const page = await env.open();
  const links = page.locator('.site-links button');
  await links.first().waitFor();
  const labels = await links.allTextContents();
  assert.equal(labels.length, 3);
  const start = page.url();
  for (let i = 0; i < 3; i += 1) await links.nth(i).click();
  const opened = await page.evaluate(() =>
    globalThis.fakeBridge.callsOf('open_external').map((call) => call.args.url),
  );
  assert.equal(opened.length, 3);
  opened.forEach((url, i) => {
    assert.equal(new URL(url).protocol, 'https:');
    assert.equal(new URL(url).host, labels[i]);
  });
  assert.equal(page.url(), start);
  await page.close();
});

test('switching home, Settings, home, a sheet, home asks the core for none of the stored values', async () => {
  const page = await env.open();
  await page.getByRole('button', { name: 'Doran' }).waitFor();
  const before = await commandLog(page);
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByRole('button', { name: 'Doran' }).click();
  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByRole('button', { name: 'Doran' }).waitFor();
  const sent = (await commandLog(page)).slice(before.length);
  assert.deepEqual(sent.filter((cmd) => STORE_COMMANDS.includes(cmd)), []);
  await page.close();
});

test('nothing left the machine', () => {
  assert.deepEqual(env.outsideRequests, []);
});
