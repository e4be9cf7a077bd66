// Home, Settings and the sheet inside the real App: moving between them, and the keyboard walk.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  character,
  emptySheet,
  scenario,
  screenshot,
  startMainPages,
  tabWalk,
} from './support/main-page.js';
import { STORE_COMMANDS } from './support/screen-fixtures.js';

const SHEET = emptySheet(character());


let pages;

before(async () => {
  pages = await startMainPages();
});

after(async () => {
  await pages?.close();
});

const countOf = (page, names) =>
  page.evaluate((list) => list.map((name) => globalThis.fakeBridge.callsOf(name).length), names);

test('home → Settings → home → a sheet → home asks nothing the store holds', async () => {
  const page = await pages.open(scenario({ replies: { wow_sheet: SHEET } }));
  const rows = page.locator('.char-row');
  await rows.first().waitFor();
  const before = await countOf(page, STORE_COMMANDS);
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.locator('.topbar-title').waitFor();
  await page.getByRole('button', { name: 'Back' }).click();
  await rows.first().click();
  await page.locator('.sheet-columns').waitFor();
  await page.getByRole('button', { name: 'Back' }).click();
  await rows.first().waitFor();
  assert.deepEqual(await countOf(page, STORE_COMMANDS), before);
  // A sheet opened again is asked of the core again (which answers it from its cache).
  await rows.first().click();
  await page.locator('.sheet-columns').waitFor();
  const sheets = await page.evaluate(() => globalThis.fakeBridge.callsOf('wow_sheet'));
  assert.deepEqual(
    sheets.map((call) => call.args),
    [{ key: 'eu:realm:doran' }, { key: 'eu:realm:doran' }],
  );
  assert.deepEqual(await countOf(page, STORE_COMMANDS), before);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the sheet’s gear button opens Settings, whose Back leads home', async () => {
  const page = await pages.open(scenario({ replies: { wow_sheet: SHEET } }));
  await page.locator('.char-row').nth(1).click();
  await page.locator('.sheet-columns').waitFor();
  const sheets = await page.evaluate(() => globalThis.fakeBridge.callsOf('wow_sheet'));
  assert.deepEqual(sheets.map((call) => call.args), [{ key: 'eu:realm:mira' }]);
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.locator('.topbar-title').waitFor();
  await page.getByRole('button', { name: 'Back' }).click();
  await page.locator('.char-row').first().waitFor();
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the keyboard reaches every control in reading order, outline shown', async () => {
  const cases = [
    {
      name: 'home',
      go: async () => {},
      steps: [
        'button:Settings',
        /^button:Doran/,
        /^button:Mira/,
        'button:zelvik.app',
        'button:quorvane.app',
        'button:tallowmark.app',
      ],
    },
    {
      name: 'sheet',
      go: (page) => page.locator('.char-row').first().click(),
      steps: [
        'button:Back',
        'button:Settings',
        'button:zelvik.app',
        'button:quorvane.app',
        'button:tallowmark.app',
      ],
    },
  ];
  for (const c of cases) {
    const page = await pages.open(scenario({ replies: { wow_sheet: SHEET } }), { size: 'small' });
    await page.locator('.char-row').first().waitFor();
    await c.go(page);
    if (c.name === 'sheet') await page.locator('.sheet-columns').waitFor();
    const walk = await tabWalk(page);
    assert.equal(walk.length, c.steps.length, `${c.name}: ${walk.map((s) => s.name).join(', ')}`);
    for (const [i, expected] of c.steps.entries()) {
      if (expected instanceof RegExp) assert.match(walk[i].name, expected, c.name);
      else assert.equal(walk[i].name, expected, c.name);
      assert.equal(walk[i].outline, true, `${c.name}: ${walk[i].name}`);
    }
    await screenshot(page, `app-${c.name}-880x620`);
    await page.close();
  }
});

test('no request left the machine', () => {
  assert.deepEqual(pages.outsideRequests, []);
});
