// The add-on pieces that home and Settings show, drawn in a gallery over the one store with the
// fake bridge: the Settings rows, the connection panel, the finder with its path, the connected line.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { ADDONS, addon, character, scenario, screenshot, startMainPages } from './support/main-page.js';

let env;

before(async () => {
  env = await startMainPages();
});

after(async () => {
  await env?.close();
});

const LOCAL = (fields = {}) => ({
  folder: '/games/wow',
  files: 1,
  characters: [character(), character({ key: 'eu:realm:mira', name: 'Mira', savedAt: 1 })],
  problem: null,
  sample: false,
  addon: { installed: true, version: '3.1' },
  ...fields,
});

async function gallery({ settings = {}, replies = {}, failures = {} } = {}) {
  const scene = scenario({ settings, replies, failures });
  scene.gallery = true;
  const page = await env.open(scene);
  await page.locator('[data-case="settings-list"] li').first().waitFor();
  return page;
}

const section = (page, name) => page.locator(`[data-case="${name}"]`);
const callsOf = (page, cmd) =>
  page.evaluate((name) => globalThis.fakeBridge.callsOf(name).map((call) => call.args), cmd);

test('Settings rows: installed, installable and coming soon', async () => {
  const page = await gallery();
  const rows = section(page, 'settings-list').locator('li');
  assert.deepEqual(await rows.locator('.addon-side').allTextContents(), [
    'Installed, version 1.2.0',
    'Installed, version 3.1',
    'Install',
    'Coming soon',
  ]);
  assert.equal(await rows.nth(3).getByRole('button').count(), 0);
  assert.equal(
    await rows.nth(1).locator('.addon-blurb').textContent(),
    "Your characters' gold, bags, bank and quests, and Zelvik's guides in game.",
  );
  await screenshot(page, 'addons-gallery-1040x720');
  await page.close();

  const noFolder = await gallery({ settings: { wowPath: null } });
  const install = section(noFolder, 'settings-list').getByRole('button', { name: 'Install' });
  assert.equal(await install.isDisabled(), true);
  await noFolder.close();
});

test('Settings rows: an install runs, fails and is tried again', async () => {
  const page = await gallery();
  const row = section(page, 'settings-list').locator('li').nth(2);
  await page.evaluate(() => globalThis.fakeBridge.hold('addons_install'));
  await row.getByRole('button', { name: 'Install' }).click();
  assert.equal(await row.locator('.addon-side').textContent(), 'Installing Quorvane Search…');
  assert.equal(await row.locator('.spinner').count(), 1);
  // The add-on manager answers, but the add-on is still not on disk.
  await page.evaluate(() =>
    globalThis.fakeBridge.release('addons_install', 0, { ok: globalThis.__scenario.replies.addons_status }),
  );
  const note = row.locator('.field-note.is-error');
  await note.waitFor();
  assert.equal(
    await note.textContent(),
    "Couldn't install Quorvane Search right now. Check your internet connection and try again.",
  );
  await row.getByRole('button', { name: 'Try again' }).click();
  assert.deepEqual(await callsOf(page, 'addons_install'), [
    { id: 'quorvane-search' },
    { id: 'quorvane-search' },
  ]);
  await page.close();
});

test('Settings rows: a failed update shows only for a chosen add-on, and retries that one', async () => {
  const rows = [
    addon('quorvane', 'Quorvane Collector', { installed: true, version: '1.2.0', updateFailed: true }),
    addon('zelvik', 'Zelvik', { installed: true, version: '3.1', updateFailed: true }),
    ...ADDONS.slice(2),
  ];
  const page = await gallery({
    settings: { addons: ['quorvane'] },
    replies: { addons_status: rows },
  });
  const list = section(page, 'settings-list').locator('li');
  await list.nth(0).locator('.field-note').waitFor();
  assert.equal(
    await list.nth(0).locator('.field-note.is-error').textContent(),
    "Couldn't update Quorvane Collector. Your installed version still works.",
  );
  assert.equal(await list.nth(1).locator('.field-note').count(), 0);
  await page.evaluate(() => globalThis.fakeBridge.hold('addons_update'));
  await list.nth(0).getByRole('button', { name: 'Try again' }).click();
  assert.equal(await list.nth(0).locator('.addon-side').textContent(), 'Updating…');
  assert.deepEqual(await callsOf(page, 'addons_update'), [{ ids: ['quorvane'] }]);
  await page.close();
});

test('the connection panel follows the game connection', async () => {
  // [settings, characters answer, the panel's text]; each answer is made as its case opens, so
  // "just now" holds however long the earlier cases took.
  const cases = [
    [{}, () => LOCAL(), 'Connected. 2 characters, updated just now.'],
    [{}, () => LOCAL({ characters: [character()], sample: true }), 'Connected. 1 character, updated just now. Sample characters'],
    [{}, () => LOCAL({ characters: [] }), 'The add-on is installed. Log in to WoW and type /reload to add your characters.'],
    [{}, () => LOCAL({ characters: [], addon: null, problem: 'No Zelvik data yet.' }), "The Zelvik add-on isn't installed yet.InstallChoose another game folderNo Zelvik data yet."],
    [{ wowPath: null }, () => LOCAL({ folder: null }), "World of Warcraft wasn't found on this computer.Choose game folder"],
  ];
  for (const [settings, chars, text] of cases) {
    const page = await gallery({ settings, replies: { wow_characters: chars() } });
    const panel = section(page, 'panel');
    await page.waitForFunction(() => globalThis.fakeBridge.callsOf('wow_characters').length > 0);
    await panel.locator('.status-line').first().waitFor();
    await page.waitForFunction(
      ([expected]) => document.querySelector('[data-case="panel"]').textContent === expected,
      [text],
    ).catch(() => {});
    assert.equal(await panel.textContent(), text);
    // The panel never looks for the game by itself.
    assert.deepEqual(await callsOf(page, 'wow_detect'), []);
    await page.close();
  }
});

test('the connection panel installs the character add-on and offers another folder on failure', async () => {
  const page = await gallery({
    replies: {
      wow_characters: LOCAL({ characters: [], addon: null }),
      addons_status: ADDONS.map((row) => (row.id === 'zelvik' ? { ...row, installed: false, version: null } : row)),
      addons_install: ADDONS.map((row) => (row.id === 'zelvik' ? { ...row, installed: false, version: null } : row)),
      'plugin:dialog|open': null,
    },
  });
  const panel = section(page, 'panel');
  await panel.getByRole('button', { name: 'Install' }).click();
  const failure = panel.locator('.install-failed');
  await failure.waitFor();
  assert.equal(
    await failure.locator('.status-line').textContent(),
    "Couldn't install Zelvik right now. Check your internet connection and try again.",
  );
  await failure.getByRole('button', { name: 'Choose another game folder' }).click();
  // A cancelled dialog changes nothing.
  assert.equal((await callsOf(page, 'plugin:dialog|open')).length, 1);
  assert.deepEqual(await callsOf(page, 'wow_inspect'), []);
  await failure.getByRole('button', { name: 'Try again' }).click();
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('addons_install').length === 2);
  assert.deepEqual(await callsOf(page, 'addons_install'), [{ id: 'zelvik' }, { id: 'zelvik' }]);
  await page.close();
});

test('the finder shows the path and changes it through the dialog', async () => {
  const long = `/games/${'very-long-folder-name/'.repeat(12)}wow`;
  const page = await gallery({
    settings: { wowPath: long },
    replies: {
      'plugin:dialog|open': ['/games/new'],
      wow_inspect: { path: '/games/new/_forever_', accounts: 1, savedFiles: 1, characters: 0, addon: null },
    },
    failures: { update_settings: "Couldn't save your settings." },
  });
  const finder = section(page, 'finder-path');
  const path = finder.locator('.folder-path');
  assert.equal(await path.textContent(), long);
  assert.equal(await path.getAttribute('title'), long);
  assert.deepEqual(
    await path.evaluate((el) => [getComputedStyle(el).textOverflow, el.scrollWidth > el.clientWidth]),
    ['ellipsis', true],
  );
  await finder.getByRole('button', { name: 'Change' }).click();
  await finder.getByText("Couldn't save your settings.").waitFor();
  assert.deepEqual(await callsOf(page, 'wow_inspect'), [{ path: '/games/new' }]);
  assert.deepEqual(await callsOf(page, 'update_settings'), [{ patch: { wowPath: '/games/new/_forever_' } }]);
  await page.close();
});

test('nothing left the machine', () => {
  assert.deepEqual(env.outsideRequests, []);
});
