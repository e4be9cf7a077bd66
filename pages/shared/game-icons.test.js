import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  ICON_BASE,
  classIconUrl,
  itemIconUrl,
  loadItemIcons,
  makeItemIconLoader,
  raceIconUrl,
  readItemIconModule,
} from './game-icons.js';
import * as shipped from './item-icons.js';

test('the icon base is a secure address ending in the 56-pixel icon path', () => {
  const url = new URL(ICON_BASE);
  assert.equal(url.protocol, 'https:');
  assert.equal(url.pathname, '/us/icons/56/');
});

test('class and race icon addresses', () => {
  const cases = [
    [classIconUrl('mage'), `${ICON_BASE}classicon_mage.jpg`],
    [classIconUrl('DRUID'), `${ICON_BASE}classicon_druid.jpg`],
    [classIconUrl('DEATHKNIGHT'), null],
    [classIconUrl('MONK'), null],
    [classIconUrl(undefined), null],
    [raceIconUrl('Night Elf', 3), `${ICON_BASE}race_night-elf_female.jpg`],
    [raceIconUrl('NightElf', 2), `${ICON_BASE}race_night-elf_male.jpg`],
    [raceIconUrl('night_elf', 2), `${ICON_BASE}race_night-elf_male.jpg`],
    [raceIconUrl('Night Elf', 1), null],
    [raceIconUrl('Scourge', 2), `${ICON_BASE}race_undead_male.jpg`],
    [raceIconUrl('Undead', 2), `${ICON_BASE}race_undead_male.jpg`],
    [raceIconUrl('Pandaren', 2), null],
    [raceIconUrl('constructor', 2), null],
    [raceIconUrl(null, 2), null],
  ];
  for (const [actual, expected] of cases) assert.equal(actual, expected);
});

test('the shipped table keeps its format', () => {
  const table = readItemIconModule(shipped);
  assert.equal(table.build, '1.60.1.70630');
  const sorted = [...table.icons].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  assert.deepEqual(table.icons, sorted);
  assert.equal(new Set(table.icons).size, table.icons.length);
  for (const name of table.icons) assert.match(name, /^[a-z0-9_]+$/);
  const ids = Object.keys(table.items).map(Number);
  assert.deepEqual(
    ids,
    [...ids].sort((a, b) => a - b),
  );
  // The JSON text itself is in ascending id order, not only the parsed object.
  assert.deepEqual(
    [...shipped.items.matchAll(/"(\d+)"/g)].map((m) => Number(m[1])),
    ids,
  );
  const used = new Set(Object.values(table.items));
  assert.equal(used.size, table.icons.length, 'every icon is used by an item');
  for (const index of used) assert.ok(Number.isInteger(index) && index < table.icons.length);
});

test('item icon lookup', () => {
  const table = readItemIconModule(shipped);
  const cases = [
    [17, 'inv_chest_samurai'],
    [25, 'inv_sword_04'],
    ['2589', 'inv_fabric_linen_01'],
    [6948, 'inv_misc_rune_01'],
    [288619, 'inv_pet_prairiedog'],
    [18, 'inv_misc_questionmark'],
    [999999999, 'inv_misc_questionmark'],
    ['__proto__', 'inv_misc_questionmark'],
  ];
  for (const [id, icon] of cases) assert.equal(itemIconUrl(table, id), `${ICON_BASE}${icon}.jpg`);
  assert.equal(itemIconUrl(null, 17), null);
  assert.equal(itemIconUrl(table, null), null);
  assert.equal(itemIconUrl(table, undefined), null);
});

test('the real loader imports the table chunk once', async () => {
  const first = loadItemIcons();
  assert.equal(loadItemIcons(), first);
  const table = await first;
  assert.equal(itemIconUrl(table, 25), `${ICON_BASE}inv_sword_04.jpg`);
});

test('a loader shares one load and does not retry a failure', async () => {
  let imports = 0;
  const ok = makeItemIconLoader(async () => {
    imports += 1;
    return shipped;
  });
  assert.equal(ok.cached(), null);
  const [a, b] = await Promise.all([ok.load(), ok.load()]);
  assert.equal(a, b);
  assert.equal(ok.cached(), a);
  assert.equal(imports, 1);

  let attempts = 0;
  const broken = makeItemIconLoader(async () => {
    attempts += 1;
    throw new Error('chunk missing');
  });
  await assert.rejects(broken.load());
  await assert.rejects(broken.load());
  assert.equal(attempts, 1);
  assert.equal(broken.cached(), null);
});
