// The Settings page drawn by chromium against the built screen page with the fake bridge.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { calls, startScreens } from './support/screen-page.js';
import { account, baseReplies, localChars, settings } from './support/screen-fixtures.js';

let screens;

before(async () => {
  screens = await startScreens();
});

after(async () => {
  await screens?.stop();
});

const addon = (id, name, available, installed, version) => ({
  updateFailed: false,
  id,
  name,
  available,
  installed,
  version,
});
const addons = [
  addon('quorvane', 'Quorvane Collector', true, true, '3.2.0'),
  addon('zelvik', 'Zelvik', true, false, null),
  addon('tallowmark', 'Tallowmark', false, false, null),
];

function openSettings(extra = {}, more = {}) {
  return screens.open({
    screen: 'settings',
    replies: baseReplies({
      addons_status: addons,
      app_info: { version: '1.4.2', platform: 'linux', usageUrl: null },
      update_ready: null,
      ...extra,
    }),
    ...more,
  });
}

const section = (page, title) =>
  page.locator('.settings-row', { has: page.locator(`h2:text-is("${title}")`) });

test('the five sections and their texts', async () => {
  const page = await openSettings({
    wow_characters: localChars(undefined, { problem: 'Couldn’t read your Zelvik data.' }),
  });
  await page.locator('.about-version:text-is("Quorvane 1.4.2")').waitFor();
  assert.deepEqual(await page.locator('.settings-row > h2').allTextContents(), [
    'Account',
    'Add-ons',
    'Sharing',
    'Privacy',
    'About',
  ]);
  assert.equal(await page.locator('.topbar-title').textContent(), 'Settings');
  const accountRow = section(page, 'Account');
  assert.equal(await accountRow.locator('strong').textContent(), 'ada@example.org');
  assert.equal(await accountRow.locator('.muted').textContent(), 'Ada#1234');
  assert.deepEqual(await section(page, 'Privacy').locator('li').allTextContents(), [
    'Quorvane looks up your characters and their guild on quorvane.app.',
    'quorvane.app keeps your email and BattleTag only for your account.',
    'Quorvane never reads your screen or presses keys. ' +
      'It only adds and updates the add-ons you choose.',
  ]);
  const addonsRow = section(page, 'Add-ons');
  // The add-on that is not offered: "Coming soon" and no button.
  const tallowmark = addonsRow.locator('.addon-row', { hasText: 'Tallowmark' });
  assert.equal(await tallowmark.locator('.addon-side').textContent(), 'Coming soon');
  assert.equal(await tallowmark.locator('button').count(), 0);
  // The folder with "Change", then the local list's problem in red.
  assert.equal(await addonsRow.locator('.folder-path').textContent(), '/games/wow');
  assert.equal(await addonsRow.getByRole('button', { name: 'Change' }).count(), 1);
  assert.equal(
    await addonsRow.locator('.settings-body > .field-note.is-error').textContent(),
    'Couldn’t read your Zelvik data.',
  );
  const share = section(page, 'Sharing').getByRole('checkbox', { name: /Share what you discover/ });
  assert.equal(await share.isChecked(), true);
  // No staged update: no restart line.
  assert.equal(await page.getByText('A new version of Quorvane is ready.').count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Restart now' }).count(), 0);
  assert.equal(await section(page, 'About').locator('.brand-logo').getAttribute('height'), '28');
  assert.deepEqual(page.problems, []);
  await screens.screenshot(page, 'settings-1040x720');
  await page.setViewportSize({ width: 880, height: 620 });
  await screens.screenshot(page, 'settings-880x620');
  await page.close();
});

test('the version line reads "Quorvane " alone until app_info answers', async () => {
  const page = await openSettings({}, { hold: ['app_info'] });
  await page.locator('.about-version').waitFor();
  assert.equal(await page.locator('.about-version').textContent(), 'Quorvane ');
  await page.evaluate(() =>
    globalThis.fakeBridge.release('app_info', 0, { error: 'Something went wrong.' }),
  );
  await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
  assert.equal(await page.locator('.about-version').textContent(), 'Quorvane ');
  await page.close();
});

test('an update staged while open shows the restart line; a failed restart ends', async () => {
  const page = await openSettings({}, { hold: ['update_restart'] });
  await page.locator('.about-version:text-is("Quorvane 1.4.2")').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Restart now' }).count(), 0);
  await page.evaluate(() => {
    globalThis.fakeBridge.reply('update_ready', '1.5.0');
    globalThis.fakeBridge.emit('update-ready', '1.5.0');
  });
  const restart = page.getByRole('button', { name: 'Restart now' });
  await restart.waitFor();
  assert.equal(await page.getByText('A new version of Quorvane is ready.').count(), 1);
  await restart.click();
  await page.waitForFunction(() => globalThis.fakeBridge.heldCount('update_restart') === 1);
  assert.equal(await restart.isDisabled(), true);
  await page.evaluate(() =>
    globalThis.fakeBridge.release('update_restart', 0, { error: 'Couldn’t install the update.' }),
  );
  await page.waitForFunction(
    () => !document.querySelector('.about-update button').disabled,
  );
  assert.equal(await page.getByRole('alert').count(), 0);
  await page.close();
});

test('a sharing change that cannot be saved shows the alert, the stored value stays', async () => {
  const page = await openSettings({}, { hold: ['update_settings'] });
  const box = page.getByRole('checkbox', { name: /Share what you discover/ });
  await box.waitFor();
  await box.click();
  await page.waitForFunction(() => globalThis.fakeBridge.heldCount('update_settings') === 1);
  assert.equal(await box.isDisabled(), true);
  assert.deepEqual((await calls(page, 'update_settings'))[0].args, {
    patch: { shareSightings: false },
  });
  await page.evaluate(() =>
    globalThis.fakeBridge.release('update_settings', 0, {
      error: 'Couldn’t save your settings.',
    }),
  );
  const alert = page.getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.textContent(), 'Couldn’t save your choice. Try again.');
  assert.equal(await box.isChecked(), true);
  assert.equal(await box.isDisabled(), false);
  await screens.screenshot(page, 'settings-share-failed-1040x720');
  // A saved change clears the alert and shows the stored value.
  await box.click();
  assert.equal(await alert.count(), 0);
  await page.evaluate((saved) => {
    globalThis.fakeBridge.release('update_settings', 1, { ok: saved });
  }, { ...settings, shareSightings: false });
  await page.waitForFunction(() => !document.querySelector('.share-toggle input').checked);
  assert.equal(await alert.count(), 0);
  await page.close();
});

test('sign out: disabled while asked and after success, enabled after a failure', async () => {
  const page = await openSettings({}, { hold: ['account_sign_out'] });
  const button = page.getByRole('button', { name: 'Sign out' });
  await button.click();
  await page.waitForFunction(() => globalThis.fakeBridge.heldCount('account_sign_out') === 1);
  assert.equal(await button.isDisabled(), true);
  await page.evaluate(() =>
    globalThis.fakeBridge.release('account_sign_out', 0, { error: 'Couldn’t sign out.' }),
  );
  await page.waitForFunction(() => !document.querySelector('.account-line button').disabled);
  await button.click();
  await page.evaluate(() =>
    globalThis.fakeBridge.release('account_sign_out', 1, {
      ok: { signedIn: false, email: null, battletag: null },
    }),
  );
  // The store holds the new status; the button stays disabled until the page is replaced.
  await page.waitForFunction(() => document.querySelector('.account-email').textContent === '');
  assert.equal(await button.isDisabled(), true);
  await page.close();
});

test('"Run setup again" asks for the first-run flow', async () => {
  const page = await openSettings({ update_settings: { ...settings, onboarded: false } });
  await page.getByRole('button', { name: 'Run setup again' }).click();
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('update_settings').length === 1);
  assert.deepEqual((await calls(page, 'update_settings'))[0].args, { patch: { onboarded: false } });
  await page.close();
});

test('account text is drawn as text', async () => {
  const email = '<img src=x onerror="globalThis.pwned=1">';
  const page = await openSettings({ account_status: { ...account, email } });
  await page.locator('.account-email').waitFor();
  assert.equal(await page.locator('.account-email').textContent(), email);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.equal(await page.evaluate(() => globalThis.pwned), undefined);
  await page.close();
});

test('the keyboard walks the page in reading order, and Back leaves', async () => {
  const page = await openSettings({ update_ready: '1.5.0' });
  await page.getByRole('button', { name: 'Restart now' }).waitFor();
  const names = [];
  for (let i = 0; i < 7; i += 1) {
    await page.keyboard.press('Tab');
    names.push(
      await page.evaluate(() => {
        const el = document.activeElement;
        return el.type === 'checkbox' ? 'checkbox' : el.textContent.trim();
      }),
    );
  }
  assert.deepEqual(names, [
    'Back',
    'Sign out',
    'Install',
    'Change',
    'checkbox',
    'Restart now',
    'Run setup again',
  ]);
  await page.getByRole('button', { name: 'Back' }).focus();
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.equal(outline, 'solid');
  assert.equal(await page.evaluate(() => globalThis.fakeBridge.subscribers('update-ready')), 1);
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => globalThis.navigations), ['home']);
  // The closed page no longer listens for staged updates.
  await page.waitForFunction(() => globalThis.fakeBridge.subscribers('update-ready') === 0);
  await page.close();
});

test('no request left the machine', () => {
  assert.deepEqual(screens.outsideRequests, []);
});
