import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  bagsMeta,
  battlenetSheet,
  freeBagSlots,
  hasMail,
  headFacts,
  isBattlenetKey,
  itemLevelMeta,
  listState,
  localSummary,
  mailMeta,
  newestOnly,
  questsMeta,
  shownSummary,
} from './sheet-rules.js';

test('a key names a Battle.net character only with its prefix', () => {
  const bnet = [{ summary: { key: 'bnet:1' } }, { summary: { key: 'bnet:2' } }];
  const chars = { characters: [{ key: 'Zel-Realm' }, { key: 'bnet:2' }] };
  assert.equal(isBattlenetKey('bnet:2'), true);
  assert.equal(isBattlenetKey('Zel-Realm'), false);
  assert.equal(isBattlenetKey(undefined), false);
  assert.equal(battlenetSheet(bnet, 'bnet:2'), bnet[1]);
  assert.equal(battlenetSheet(bnet, 'bnet:3'), null);
  assert.equal(battlenetSheet(null, 'bnet:1'), null);
  // A local key never matches the Battle.net list, nor a Battle.net key the local list.
  assert.equal(battlenetSheet([{ summary: { key: 'Zel-Realm' } }], 'Zel-Realm'), null);
  assert.equal(localSummary(chars, 'bnet:2'), null);
  assert.equal(localSummary(chars, 'Zel-Realm'), chars.characters[0]);
  assert.equal(localSummary(null, 'Zel-Realm'), null);
});

test('the head shows the sheet’s summary and the local one until the sheet arrives', () => {
  const local = { name: 'local' };
  const fetched = { summary: { name: 'fetched' } };
  const bnetSheet = { summary: { name: 'bnet' } };
  const cases = [
    [{ bnetSheet, fetched: null, local: null }, 'bnet'],
    [{ bnetSheet: null, fetched, local }, 'fetched'],
    [{ bnetSheet: null, fetched: null, local }, 'local'],
    [{ bnetSheet: null, fetched: null, local: null }, null],
  ];
  for (const [values, expected] of cases) {
    assert.equal(shownSummary(values)?.name ?? null, expected);
  }
});

test('section meta texts', () => {
  const cases = [
    [itemLevelMeta(61.5), 'Item level 62'],
    [itemLevelMeta(0), 'Item level 0'],
    [itemLevelMeta(null), null],
    [bagsMeta({ bagSlots: { used: 3, total: 16 } }), '3 of 16 slots used'],
    [bagsMeta({ bagSlots: null }), null],
    [bagsMeta(null), null],
    [questsMeta([{}, {}]), '2 in your log'],
    [questsMeta([]), null],
    [questsMeta(null), null],
    [mailMeta({ letters: 1, money: 0, items: [] }), '1 letter'],
    [mailMeta({ letters: 3, money: 12345, items: [] }), '3 letters, 1g 23s 45c'],
    [mailMeta({ letters: 0, money: 500, items: [] }), null],
    [mailMeta(null), null],
  ];
  for (const [actual, expected] of cases) assert.equal(actual, expected);
});

test('what a list section and the mail show', () => {
  assert.equal(listState(null), 'unsaved');
  assert.equal(listState(undefined), 'unsaved');
  assert.equal(listState([]), 'empty');
  assert.equal(listState([{ name: 'Linen Cloth' }]), 'items');
  assert.equal(hasMail({ letters: 1 }), true);
  assert.equal(hasMail({ letters: 0 }), false);
  assert.equal(hasMail(null), false);
  assert.equal(freeBagSlots({ bagSlots: { used: 10, total: 16 } }), 6);
  assert.equal(freeBagSlots({}), 0);
});

test('the head’s facts line', () => {
  const now = 1_700_000_000;
  const cases = [
    [
      {
        zone: 'Elwynn Forest',
        subzone: 'Goldshire',
        savedAt: now - 7200,
        played: 3 * 86400 + 4 * 3600,
      },
      'Goldshire, Elwynn Forest. Updated 2 hours ago. Played 3d 4h.',
    ],
    [{ zone: null, subzone: null, savedAt: now - 30, played: 0 }, 'Updated just now.'],
    [{ zone: 'Orgrimmar', savedAt: 0, played: null }, 'Orgrimmar. Updated never.'],
  ];
  for (const [summary, expected] of cases) assert.equal(headFacts(summary, now), expected);
});

test('only the newest request’s reply counts', () => {
  const requests = newestOnly();
  const first = requests.begin();
  assert.equal(first(), true);
  const second = requests.begin();
  assert.equal(first(), false);
  assert.equal(second(), true);
  requests.drop();
  assert.equal(second(), false);
  assert.equal(requests.begin()(), true);
});
