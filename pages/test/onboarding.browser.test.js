// The first-run flow and the sign-in screen in chromium with the fake bridge: every step's
// texts, the step rules, the failure paths, a keyboard walk and screenshots at both sizes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  ADDONS,
  SIGNED_IN,
  SIGNED_OUT,
  addon,
  character,
  scenario,
  screenshot,
  startMainPages,
  tabWalk,
} from './support/main-page.js';

let env;

before(async () => {
  env = await startMainPages();
});

after(async () => {
  await env?.close();
});

const bridge = (page, fn, ...args) => page.evaluate(fn, ...args);
const callsOf = (page, cmd) =>
  page.evaluate((name) => globalThis.fakeBridge.callsOf(name).map((call) => call.args), cmd);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const heading = (page) => page.locator('h1').first().textContent();

// A user who has not finished the setup, signed out unless `account` says otherwise.
function newcomer({ account = SIGNED_OUT, settings = {}, replies = {}, failures = {} } = {}) {
  const scene = scenario({ settings: { onboarded: false, ...settings }, failures });
  scene.replies = {
    ...scene.replies,
    account_status: account,
    addons_choose: scene.replies.get_settings,
    ...replies,
  };
  return scene;
}

async function toStep(page, title) {
  await button(page, 'Skip').click();
  await page.getByText('Choose your add-ons').waitFor();
  if (title !== 'Choose your add-ons') {
    await button(page, 'Continue').click();
    await page.locator('h1', { hasText: title }).waitFor();
  }
}

test('the tour: five pages, their texts, dots, Skip, Back and Next', async () => {
  const page = await env.open(newcomer());
  // [title, has Back, has Skip, shows Coming soon]
  const pages = [
    ['Quorvane Collector: your trophy cabinet', false, true, false],
    ['Zelvik: all your characters in one place', true, true, false],
    ['Quorvane Search: find anything in game', true, true, false],
    ["Tallowmark: your guild's website", true, true, true],
    ['Quorvane keeps it all together', true, false, false],
  ];
  for (const [i, [title, back, skip, soon]] of pages.entries()) {
    await page.locator('h1', { hasText: title }).waitFor();
    assert.equal(await page.locator('.page-dots').getAttribute('aria-label'), `Page ${i + 1} of 5`);
    assert.equal(await page.locator('.page-dots .is-current').evaluate((el) => el.getBoundingClientRect().width), 22);
    assert.equal(await button(page, 'Back').count(), back ? 1 : 0, title);
    assert.equal(await button(page, 'Skip').count(), skip ? 1 : 0, title);
    assert.equal(await page.getByText('Coming soon', { exact: true }).count(), soon ? 1 : 0, title);
    assert.equal(await page.locator('.step-bar').count(), 0);
    if (i === 0) await screenshot(page, 'onboarding-tour-1040x720');
    if (i === 4) {
      assert.equal(
        await page.locator('.lead').textContent(),
        'Quorvane installs the add-ons you choose and keeps them up to date. Look up your characters on quorvane.app, and what you discover helps the WoW Quorvane database and map.',
      );
    }
    await button(page, 'Next').click();
  }
  assert.equal(await heading(page), 'Choose your add-ons');
  await button(page, 'Back').click();
  assert.equal(await heading(page), 'Quorvane keeps it all together');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a narrow (zoomed) window puts the tour picture above its text', async () => {
  // [viewport width, picture above the text]
  for (const [width, above] of [[761, false], [760, true]]) {
    const page = await env.open(newcomer(), { size: { width, height: 620 } });
    const title = page.locator('h1');
    await title.waitFor();
    const picture = await page.locator('.tour-picture').boundingBox();
    const text = await title.boundingBox();
    assert.equal(picture.y + picture.height <= text.y, above, `at ${width} px`);
    if (above) assert.ok(picture.width <= 440, `${picture.width}`);
    await page.close();
  }
});

test('choosing add-ons: the defaults, what is sent, and a save that fails', async () => {
  const page = await env.open(newcomer({ failures: { addons_choose: "Couldn't save your settings." } }));
  await toStep(page, 'Choose your add-ons');
  const boxes = page.locator('.addon-picker input[type=checkbox]');
  assert.deepEqual(
    await boxes.evaluateAll((els) => els.map((el) => [el.checked, el.disabled])),
    [[true, false], [true, false], [true, false], [false, true]],
  );
  const tallowmark = page.locator('.addon-row').nth(3);
  assert.equal(await tallowmark.locator('.addon-side').textContent(), 'Coming soon');
  assert.equal(await page.locator('.addon-row').nth(0).locator('.addon-side').textContent(), 'Installed, version 1.2.0');
  assert.equal(await page.locator('.addon-row').nth(2).locator('.addon-side').textContent(), '');
  const share = page.getByRole('checkbox', { name: /Share what you discover/ });
  assert.equal(await share.isChecked(), true);
  assert.match(await share.evaluate((el) => el.labels[0].textContent), /with your character’s name and guild\./);
  await screenshot(page, 'onboarding-addons-1040x720');

  await page.getByRole('checkbox', { name: /^Zelvik/ }).uncheck();
  await share.uncheck();
  await button(page, 'Continue').click();
  const alert = page.getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.textContent(), 'Couldn’t save your choices. Try again.');
  assert.deepEqual(await callsOf(page, 'addons_choose'), [
    { ids: ['quorvane', 'quorvane-search'], shareSightings: false },
  ]);
  // The choices stay as picked and the step stays.
  assert.equal(await heading(page), 'Choose your add-ons');
  assert.equal(await page.getByRole('checkbox', { name: /^Zelvik/ }).isChecked(), false);
  assert.equal(await share.isChecked(), false);

  // Nothing offered selected: Continue stays disabled.
  for (const name of [/^Quorvane Collector/, /^Quorvane Search/]) await page.getByRole('checkbox', { name }).uncheck();
  assert.equal(await button(page, 'Continue').isDisabled(), true);
  await page.close();
});

test('an earlier choice of an add-on that is not offered is never sent', async () => {
  const page = await env.open(
    newcomer({
      settings: { addons: ['tallowmark'] },
      replies: { addons_status: ADDONS.map((a) => ({ ...a, installed: false, version: null })), },
    }),
  );
  await toStep(page, 'Choose your add-ons');
  assert.equal(await button(page, 'Continue').isDisabled(), true);
  await page.getByRole('checkbox', { name: /^Zelvik/ }).check();
  await bridge(page, () => globalThis.fakeBridge.hold('addons_choose'));
  await button(page, 'Continue').click();
  assert.deepEqual(await callsOf(page, 'addons_choose'), [{ ids: ['zelvik'], shareSightings: true }]);
  // While saving, both actions and the boxes are disabled.
  assert.equal(await button(page, 'Continue').isDisabled(), true);
  assert.equal(await button(page, 'Back').isDisabled(), true);
  assert.equal(await page.getByRole('checkbox', { name: /^Zelvik/ }).isDisabled(), true);
  await page.close();
});

test('the add-on step looks for the game folder and keeps the first one found', async () => {
  const page = await env.open(
    newcomer({
      settings: { wowPath: null },
      replies: {
        wow_detect: ['/found/first', '/found/second'],
        wow_inspect: { path: '/found/first/_forever_', accounts: 1, savedFiles: 1, characters: 2, addon: null },
        update_settings: newcomer().replies.get_settings,
      },
    }),
  );
  await toStep(page, 'Choose your add-ons');
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('update_settings').length === 1);
  assert.deepEqual(await callsOf(page, 'wow_inspect'), [{ path: '/found/first' }]);
  assert.deepEqual(await callsOf(page, 'update_settings'), [{ patch: { wowPath: '/found/first/_forever_' } }]);
  await page.close();
});

test('signing in: waiting, cancel, a failure, and on to the install step', async () => {
  const page = await env.open(newcomer());
  await toStep(page, 'Sign in with WoW Quorvane');
  assert.equal(await page.locator('.step-bar').textContent(), 'Step 1 of 3');
  assert.equal(await page.locator('.step-bars .is-current').count(), 1);
  assert.equal(
    await page.locator('.lead').textContent(),
    'Quorvane uses your WoW Quorvane account and finds your characters through Battle.net.',
  );
  assert.equal(await button(page, 'Sign out').count(), 0);
  await screenshot(page, 'onboarding-signin-1040x720');

  await bridge(page, () => globalThis.fakeBridge.hold('account_sign_in').reply('account_cancel_sign_in', null));
  await button(page, 'Sign in').click();
  await page.getByText('Finish signing in in your browser.').waitFor();
  assert.equal(await button(page, 'Back').count(), 0);
  await button(page, 'Cancel').click();
  assert.equal((await callsOf(page, 'account_cancel_sign_in')).length, 1);
  assert.deepEqual(await callsOf(page, 'account_sign_in'), [{ battlenet: false }]);
  await bridge(page, () =>
    globalThis.fakeBridge.release('account_sign_in', 0, { error: 'Sign-in was cancelled. <b>x</b>' }),
  );
  const alert = page.getByRole('alert');
  await alert.waitFor();
  // An error sentence is shown as text.
  assert.equal(await alert.textContent(), 'Sign-in was cancelled. <b>x</b>');
  assert.equal(await alert.locator('b').count(), 0);

  await bridge(page, (account) => globalThis.fakeBridge.reply('account_sign_in', account), SIGNED_IN);
  await button(page, 'Sign in').click();
  await page.locator('h1', { hasText: 'Install your add-ons' }).waitFor();
  assert.equal(await page.locator('.step-bar').textContent(), 'Step 2 of 3');
  assert.equal(await page.locator('.step-bars .is-past').count(), 1);
  await page.close();
});

test('a sign-in without a BattleTag stays on the sign-in step with Sign out', async () => {
  const tagless = { signedIn: true, email: 'ada@example.org', battletag: null };
  const page = await env.open(newcomer({ account: tagless }));
  await toStep(page, 'Sign in with WoW Quorvane');
  await bridge(page, (account) => globalThis.fakeBridge.reply('account_sign_in', account).hold('account_sign_out'), tagless);
  await button(page, 'Sign in').click();
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('account_sign_in').length === 1);
  assert.equal(await heading(page), 'Sign in with WoW Quorvane');
  await button(page, 'Sign out').click();
  assert.equal(await button(page, 'Sign out').isDisabled(), true);
  assert.equal(await button(page, 'Sign in').isDisabled(), true);
  await bridge(page, (account) => globalThis.fakeBridge.release('account_sign_out', 0, { ok: account }), SIGNED_OUT);
  await button(page, 'Sign out').waitFor({ state: 'detached' });
  assert.equal(await button(page, 'Sign in').isDisabled(), false);
  await page.close();
});

test('a signed-in user goes from the add-ons straight to the install step', async () => {
  const page = await env.open(newcomer({ account: SIGNED_IN }));
  await toStep(page, 'Install your add-ons');
  assert.equal(await page.locator('.step-bar').textContent(), 'Step 2 of 3');
  await button(page, 'Back').click();
  assert.equal(await heading(page), 'Choose your add-ons');
  await page.close();
});

// The install step's add-on manager over the scenario's status rows: installs succeed unless
// the id is in `failing`; updates move the version on or fail as a whole.
async function addonManager(page, { failing = [], updateFails = false } = {}) {
  await page.evaluate(
    ({ failing, updateFails }) => {
      const fb = globalThis.fakeBridge;
      if (!globalThis.__rows) {
        globalThis.__rows = structuredClone(globalThis.__scenario.replies.addons_status);
        fb.reply('addons_status', () => globalThis.__rows);
      }
      const change = (ids, patch) => {
        globalThis.__rows = globalThis.__rows.map((row) => (ids.includes(row.id) ? { ...row, ...patch } : row));
        return globalThis.__rows;
      };
      fb.reply('addons_install', ({ id }) =>
        failing.includes(id) ? globalThis.__rows : change([id], { installed: true, version: '9.9' }),
      );
      if (updateFails) fb.fail('addons_update', "Couldn't update the add-ons.");
      else fb.reply('addons_update', ({ ids }) => change(ids, { version: '2.0.0' }));
    },
    { failing, updateFails },
  );
}

test('installing: updates the installed, installs the missing, then Continue', async () => {
  const page = await env.open(newcomer({ account: SIGNED_IN, settings: { addons: ['quorvane', 'quorvane-search', 'tallowmark'] } }));
  await addonManager(page);
  await toStep(page, 'Install your add-ons');
  const lines = page.locator('.install-lines .status-line');
  await page.getByText('Quorvane Search installed.').waitFor();
  assert.deepEqual(await lines.allTextContents(), [
    'Quorvane Collector updated to version 2.0.0.',
    'Quorvane Search installed.',
  ]);
  assert.deepEqual(await callsOf(page, 'addons_update'), [{ ids: ['quorvane'] }]);
  assert.deepEqual(await callsOf(page, 'addons_install'), [{ id: 'quorvane-search' }]);
  assert.equal(await button(page, 'Continue').isDisabled(), false);
  assert.equal(await button(page, 'Choose another game folder').count(), 1);
  await screenshot(page, 'onboarding-install-1040x720');
  await button(page, 'Continue').click();
  await page.locator('h1', { hasText: "You're ready" }).waitFor();
  assert.equal(await page.locator('.step-bar').textContent(), 'Step 3 of 3');
  await page.close();
});

test('a failed install keeps Continue off until a retry works; a failed update does not', async () => {
  const page = await env.open(newcomer({ account: SIGNED_IN }));
  await addonManager(page, { failing: ['quorvane-search'], updateFails: true });
  await toStep(page, 'Install your add-ons');
  const failed = page.locator('.install-failed');
  await failed.nth(2).waitFor();
  assert.deepEqual(await page.locator('.install-failed .status-line').allTextContents(), [
    "Couldn't update Quorvane Collector. Your installed version still works.",
    "Couldn't update Zelvik. Your installed version still works.",
    "Couldn't install Quorvane Search right now. Check your internet connection and try again.",
  ]);
  // The folder choice is offered only where the add-on is not on disk.
  assert.equal(await failed.nth(0).getByRole('button', { name: 'Choose another game folder' }).count(), 0);
  assert.equal(await failed.nth(2).getByRole('button', { name: 'Choose another game folder' }).count(), 1);
  assert.equal(await page.locator('p > .link', { hasText: 'Choose another game folder' }).count(), 0);
  assert.equal(await button(page, 'Continue').isDisabled(), true);
  await screenshot(page, 'onboarding-install-failed-880x620');

  await addonManager(page);
  await failed.nth(2).getByRole('button', { name: 'Try again' }).click();
  await page.getByText('Quorvane Search installed.').waitFor();
  assert.deepEqual(await callsOf(page, 'addons_install'), [{ id: 'quorvane-search' }, { id: 'quorvane-search' }]);
  assert.equal(await button(page, 'Continue').isDisabled(), false);
  await page.close();
});

test('another game folder starts the work again; the first folder is not worked twice', async () => {
  const page = await env.open(newcomer({ account: SIGNED_IN, settings: { addons: ['quorvane'] } }));
  await addonManager(page);
  await toStep(page, 'Install your add-ons');
  await page.getByText(/Quorvane Collector updated/).waitFor();
  const setFolder = (path) =>
    page.evaluate((wowPath) => {
      const settings = { ...globalThis.__scenario.replies.get_settings, wowPath };
      globalThis.fakeBridge.emit('settings-changed', settings);
    }, path);
  await setFolder('/games/other');
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('addons_update').length === 2);
  await setFolder('/games/wow');
  await setFolder('/games/other');
  // Each change of folder reloads the store's list and asks the step's own.
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('addons_status').length >= 8);
  assert.equal((await callsOf(page, 'addons_update')).length, 2);
  await page.close();
});

test('a status answer that arrives after the step was left starts nothing', async () => {
  const page = await env.open(newcomer({ account: SIGNED_IN }));
  await addonManager(page);
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('addons_status').length === 1);
  await page.evaluate(() => globalThis.fakeBridge.hold('addons_status'));
  await toStep(page, 'Install your add-ons');
  await page.waitForFunction(() => globalThis.fakeBridge.heldCount('addons_status') === 1);
  await button(page, 'Back').click();
  await page.evaluate(() =>
    globalThis.fakeBridge.release('addons_status', 0, { ok: globalThis.__scenario.replies.addons_status }),
  );
  // A round trip through the bridge after the release, so a late start would have been sent.
  await page.evaluate(() => globalThis.fakeBridge.emit('addons-changed'));
  await page.waitForFunction(() => globalThis.fakeBridge.heldCount('addons_status') === 2);
  assert.deepEqual(await callsOf(page, 'addons_update'), []);
  assert.deepEqual(await callsOf(page, 'addons_install'), []);
  await page.close();
});

test('a folder chosen in the dialog that holds no game is refused under the finder', async () => {
  const refusal = "WoW: Forever isn't in that folder. Choose your World of Warcraft folder.";
  const page = await env.open(
    newcomer({
      account: SIGNED_IN,
      settings: { wowPath: null },
      replies: { wow_detect: [], 'plugin:dialog|open': '/home/ada/Desktop' },
      failures: { wow_inspect: refusal },
    }),
  );
  await toStep(page, 'Install your add-ons');
  await page.getByText("World of Warcraft wasn't found on this computer.").waitFor();
  await button(page, 'Choose game folder').click();
  await page.getByText(refusal).waitFor();
  assert.deepEqual(await callsOf(page, 'plugin:dialog|open'), [
    { options: { directory: true, multiple: false, title: 'Choose your World of Warcraft folder' } },
  ]);
  assert.deepEqual(await callsOf(page, 'update_settings'), []);
  assert.equal(await button(page, 'Continue').isDisabled(), true);
  await screenshot(page, 'onboarding-no-folder-880x620');
  await page.close();
});

test('the closing step lists the add-ons and Done finishes the setup', async () => {
  const chars = { folder: '/games/wow', files: 1, characters: [], problem: null, sample: false, addon: { installed: true, version: '3.1' } };
  const page = await env.open(newcomer({ account: SIGNED_IN, replies: { wow_characters: chars } }));
  await addonManager(page);
  await toStep(page, 'Install your add-ons');
  await page.getByText('Quorvane Search installed.').waitFor();
  await button(page, 'Continue').click();
  await page.locator('h1', { hasText: "You're ready" }).waitFor();
  assert.equal(await page.locator('.lead').textContent(), 'Quorvane keeps your add-ons up to date.');
  assert.deepEqual(await page.locator('.done-lines li').allTextContents(), [
    'Quorvane Collector add-on installed',
    'Zelvik add-on installed. Type /reload in game to add your characters.',
    'Quorvane Search add-on installed',
  ]);
  assert.deepEqual(
    await page.locator('.done-lines li').evaluateAll((els) => els.map((el) => el.className)),
    ['is-done', '', 'is-done'],
  );
  await screenshot(page, 'onboarding-done-1040x720');
  // A failed save stays on the step.
  await bridge(page, () => globalThis.fakeBridge.fail('update_settings', "Couldn't save your settings."));
  await button(page, 'Done').click();
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('update_settings').length === 1);
  assert.equal(await heading(page), "You're ready");
  await bridge(page, () =>
    globalThis.fakeBridge.reply('update_settings', { ...globalThis.__scenario.replies.get_settings, onboarded: true }),
  );
  await button(page, 'Done').click();
  await page.locator('.topbar').waitFor();
  assert.deepEqual(await callsOf(page, 'update_settings'), [
    { patch: { onboarded: true } },
    { patch: { onboarded: true } },
  ]);
  await page.close();
});

test('running the setup again from Settings returns to Settings', async () => {
  const page = await env.open(scenario());
  await page.evaluate(() => {
    const fb = globalThis.fakeBridge;
    let settings = globalThis.__scenario.replies.get_settings;
    fb.reply('addons_choose', () => settings);
    fb.reply('update_settings', ({ patch }) => {
      settings = { ...settings, ...patch };
      setTimeout(() => fb.emit('settings-changed', settings), 0);
      return settings;
    });
  });
  await button(page, 'Settings').click();
  await button(page, 'Run setup again').click();
  await page.locator('h1', { hasText: 'Quorvane Collector: your trophy cabinet' }).waitFor();
  await addonManager(page);
  await toStep(page, 'Install your add-ons');
  await page.getByText('Quorvane Search installed.').waitFor();
  await button(page, 'Continue').click();
  await button(page, 'Done').click();
  await page.locator('.topbar-title', { hasText: 'Settings' }).waitFor();
  await page.close();
});

test('the sign-in screen: wordmark, card without Back, footer', async () => {
  const page = await env.open(scenario({ replies: { account_status: SIGNED_OUT } }));
  await page.getByText('Sign in with WoW Quorvane').waitFor();
  assert.equal(await page.locator('.onboarding-top .brand-logo').evaluate((el) => el.height), 34);
  assert.equal(await button(page, 'Back').count(), 0);
  assert.equal(await page.locator('.step-bar').count(), 0);
  const footer = await page.locator('.site-links').evaluate((el) => getComputedStyle(el).borderTopStyle);
  assert.equal(footer, 'none');
  await screenshot(page, 'signin-screen-880x620');
  await bridge(page, (account) => globalThis.fakeBridge.reply('account_sign_in', account), SIGNED_IN);
  await button(page, 'Sign in').click();
  await page.locator('.topbar').waitFor();
  await page.close();
});

test('names from the add-on list and saved data render as text', async () => {
  const evil = '<img src=x onerror="globalThis.__pwned=1">';
  const rows = [addon('quorvane', evil, { installed: true, version: '<b>1</b>' }), ...ADDONS.slice(1)];
  const chars = {
    folder: '/games/wow',
    files: 1,
    characters: [character({ name: evil })],
    problem: evil,
    sample: false,
    addon: { installed: true, version: '3.1' },
  };
  const page = await env.open(newcomer({ account: SIGNED_IN, replies: { addons_status: rows, wow_characters: chars } }));
  await addonManager(page);
  await toStep(page, 'Choose your add-ons');
  assert.equal(await page.locator('.addon-name').first().textContent(), evil);
  assert.equal(await page.locator('.addon-side').first().textContent(), 'Installed, version <b>1</b>');
  await button(page, 'Continue').click();
  await page.locator('.found').waitFor();
  assert.equal(await page.locator('.field-note.is-error').textContent(), evil);
  assert.equal(await page.locator('.found .class-name').textContent(), evil);
  assert.equal(await page.locator('#root img[src="x"]').count(), 0);
  assert.equal(await page.evaluate(() => globalThis.__pwned), undefined);
  await page.close();
});

test('keyboard: Tab reaches every control in reading order with its outline shown', async () => {
  const page = await env.open(newcomer(), { size: 'small' });
  await page.getByText('Quorvane Collector: your trophy cabinet').waitFor();
  await screenshot(page, 'onboarding-tour-880x620');
  const tour = await tabWalk(page);
  assert.deepEqual(
    tour.map((step) => step.name),
    ['button:Skip', 'button:Next', 'button:zelvik.app', 'button:quorvane.app', 'button:tallowmark.app'],
  );
  assert.ok(tour.every((step) => step.outline), JSON.stringify(tour));
  await button(page, 'Skip').focus();
  await page.keyboard.press('Enter');
  await page.locator('h1', { hasText: 'Choose your add-ons' }).waitFor();
  await screenshot(page, 'onboarding-addons-880x620');
  const choose = await tabWalk(page);
  const order = [
    'input:Quorvane Collector',
    'input:Zelvik',
    'input:Quorvane Search',
    'input:Share what you discover',
    'button:Back',
    'button:Continue',
    'button:zelvik.app',
    'button:quorvane.app',
    'button:tallowmark.app',
  ];
  assert.equal(choose.length, order.length, JSON.stringify(choose));
  choose.forEach((step, i) => assert.ok(step.name.startsWith(order[i]), step.name));
  assert.ok(choose.every((step) => step.outline), JSON.stringify(choose));
  // Space ticks the focused box.
  await page.getByRole('checkbox', { name: /^Zelvik/ }).focus();
  await page.keyboard.press('Space');
  assert.equal(await page.getByRole('checkbox', { name: /^Zelvik/ }).isChecked(), false);
  await page.close();
});

test('nothing left the machine', () => {
  assert.deepEqual(env.outsideRequests, []);
});
