// The character sheet drawn by chromium against the built screen page with the fake bridge.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { calls, startScreens } from './support/screen-page.js';
import {
  bareSheet,
  baseReplies,
  bnetThrall,
  fullSheet,
  zel,
} from './support/screen-fixtures.js';

let screens;

before(async () => {
  screens = await startScreens();
});

after(async () => {
  await screens?.stop();
});

function openSheet(characterKey, extra = {}, more = {}) {
  return screens.open({
    screen: 'character',
    characterKey,
    replies: baseReplies(extra),
    ...more,
  });
}

// Settles the held `wow_sheet` call `index` with `reply` ({ok} or {error}).
const answer = (page, index, reply) =>
  page.evaluate(([i, r]) => globalThis.fakeBridge.release('wow_sheet', i, r), [index, reply]);
const texts = (page, selector) => page.locator(selector).allTextContents();

async function sectionMetas(page) {
  return page.locator('.sheet-section').evaluateAll((sections) =>
    sections.map((s) => [
      s.querySelector('h2').textContent,
      s.querySelector('.sheet-section-head span')?.textContent ?? null,
    ]),
  );
}

test('a local character’s full sheet', async () => {
  const page = await openSheet('Zel-Realm', { wow_sheet: fullSheet });
  await page.locator('.sheet-columns').waitFor();
  assert.deepEqual(await calls(page, 'wow_sheet').then((c) => c.map((x) => x.args)), [
    { key: 'Zel-Realm' },
  ]);
  const head = page.locator('.sheet-head');
  assert.equal(await head.locator('h1').textContent(), 'Zel');
  assert.equal(
    await head.locator('h1').evaluate((el) => getComputedStyle(el).color),
    'rgb(244, 140, 186)',
  );
  assert.deepEqual(await texts(page, '.sheet-line > span'), [
    'Level 34 Dwarf Paladin',
    '<Iron Watch>',
  ]);
  assert.equal(
    await head.locator('.sheet-who > p.small').textContent(),
    'Menethil Harbor, Wetlands. Updated 2 hours ago. Played 3d 4h.',
  );
  assert.equal(await head.locator('.xp-label').textContent(), '50% to level 35');
  assert.deepEqual(await texts(page, '.sheet-gold .coin'), ['41', '7', '90']);
  // Sections in column order, each with its meta.
  const columns = page.locator('.sheet-column');
  assert.equal(await columns.count(), 2);
  assert.deepEqual(await columns.nth(0).locator('h2').allTextContents(), [
    'Bags',
    'Bank',
    'Mail',
    'Professions',
  ]);
  assert.deepEqual(await columns.nth(1).locator('h2').allTextContents(), [
    'Quests',
    'Gear',
    'Reputation',
  ]);
  assert.deepEqual(await sectionMetas(page), [
    ['Bags', '2 of 16 slots used'],
    ['Bank', null],
    ['Mail', '1 letter'],
    ['Professions', null],
    ['Quests', '1 in your log'],
    ['Gear', 'Item level 42'],
    ['Reputation', null],
  ]);
  assert.equal(await page.locator('.bag-grid .bag-cell').count(), 2);
  assert.equal(await page.locator('.bag-grid .bag-free').count(), 14);
  const bank = page.locator('.sheet-section', { has: page.locator('h2:text-is("Bank")') });
  assert.deepEqual(await bank.locator('.item-name').allTextContents(), ['Hearthstone']);
  assert.equal(await page.locator('.credit').count(), 0);
  assert.deepEqual(page.problems, []);
  await screens.screenshot(page, 'sheet-local-1040x720');
  await page.setViewportSize({ width: 880, height: 620 });
  await screens.screenshot(page, 'sheet-local-880x620');
  // A zoomed page narrower than 720 px stacks the columns and narrows the portrait.
  await page.setViewportSize({ width: 700, height: 620 });
  const boxes = (els) => els.map((el) => el.getBoundingClientRect());
  const [left, right] = await columns.evaluateAll(boxes);
  assert.equal(left.x, right.x);
  assert.ok(right.y > left.y);
  const portrait = await head.locator('.avatar').evaluate((el) => el.getBoundingClientRect().width);
  assert.equal(portrait, 48);
  await page.close();
});

test('sections the game never saved, saved empty, and an unopened bank', async () => {
  const cases = [
    {
      sheet: bareSheet,
      bags: 'Not saved yet.',
      bank: 'Open your bank in game to see it here.',
      quests: 'Not saved yet.',
    },
    {
      sheet: { ...bareSheet, bags: [], bank: [], quests: [] },
      bags: 'Empty.',
      bank: 'Empty.',
      quests: 'No quests in your log.',
    },
  ];
  for (const c of cases) {
    const page = await openSheet('Mira-Realm', { wow_sheet: c.sheet });
    await page.locator('.sheet-columns').waitFor();
    const content = (title) =>
      page
        .locator('.sheet-section', { has: page.locator(`h2:text-is("${title}")`) })
        .locator('p')
        .textContent();
    assert.equal(await content('Bags'), c.bags);
    assert.equal(await content('Bank'), c.bank);
    assert.equal(await content('Quests'), c.quests);
    assert.equal(await content('Gear'), 'Not saved yet.');
    // No mail, professions or reputation to show; no meta without saved slots or quests.
    assert.deepEqual(await sectionMetas(page), [
      ['Bags', null],
      ['Bank', null],
      ['Quests', null],
      ['Gear', null],
    ]);
    await page.close();
  }
});

test('mail with money and several letters', async () => {
  const mail = { letters: 3, money: 12345, items: [] };
  const page = await openSheet('Zel-Realm', { wow_sheet: { ...fullSheet, mail } });
  await page.locator('.sheet-columns').waitFor();
  const metas = Object.fromEntries(await sectionMetas(page));
  assert.equal(metas.Mail, '3 letters, 1g 23s 45c');
  const mailSection = page.locator('.sheet-section', { has: page.locator('h2:text-is("Mail")') });
  assert.equal(await mailSection.locator('.items').count(), 0);
  await page.close();
});

test('while the sheet loads the head shows the local summary and no columns', async () => {
  const page = await openSheet('Mira-Realm', {}, { hold: ['wow_sheet'] });
  await page.locator('.sheet-head h1').waitFor();
  assert.equal(await page.locator('.sheet-head h1').textContent(), 'Mira');
  assert.equal(await page.locator('.sheet-columns').count(), 0);
  await page.evaluate(() => globalThis.fakeBridge.release('wow_sheet', 0, { ok: null }));
  await page.close();
});

// Two requests in flight (opening, then a saved-data change): the older reply arriving last
// must not replace the newer one, and an older failure must not show.
test('only the newest wow_sheet request’s answer is applied', async () => {
  const page = await openSheet('Zel-Realm', {}, { hold: ['wow_sheet'] });
  await page.locator('.sheet-head h1').waitFor();
  await page.waitForFunction(() => globalThis.fakeBridge.heldCount('wow_sheet') === 1);
  await page.evaluate(() => globalThis.fakeBridge.emit('wow-data-changed'));
  await page.waitForFunction(() => globalThis.fakeBridge.heldCount('wow_sheet') === 2);
  const newer = { ...fullSheet, summary: { ...zel, name: 'Zel Newer' } };
  const older = { ...fullSheet, summary: { ...zel, name: 'Zel Older' } };
  await answer(page, 1, { ok: newer });
  await page.locator('h1:text-is("Zel Newer")').waitFor();
  await answer(page, 0, { ok: older });
  // A third request that settles after the stale reply shows the stale one had its chance.
  await page.evaluate(() => globalThis.fakeBridge.emit('wow-data-changed'));
  await page.waitForFunction(() => globalThis.fakeBridge.heldCount('wow_sheet') === 3);
  await page.evaluate(() =>
    globalThis.fakeBridge.release('wow_sheet', 2, { error: 'That character has no saved data.' }),
  );
  await page.locator('[role="alert"]').waitFor();
  assert.equal(await page.locator('.sheet-head h1').textContent(), 'Zel Newer');
  // The sheet already shown stays under a failure.
  assert.equal(await page.locator('.sheet-columns').count(), 1);
  await page.close();
});

test('an older failure arriving last is dropped', async () => {
  const page = await openSheet('Zel-Realm', {}, { hold: ['wow_sheet'] });
  await page.waitForFunction(() => globalThis.fakeBridge.heldCount('wow_sheet') === 1);
  await page.evaluate(() => globalThis.fakeBridge.emit('wow-data-changed'));
  await page.waitForFunction(() => globalThis.fakeBridge.heldCount('wow_sheet') === 2);
  await answer(page, 1, { ok: fullSheet });
  await page.locator('.sheet-columns').waitFor();
  await page.evaluate(() =>
    globalThis.fakeBridge.release('wow_sheet', 0, { error: 'That character has no saved data.' }),
  );
  // Let the stale reply reach the page, then look.
  await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
  assert.equal(await page.locator('[role="alert"]').count(), 0);
  await page.close();
});

test('a failed fetch shows its sentence above the head’s local summary', async () => {
  const cases = [
    ['Mira-Realm', 'That character has no saved data.', 'Mira'],
    ['Nobody-Realm', 'Choose your World of Warcraft folder in Quorvane first.', null],
  ];
  for (const [key, sentence, name] of cases) {
    const page = await openSheet(key, {}, { failures: { wow_sheet: sentence } });
    await page.locator('[role="alert"]').waitFor();
    assert.equal(await page.locator('[role="alert"]').textContent(), sentence);
    assert.equal(await page.locator('.sheet-head').count(), name ? 1 : 0);
    if (name) assert.equal(await page.locator('.sheet-head h1').textContent(), name);
    assert.equal(await page.locator('.sheet-columns').count(), 0);
    await page.close();
  }
});

test('a Battle.net character: gear only, no gold, no fetch', async () => {
  const withSkills = {
    ...bnetThrall,
    summary: { ...bnetThrall.summary, key: 'bnet:eu:1:78', name: 'Jaina' },
    professions: [{ name: 'Tailoring', rank: 75, max: 150 }],
  };
  const cases = [
    [bnetThrall, ['Gear']],
    [withSkills, ['Gear', 'Professions']],
  ];
  for (const [entry, sections] of cases) {
    const page = await openSheet(entry.summary.key, {
      battlenet_characters: [bnetThrall, withSkills],
    });
    await page.locator('.sheet-columns').waitFor();
    assert.equal(await page.locator('.sheet-head h1').textContent(), entry.summary.name);
    assert.deepEqual(await page.locator('.sheet-column h2').allTextContents(), sections);
    assert.equal(await page.locator('.sheet-column').count(), sections.length);
    assert.equal(Object.fromEntries(await sectionMetas(page)).Gear, 'Item level 58');
    assert.equal(await page.locator('.sheet-gold').count(), 0);
    assert.equal(
      await page.locator('.credit').textContent(),
      'From Battle.net. Character data © Blizzard Entertainment.',
    );
    assert.deepEqual(await calls(page, 'wow_sheet'), []);
    if (sections.length === 1) await screens.screenshot(page, 'sheet-battlenet-1040x720');
    await page.close();
  }
});

test('saved text is drawn as text, never as markup', async () => {
  const name = '<img src=x onerror="globalThis.pwned=1">';
  const sheet = {
    ...fullSheet,
    summary: { ...zel, name, guild: '<b>G</b>' },
    bank: [{ id: 1, name: '<i>x</i>', count: 1, quality: 1 }],
  };
  const page = await openSheet('Zel-Realm', { wow_sheet: sheet });
  await page.locator('.sheet-columns').waitFor();
  assert.equal(await page.locator('.sheet-head h1').textContent(), name);
  assert.equal(await page.locator('.sheet-guild').textContent(), '<<b>G</b>>');
  assert.equal(await page.locator('.sheet img[src="x"], .sheet b, .sheet i').count(), 0);
  assert.equal(await page.evaluate(() => globalThis.pwned), undefined);
  await page.close();
});

test('Back and the gear button; the keyboard reaches them first, in order', async () => {
  const page = await openSheet('Zel-Realm', { wow_sheet: fullSheet });
  await page.locator('.sheet-columns').waitFor();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Back');
  await page.keyboard.press('Tab');
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
    'Settings',
  );
  // The focus outline stays visible on the focused button.
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.equal(outline, 'solid');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'bag-cell');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => globalThis.navigations), ['settings']);
  await page.close();
  const again = await openSheet('Zel-Realm', { wow_sheet: fullSheet });
  await again.getByRole('button', { name: 'Back' }).click();
  assert.deepEqual(await again.evaluate(() => globalThis.navigations), ['home']);
  await again.close();
});

test('a new local list reloads the open sheet', async () => {
  const page = await openSheet('Zel-Realm', { wow_sheet: fullSheet });
  await page.locator('.sheet-columns').waitFor();
  await page.evaluate((sheet) => {
    globalThis.fakeBridge.reply('wow_sheet', { ...sheet, bank: [] });
    globalThis.fakeBridge.emit('wow-data-changed');
  }, fullSheet);
  await page
    .locator('.sheet-section', { has: page.locator('h2:text-is("Bank")') })
    .locator('p:text-is("Empty.")')
    .waitFor();
  assert.equal((await calls(page, 'wow_sheet')).length, 2);
  assert.deepEqual(await page.evaluate(() => globalThis.navigations), []);
  await page.close();
});

test('no request left the machine', () => {
  assert.deepEqual(screens.outsideRequests, []);
});
