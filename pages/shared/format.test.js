import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  characterFacts,
  classColor,
  describeCharacter,
  firstName,
  formatMoney,
  formatPlace,
  formatPlayed,
  initials,
  qualityClass,
  questLevelColor,
  splitMoney,
  standingColor,
  timeAgo,
  titleCase,
  xpProgress,
} from './format.js';

function table(fn, cases) {
  for (const [args, expected] of cases) {
    assert.deepEqual(fn(...args), expected, `${fn.name}(${args.map(String).join(', ')})`);
  }
}

test('formatMoney and splitMoney', () => {
  table(formatMoney, [
    [[0], '0c'],
    [[56], '56c'],
    [[100], '1s 0c'],
    [[3456], '34s 56c'],
    [[10000], '1g 0s 0c'],
    [[12345678], '1,234g 56s 78c'],
    [[99.5], '1s 0c'],
    [[99.49], '99c'],
    [[-500], '0c'],
    [[undefined], '\u2013'],
    [[null], '\u2013'],
    [[Infinity], '\u2013'],
    [[NaN], '\u2013'],
    [['12'], '\u2013'],
  ]);
  table(splitMoney, [
    [[1020304], { g: 102, s: 3, c: 4 }],
    [[-1], { g: 0, s: 0, c: 0 }],
    [[null], null],
    [[-Infinity], null],
  ]);
});

test('timeAgo', () => {
  const now = 1_700_000_000.75;
  table(timeAgo, [
    [[now - 59, now], 'just now'],
    [[now - 60, now], '1 min ago'],
    [[now - 3599, now], '59 min ago'],
    [[now - 3600, now], '1 hour ago'],
    [[now - 7200, now], '2 hours ago'],
    [[now - 86400, now], '1 day ago'],
    [[now - 86400 * 3 - 5, now], '3 days ago'],
    [[now + 500, now], 'just now'],
    [[0, now], 'never'],
    [[undefined, now], 'never'],
    [[null, now], 'never'],
  ]);
  assert.equal(timeAgo(Date.now() / 1000 - 120), '2 min ago');
});

test('formatPlayed', () => {
  table(formatPlayed, [
    [[86400 + 3600 + 60], '1d 1h'],
    [[3600 + 60], '1h 1m'],
    [[59], '0h 0m'],
    [[86400 * 12 + 3600 * 23 + 3599], '12d 23h'],
    [[0], null],
    [[undefined], null],
  ]);
});

test('class colours, names and places', () => {
  table(classColor, [
    [['druid'], '#ff7c0a'],
    [['MONK'], '#00b77a'],
    [[undefined], '#cfcfcc'],
    [[''], '#cfcfcc'],
    [['TOASTER'], '#cfcfcc'],
    [['constructor'], '#cfcfcc'],
  ]);
  table(titleCase, [
    [['NightElf'], 'Night Elf'],
    [['PALADIN'], 'Paladin'],
    [['DEATHKNIGHT'], 'Deathknight'],
    [['night elf'], 'Night Elf'],
    [[''], ''],
    [[undefined], ''],
  ]);
  table(initials, [
    [[''], '?'],
    [['   '], '?'],
    [['thrall'], 'T'],
    [['jaina  proudmoore'], 'JP'],
    [[' anduin wrynn the third '], 'AW'],
    [[undefined], '?'],
  ]);
  table(firstName, [
    [['Jaina Proudmoore'], 'Jaina'],
    [['Thrall'], 'Thrall'],
    [[' Bob'], ' Bob'],
    [[''], ''],
  ]);
  table(formatPlace, [
    [['Elwynn Forest', 'Goldshire'], 'Goldshire, Elwynn Forest'],
    [['Stormwind City', 'Stormwind City'], 'Stormwind City'],
    [['Stormwind City', ''], 'Stormwind City'],
    [['', 'Goldshire'], 'Goldshire'],
    [[null, null], ''],
  ]);
});

test('xpProgress', () => {
  table(xpProgress, [
    [[50, 100, 20], { done: 0.5, rested: 0.2 }],
    [[75, 100, 50], { done: 0.75, rested: 0.25 }],
    [[150, 100, 10], { done: 1, rested: 0 }],
    [[-10, 100, -5], { done: 0, rested: 0 }],
    [[10, 100, undefined], { done: 0.1, rested: 0 }],
    [[0, 0, 0], null],
    [[5, -1, 0], null],
    [[undefined, 100, 0], null],
    [[5, null, 0], null],
  ]);
});

test('describeCharacter and characterFacts', () => {
  const c = {
    level: 60,
    race: 'NightElf',
    class: 'DRUID',
    hardcore: true,
    professions: [
      { name: 'Herbalism', rank: 300, max: 300 },
      { name: 'Fishing', rank: 0, max: 75 },
      { name: 'Alchemy', rank: 12, max: 75 },
    ],
    quests: [{ title: 'a' }],
  };
  assert.equal(describeCharacter(c), 'Level 60 Night Elf Druid \u00b7 Hardcore');
  assert.equal(describeCharacter(c, false), 'Level 60 Night Elf Druid');
  assert.equal(describeCharacter({ class: 'MAGE', hardcore: false }), 'Mage');
  assert.deepEqual(characterFacts(c), ['Herbalism 300', 'Alchemy 12', '1 quest']);
  assert.deepEqual(characterFacts({ quests: [{}, {}] }), ['2 quests']);
  assert.deepEqual(characterFacts({ professions: [], quests: [] }), []);
});

test('quality, standing and quest colours', () => {
  table(qualityClass, [
    [[undefined], 'q1'],
    [[null], 'q1'],
    [[9], 'q7'],
    [[-1], 'q0'],
    [[4], 'q4'],
  ]);
  table(standingColor, [
    [[1], '#cc4d38'],
    [[3], '#bf4500'],
    [[4], '#e6b300'],
    [[8], '#00991a'],
    [[0], '#cc4d38'],
    [[12], '#00991a'],
  ]);
  const GREEN = '#40c040';
  const GREY = '#808080';
  table(questLevelColor, [
    [[55, 60], GREEN],
    [[51, 60], GREEN],
    [[50, 60], GREY],
    [[62, 60], '#ffd200'],
    [[58, 60], '#ffd200'],
    [[63, 60], '#ff8040'],
    [[65, 60], '#ff1a1a'],
    // The green band: 5 up to level 5, level/10 + 5 below 40, level/5 + 1 below 60.
    [[0, 5], GREEN],
    [[1, 7], GREY],
    [[31, 39], GREEN],
    [[30, 39], GREY],
    [[39, 50], GREEN],
    [[38, 50], GREY],
    [[null, 60], null],
    [[60, undefined], null],
  ]);
});
