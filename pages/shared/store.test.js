import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';

import { BNET_POLL_MS, BOOT_RETRY_DELAYS_MS, INITIAL_STATE, createAppStore } from './store.js';
import { FakeBridge } from './testing/fake-bridge.js';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const SETTINGS = { wowPath: 'C:\\Games\\WoW', onboarded: true, hotkey: 'Ctrl+Shift+Space' };
const CHARS = { folder: 'C:\\Games\\WoW', files: 1, characters: [], problem: null, sample: false };

// A clock for the poll timer and the one-shot waits that the test advances by hand.
class FakeTimers {
  constructor() {
    this.timers = new Map();
    this.once = new Map();
    this.now = 0;
    this.next = 1;
  }
  setTimeout(fn, ms) {
    this.once.set(this.next, { fn, at: this.now + ms });
    return this.next++;
  }
  clearTimeout(id) {
    this.once.delete(id);
  }
  // Moves the clock on and runs the one-shot waits that came due.
  advance(ms) {
    this.now += ms;
    for (const [id, { fn, at }] of [...this.once]) {
      if (at <= this.now) {
        this.once.delete(id);
        fn();
      }
    }
  }
  setInterval(fn, ms) {
    this.timers.set(this.next, { fn, ms });
    return this.next++;
  }
  clearInterval(id) {
    this.timers.delete(id);
  }
  tick(ms) {
    for (const { fn, ms: every } of this.timers.values()) {
      for (let t = every; t <= ms; t += every) fn();
    }
  }
}

let bridge;
let timers;
let logged;
let store;
let stop;

function startStore() {
  store = createAppStore({ timers, log: (text) => logged.push(text) });
  stop = store.start();
}

beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge
    .reply('get_settings', SETTINGS)
    .reply('account_status', { signedIn: false, email: null, battletag: null })
    .reply('ai_status', { enabled: false })
    .reply('battlenet_characters', [])
    .reply('sync_status', { state: 'idle' })
    .reply('hotkey_error', null)
    .reply('wow_characters', CHARS)
    .reply('addons_status', [{ id: 'zelvik', installed: true }]);
  timers = new FakeTimers();
  logged = [];
  stop = () => {};
});

afterEach(async () => {
  stop();
  await settle();
});

test('mount loads everything and subscribes to the seven events', async () => {
  assert.deepEqual(INITIAL_STATE.installs, {});
  startStore();
  await settle();
  const order = bridge.calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith('plugin:'));
  assert.deepEqual(order.slice(0, 5), [
    'get_settings',
    'account_status',
    'ai_status',
    'battlenet_characters',
    'sync_status',
  ]);
  // The characters and add-ons are asked with the first reads, not again when the settings
  // (the first settings count as a new game folder) come back; those reload the hotkey error.
  assert.deepEqual(order.slice(5, 7), ['wow_characters', 'addons_status']);
  for (const cmd of ['hotkey_error', 'wow_characters', 'addons_status']) {
    assert.equal(bridge.callsOf(cmd).length, 1, cmd);
  }
  const s = store.state;
  assert.deepEqual(s.settings, SETTINGS);
  assert.deepEqual(s.chars, CHARS);
  assert.deepEqual(s.sync, { state: 'idle' });
  assert.equal(s.account.signedIn, false);
  for (const event of [
    'settings-changed',
    'signin-changed',
    'account-changed',
    'wow-data-changed',
    'sync-status-changed',
    'addons-changed',
    'battlenet-characters-changed',
  ]) {
    assert.equal(bridge.subscribers(event), 1, event);
  }
  stop();
  await settle();
  assert.equal(bridge.subscribers('settings-changed'), 0);
  assert.equal(timers.timers.size, 0);
});

test('only the newest sync request may change the status', async () => {
  startStore();
  await settle();
  bridge.hold('sync_status');
  store.refreshSync();
  store.refreshSync();
  await settle();
  bridge.release('sync_status', 1, { ok: { state: 'newer' } });
  await settle();
  bridge.release('sync_status', 0, { ok: { state: 'older' } });
  await settle();
  assert.deepEqual(store.state.sync, { state: 'newer' });

  // A stale failure does not clear it either; the newest failure does.
  store.refreshSync();
  store.refreshSync();
  await settle();
  bridge.release('sync_status', 3, { ok: { state: 'newest' } });
  bridge.release('sync_status', 2, { error: 'late failure' });
  await settle();
  assert.deepEqual(store.state.sync, { state: 'newest' });
  store.refreshSync();
  await settle();
  bridge.release('sync_status', 4, { error: 'Sync is unavailable.' });
  await settle();
  assert.equal(store.state.sync, null);
  assert.deepEqual(logged, ['late failure', 'Sync is unavailable.']);
});

test('signin-changed clears sync at once, then reloads it and the Battle.net list', async () => {
  startStore();
  await settle();
  bridge.hold('sync_status');
  const bnetBefore = bridge.callsOf('battlenet_characters').length;
  const account = { signedIn: true, email: 'a@b.c', battletag: null };
  bridge.emit('signin-changed', account);
  assert.equal(store.state.sync, null);
  assert.deepEqual(store.state.account, account);
  await settle();
  assert.equal(bridge.heldCount('sync_status'), 1);
  assert.equal(bridge.callsOf('battlenet_characters').length, bnetBefore + 1);
  bridge.release('sync_status', 0, { ok: { state: 'signed-in' } });
  await settle();
  assert.deepEqual(store.state.sync, { state: 'signed-in' });
});

test('events reload the parts they name', async () => {
  startStore();
  await settle();
  const cases = [
    { event: 'wow-data-changed', calls: ['wow_characters', 'addons_status', 'sync_status'] },
    { event: 'sync-status-changed', calls: ['sync_status'] },
    { event: 'addons-changed', calls: ['addons_status'] },
    { event: 'battlenet-characters-changed', calls: ['battlenet_characters'] },
    { event: 'account-changed', payload: { enabled: true }, calls: [] },
  ];
  for (const { event, payload, calls } of cases) {
    bridge.calls.length = 0;
    bridge.emit(event, payload ?? null);
    await settle();
    assert.deepEqual(bridge.calls.map((c) => c.cmd).sort(), [...calls].sort(), event);
  }
  assert.deepEqual(store.state.ai, { enabled: true });
});

test('new settings reload characters and add-ons only when the game folder changes', async () => {
  startStore();
  await settle();
  const counts = () =>
    ['wow_characters', 'addons_status', 'hotkey_error', 'sync_status'].map(
      (cmd) => bridge.callsOf(cmd).length,
    );
  const before = counts();
  bridge.reply('hotkey_error', 'That shortcut is taken.');
  bridge.emit('settings-changed', { ...SETTINGS, onboarded: false });
  await settle();
  assert.deepEqual(counts(), [before[0], before[1], before[2] + 1, before[3] + 1]);
  assert.equal(store.state.hotkeyError, 'That shortcut is taken.');

  store.setSettings({ ...SETTINGS, wowPath: 'D:\\WoW' });
  await settle();
  assert.deepEqual(counts(), [before[0] + 1, before[1] + 1, before[2] + 2, before[3] + 1]);

  bridge.fail('hotkey_error', 'no');
  store.setSettings({ ...SETTINGS, wowPath: 'D:\\WoW' });
  await settle();
  assert.equal(store.state.hotkeyError, null);
  assert.equal(bridge.callsOf('wow_characters').length, before[0] + 1);
});

test("the first settings load the game folder again unless the mount's reads came after them", async () => {
  const OTHER = { ...SETTINGS, wowPath: 'D:\\WoW' };
  // [how the first settings arrive, character loads and hotkey reads once they are in]
  const cases = [
    ["the first answer to the mount's read", 1, 1],
    ['a "settings-changed" event before that answer', 2, 2],
    ['an answer to a read asked again after a refusal', 2, 1],
  ];
  for (const [how, loads, hotkeyReads] of cases) {
    bridge = new FakeBridge().install();
    bridge
      .reply('account_status', { signedIn: false })
      .reply('ai_status', { enabled: false })
      .reply('battlenet_characters', [])
      .reply('sync_status', { state: 'idle' })
      .reply('hotkey_error', null)
      .reply('wow_characters', CHARS)
      .reply('addons_status', []);
    if (how.startsWith('the first')) bridge.reply('get_settings', OTHER);
    else if (how.startsWith('a "settings')) bridge.hold('get_settings');
    else bridge.fail('get_settings', 'busy');
    startStore();
    await settle();
    if (how.startsWith('a "settings')) {
      bridge.emit('settings-changed', OTHER);
      await settle();
      bridge.release('get_settings', 0, { ok: OTHER });
    } else if (how.startsWith('an answer')) {
      bridge.reply('get_settings', OTHER);
      timers.advance(BOOT_RETRY_DELAYS_MS[0]);
    }
    await settle();
    assert.deepEqual(store.state.settings, OTHER, how);
    assert.equal(bridge.callsOf('wow_characters').length, loads, how);
    assert.equal(bridge.callsOf('addons_status').length, loads, how);
    assert.equal(bridge.callsOf('hotkey_error').length, hotkeyReads, how);
    stop();
    await settle();
  }
});

test('a failed character load gives the fallback record; other failures are logged', async () => {
  bridge.fail('wow_characters', 'boom').fail('addons_status', { message: 'no list' });
  startStore();
  await settle();
  assert.deepEqual(store.state.chars, {
    folder: null,
    files: 0,
    characters: [],
    problem: "Couldn't read your Zelvik data.",
    sample: false,
    addon: null,
  });
  assert.equal(store.state.addons, null);
  assert.deepEqual(logged, ['no list']);
  bridge.fail('ai_status', 'ai down');
  await assert.rejects(store.refreshAi(), (e) => e === 'ai down');
});

test('install records phases and always reloads the characters', async () => {
  startStore();
  await settle();
  const cases = [
    { reply: { ok: [{ id: 'zelvik', installed: true }] }, phase: 'done', log: [] },
    {
      reply: { ok: [{ id: 'zelvik', installed: false }] },
      phase: 'failed',
      log: ['zelvik: installed but not detected'],
    },
    { reply: { ok: [] }, phase: 'failed', log: ['zelvik: installed but not detected'] },
    {
      reply: { error: "Couldn't install Zelvik." },
      phase: 'failed',
      log: ["Couldn't install Zelvik."],
    },
  ];
  for (const [i, { reply, phase, log }] of cases.entries()) {
    logged.length = 0;
    bridge.hold('addons_install');
    const charsBefore = bridge.callsOf('wow_characters').length;
    const done = store.install('zelvik');
    await settle();
    assert.equal(store.state.installs.zelvik, 'installing');
    bridge.release('addons_install', 0, reply);
    await done;
    assert.equal(store.state.installs.zelvik, phase, `case ${i}`);
    assert.deepEqual(logged, log, `case ${i}`);
    assert.equal(bridge.callsOf('wow_characters').length, charsBefore + 1, `case ${i}`);
    if (reply.ok) assert.deepEqual(store.state.addons, reply.ok);
  }
});

test('update records phases; a failure marks every listed add-on update-failed', async () => {
  startStore();
  await settle();
  const calls = bridge.calls.length;
  await store.update([]);
  assert.equal(bridge.calls.length, calls);
  assert.deepEqual(store.state.installs, {});

  bridge.hold('addons_update');
  const running = store.update(['zelvik', 'quorvane']);
  await settle();
  assert.deepEqual(store.state.installs, { zelvik: 'updating', quorvane: 'updating' });
  assert.deepEqual(bridge.callsOf('addons_update')[0].args, { ids: ['zelvik', 'quorvane'] });
  bridge.release('addons_update', 0, { ok: [{ id: 'zelvik', installed: true }] });
  await running;
  assert.deepEqual(store.state.installs, { zelvik: 'done', quorvane: 'failed' });

  const addons = store.state.addons;
  const charsBefore = bridge.callsOf('wow_characters').length;
  bridge.fail('addons_update', 'The add-on host is unavailable.');
  await store.update(['zelvik', 'quorvane']);
  assert.deepEqual(store.state.installs, { zelvik: 'update-failed', quorvane: 'update-failed' });
  assert.equal(store.state.addons, addons);
  assert.equal(bridge.callsOf('wow_characters').length, charsBefore);
});

test('the Battle.net list is polled every ten minutes', async () => {
  startStore();
  await settle();
  const before = bridge.callsOf('battlenet_characters').length;
  timers.tick(BNET_POLL_MS - 1);
  assert.equal(bridge.callsOf('battlenet_characters').length, before);
  timers.tick(BNET_POLL_MS * 2);
  await settle();
  assert.equal(bridge.callsOf('battlenet_characters').length, before + 2);
  assert.equal(BNET_POLL_MS, 600000);
  stop();
});

test('a teardown before the subscriptions are known still unsubscribes them', async () => {
  startStore();
  stop();
  await settle();
  assert.equal(bridge.subscribers('settings-changed'), 0);
  assert.equal(bridge.subscribers('addons-changed'), 0);
});

test('a refused first read is asked again after 1, 2 and 4 s, then the boot gives up', async () => {
  assert.deepEqual(BOOT_RETRY_DELAYS_MS, [1000, 2000, 4000]);
  bridge.fail('get_settings', "Couldn't read your settings.");
  startStore();
  await settle();
  const asks = () => bridge.callsOf('get_settings').length;
  // [ms to advance, asks so far, failed]
  const steps = [
    [999, 1, false],
    [1, 2, false],
    [1999, 2, false],
    [1, 3, false],
    [3999, 3, false],
    [1, 4, true],
    [60000, 4, true],
  ];
  for (const [ms, count, failed] of steps) {
    timers.advance(ms);
    await settle();
    assert.equal(asks(), count, `at ${timers.now} ms`);
    assert.equal(store.state.bootFailed, failed, `at ${timers.now} ms`);
  }
  // The account answered at once and is not asked again.
  assert.equal(bridge.callsOf('account_status').length, 1);
  assert.equal(store.state.settings, null);

  // Trying again asks at once and, answered, loads the page.
  bridge.reply('get_settings', SETTINGS);
  store.retryBoot();
  assert.equal(store.state.bootFailed, false);
  await settle();
  assert.equal(asks(), 5);
  assert.deepEqual(store.state.settings, SETTINGS);
  assert.equal(store.state.bootFailed, false);
});

test('a read that answers on a later attempt loads without a failure', async () => {
  bridge.hold('account_status');
  bridge.fail('get_settings', 'no');
  startStore();
  await settle();
  bridge.release('account_status', 0, { error: 'busy' });
  await settle();
  timers.advance(1000);
  await settle();
  bridge.release('account_status', 1, { error: 'busy' });
  await settle();
  for (const ms of [1000, 2000]) {
    timers.advance(ms);
    await settle();
  }
  assert.equal(bridge.heldCount('account_status'), 3);
  bridge.release('account_status', 2, { ok: { signedIn: true, email: 'a@b', battletag: 'A#1' } });
  await settle();
  assert.equal(store.state.account.battletag, 'A#1');
  // The settings are still refused and give up on their own schedule.
  timers.advance(4000);
  await settle();
  assert.equal(store.state.bootFailed, true);
});

test('a read still pending never turns into a failure', async () => {
  bridge.hold('get_settings');
  startStore();
  await settle();
  timers.advance(3600 * 1000);
  await settle();
  assert.equal(bridge.callsOf('get_settings').length, 1);
  assert.equal(store.state.bootFailed, false);
  assert.equal(store.state.settings, null);
});

test('stopping the store cancels the waits before the next ask', async () => {
  bridge.fail('account_status', 'no');
  startStore();
  await settle();
  assert.equal(timers.once.size, 1);
  stop();
  assert.equal(timers.once.size, 0);
  timers.advance(10000);
  await settle();
  assert.equal(bridge.callsOf('account_status').length, 1);
});
