import assert from 'node:assert/strict';
import { test } from 'node:test';

import { SYNC_STATUS_TEXT, goldTotal, homeView, syncStatusText, syncTime } from './home-rules.js';

const zel = { key: 'Zel-Realm', money: 410790 };
const mira = { key: 'Mira-Realm', money: 58212 };
const connected = { characters: [zel, mira], addon: { installed: true } };
const noCharacters = { characters: [], addon: { installed: true } };
const bnet = [{ summary: { key: 'bnet:1' } }, { summary: { key: 'bnet:2' } }];

test('local mode, the listed characters and the connection panel', () => {
  const both = ['zelvik', 'quorvane'];
  const local = ['Zel-Realm', 'Mira-Realm'];
  const site = ['bnet:1', 'bnet:2'];
  // name, chosen add-ons, folder, local answer → local mode, characters listed, panel shown
  const cases = [
    ['zelvik connected', both, '/wow', connected, true, local, true],
    ['zelvik without characters', both, '/wow', noCharacters, false, site, true],
    ['zelvik, no folder', both, null, connected, false, site, true],
    ['zelvik not chosen but connected', ['quorvane'], '/wow', connected, false, site, false],
    ['zelvik not chosen, no folder', [], null, null, false, site, true],
  ].map(([name, addons, path, chars, isLocal, list, panel]) => ({
    name,
    addons,
    path,
    chars,
    local: isLocal,
    list,
    panel,
  }));
  for (const c of cases) {
    const view = homeView({
      settings: { addons: c.addons, wowPath: c.path },
      chars: c.chars,
      bnet,
      addons: [],
      installs: {},
    });
    assert.equal(view.localMode, c.local, c.name);
    const listed = [...view.localCharacters, ...view.bnetCharacters].map((x) => x.key);
    assert.deepEqual(listed, c.list, c.name);
    assert.equal(view.showConnectionPanel, c.panel, c.name);
    // Local mode never lists Battle.net characters, whatever the site sent.
    if (c.local) assert.deepEqual(view.bnetCharacters, [], c.name);
  }
});

test('the gold total sums the local characters, a missing amount counting nothing', () => {
  assert.equal(goldTotal([zel, mira]), 469002);
  assert.equal(goldTotal([zel, { money: null }, {}, { money: Number.NaN }]), 410790);
  assert.equal(goldTotal(null), 0);
  const view = homeView({ settings: { addons: ['zelvik'], wowPath: '/wow' }, chars: connected });
  assert.equal(view.goldTotal, 469002);
});

test('update lines: installed, chosen, and failed or updating', () => {
  const row = (id, extra = {}) => ({
    id,
    name: id,
    installed: true,
    updateFailed: false,
    ...extra,
  });
  const addons = [
    row('zelvik', { updateFailed: true }),
    row('quorvane'),
    row('quorvane-search'),
    row('tallowmark', { updateFailed: true }),
    row('gone', { installed: false, updateFailed: true }),
    row('idle'),
    row('done'),
  ];
  const installs = {
    quorvane: 'updating',
    'quorvane-search': 'update-failed',
    done: 'done',
    gone: 'updating',
  };
  const view = homeView({
    settings: { addons: ['zelvik', 'quorvane', 'quorvane-search', 'gone', 'idle', 'done'] },
    addons,
    installs,
  });
  // tallowmark is not chosen; gone is not installed; idle and done have nothing to show.
  assert.deepEqual(
    view.updateLines.map((a) => a.id),
    ['zelvik', 'quorvane', 'quorvane-search'],
  );
});

test('sharing status texts', () => {
  const cases = [
    ['off', 'Sharing is off.'],
    ['retry', 'Couldn’t sync your discoveries.'],
    ['rejected', 'Some discoveries couldn’t be accepted.'],
    ['ready', ''],
    ['somethingNew', ''],
    ['constructor', ''],
    [null, ''],
  ];
  for (const [word, text] of cases) assert.equal(syncStatusText(word), text, String(word));
  assert.equal(Object.keys(SYNC_STATUS_TEXT).length, 11);
});

test('sync times: a dash for none, else the instant and its local forms', () => {
  assert.equal(syncTime(null), null);
  assert.equal(syncTime(0), null);
  assert.equal(syncTime(undefined), null);
  const time = syncTime(1_700_000_000, 'en-US');
  assert.equal(time.iso, '2023-11-14T22:13:20.000Z');
  assert.match(time.short, /^Nov 1[45], \d{1,2}:13 (AM|PM)$/);
  assert.match(time.full, /2023/);
});
