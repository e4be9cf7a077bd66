// The home page drawn by chromium against the built screen page with the fake bridge.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { calls, startScreens } from './support/screen-page.js';
import {
  baseReplies,
  bnetThrall,
  fullSheet,
  localChars,
  now,
  settings,
  STORE_COMMANDS,
  zel,
} from './support/screen-fixtures.js';

let screens;

before(async () => {
  screens = await startScreens();
});

after(async () => {
  await screens?.stop();
});

const addonRow = (id, name, extra = {}) => ({
  updateFailed: false,
  id,
  name,
  available: true,
  installed: true,
  version: '1.0.0',
  ...extra,
});

function openHome(extra = {}, more = {}) {
  return screens.open({
    screen: 'home',
    replies: baseReplies({ battlenet_relink_due: false, ...extra }),
    ...more,
  });
}

const rowNames = (page) => page.locator('.char-row .char-name').allTextContents();
const navigations = (page) => page.evaluate(() => globalThis.navigations);
const itemIconChunks = (page) =>
  page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .map((entry) => entry.name)
      .filter((name) => /\/assets\/item-icons-[\w-]+\.js$/.test(name)),
  );
const callCount = (page, cmd, n) =>
  page.waitForFunction(
    ([name, count]) => globalThis.fakeBridge.callsOf(name).length === count,
    [cmd, n],
  );
const syncBar = (page) => page.getByRole('region', { name: 'Discovery sharing' });

test('local mode lists the add-on’s characters with gold, never Battle.net’s', async () => {
  const page = await openHome({ battlenet_characters: [bnetThrall], battlenet_relink_due: true });
  await page.locator('.char-row').first().waitFor();
  assert.deepEqual(await rowNames(page), ['Zel', 'Mira']);
  assert.equal(await page.locator('.char-row .money').count(), 2);
  assert.equal(await page.locator('.gold-total .muted').textContent(), 'All characters');
  // 410790 + 58212 copper
  assert.deepEqual(await page.locator('.gold-total .coin').allTextContents(), ['46', '90', '2']);
  assert.equal(await page.locator('.credit').count(), 0);
  assert.equal(await page.locator('.relink').count(), 0);
  assert.deepEqual(await calls(page, 'battlenet_relink_due'), []);
  assert.equal(await page.locator('.sample-mark').count(), 0);
  assert.deepEqual(page.problems, []);
  // Home shows no items, so the item-icon table stays unloaded.
  assert.deepEqual(await itemIconChunks(page), []);
  await screens.screenshot(page, 'home-local-1040x720');
  await page.setViewportSize({ width: 880, height: 620 });
  await screens.screenshot(page, 'home-local-880x620');
  await page.locator('.char-row').nth(1).click();
  assert.deepEqual(await navigations(page), ['character:Mira-Realm']);
  await page.close();
});

test('one local character shows no total; sample characters are marked', async () => {
  const page = await openHome({ wow_characters: localChars([zel], { sample: true }) });
  await page.locator('.char-row').first().waitFor();
  assert.equal(await page.locator('.gold-total').count(), 0);
  assert.equal(await page.locator('h2').first().textContent(), 'Your charactersSample characters');
  assert.equal(await page.locator('.sample-mark').getAttribute('class'), 'accent sample-mark');
  await page.close();
});

test('outside local mode: Battle.net characters without gold, or the waiting line', async () => {
  const markup = {
    ...bnetThrall,
    summary: {
      ...bnetThrall.summary,
      key: 'bnet:eu:1:9',
      name: '<img src=x onerror="globalThis.pwned=1">',
    },
  };
  const cases = [
    {
      name: 'not chosen, folder set, no list yet',
      extra: { get_settings: { ...settings, addons: ['quorvane'] } },
      rows: [],
      waiting: true,
      panel: false,
    },
    {
      name: 'not chosen, list sent',
      extra: {
        get_settings: { ...settings, addons: [] },
        battlenet_characters: [bnetThrall, markup],
      },
      rows: ['Thrall', markup.summary.name],
      waiting: false,
      panel: false,
    },
    {
      name: 'chosen but missing',
      extra: {
        wow_characters: localChars([], { addon: null }),
        battlenet_characters: [bnetThrall],
      },
      rows: ['Thrall'],
      waiting: false,
      panel: true,
    },
  ];
  for (const c of cases) {
    const page = await openHome(c.extra);
    await page.locator('.home-characters').waitFor();
    if (c.rows.length) await page.locator('.char-row').first().waitFor();
    assert.deepEqual(await rowNames(page), c.rows, c.name);
    assert.equal(await page.locator('.char-row .money').count(), 0, c.name);
    assert.equal(await page.locator('.gold-total').count(), 0, c.name);
    assert.equal(await page.locator('.credit').count(), c.rows.length ? 1 : 0, c.name);
    assert.equal(
      await page.getByText('Your characters show here once Battle.net has sent them.').count(),
      c.waiting ? 1 : 0,
      c.name,
    );
    assert.equal(await page.locator('.connection-panel').count(), c.panel ? 1 : 0, c.name);
    if (c.panel) {
      assert.equal(
        await page.locator('.connection-panel .status-line').first().textContent(),
        'The Zelvik add-on isn’t installed yet.'.replace('’', "'"),
      );
    }
    if (c.rows.length === 2) {
      assert.equal(await page.locator('img[src="x"]').count(), 0);
      assert.equal(await page.evaluate(() => globalThis.pwned), undefined);
      await screens.screenshot(page, 'home-battlenet-1040x720');
    }
    await page.close();
  }
});

test('the sharing bar: times, status texts, label and politeness', async () => {
  const cases = [
    [{ lastGameSave: null, lastAcceptedUpload: now - 300, status: 'ready' }, ['—', 'time'], null],
    [
      { lastGameSave: now - 60, lastAcceptedUpload: 0, status: 'paused' },
      ['time', '—'],
      'Sharing is paused. Quorvane will try again later.',
    ],
    [
      { lastGameSave: now, lastAcceptedUpload: now, status: 'rejected' },
      ['time', 'time'],
      'Some discoveries couldn’t be accepted.',
    ],
    [{ lastGameSave: now, lastAcceptedUpload: now, status: 'brandNew' }, ['time', 'time'], null],
  ];
  for (const [sync, times, text] of cases) {
    const page = await openHome({ sync_status: sync });
    const bar = syncBar(page);
    await bar.waitFor();
    assert.equal(await bar.getAttribute('aria-live'), 'polite');
    const spans = bar.locator('> span');
    assert.match(await spans.nth(0).textContent(), /^Last game save /);
    assert.match(await spans.nth(1).textContent(), /^Last successful sync /);
    for (const [i, kind] of times.entries()) {
      const span = spans.nth(i);
      if (kind === '—') {
        assert.equal(await span.locator('time').count(), 0);
        assert.match(await span.textContent(), /—$/);
      } else {
        const time = span.locator('time');
        const iso = await time.getAttribute('datetime');
        const seconds = i === 0 ? sync.lastGameSave : sync.lastAcceptedUpload;
        assert.equal(Math.round(Date.parse(iso) / 1000), seconds);
        assert.ok((await time.getAttribute('title')).length > 0);
        assert.match(await time.textContent(), /^[A-Z][a-z]{2} \d{1,2}, \d{1,2}:\d{2}/);
      }
    }
    assert.equal(await bar.locator('.sync-text').count(), text ? 1 : 0);
    if (text) assert.equal(await bar.locator('.sync-text').textContent(), text);
    await page.close();
  }
});

test('no sharing bar while the status is missing or failed to load', async () => {
  const page = await openHome({}, { failures: { sync_status: 'Couldn’t read the status.' } });
  await page.locator('.home-characters').waitFor();
  assert.equal(await syncBar(page).count(), 0);
  await page.close();
});

test('"Try again" asks once per status record', async () => {
  const retrying = { lastGameSave: now, lastAcceptedUpload: now, status: 'retry' };
  const page = await openHome({ sync_status: retrying, retry_sync: null });
  const button = syncBar(page).getByRole('button');
  await button.waitFor();
  assert.equal(
    await syncBar(page).locator('.sync-text').textContent(),
    'Couldn’t sync your discoveries.',
  );
  assert.equal(await button.textContent(), 'Try again');
  await button.dblclick();
  await page.waitForFunction(() => document.querySelector('.sync-bar button').disabled);
  assert.equal(await button.textContent(), 'Retry requested');
  assert.equal((await calls(page, 'retry_sync')).length, 1);
  // A new record from the core (still "retry") ends the wait.
  await page.evaluate(() => globalThis.fakeBridge.emit('sync-status-changed'));
  await page.waitForFunction(() => !document.querySelector('.sync-bar button').disabled);
  assert.equal(await button.textContent(), 'Try again');
  // A refused request ends the wait at once.
  await page.evaluate(() => globalThis.fakeBridge.fail('retry_sync', 'Couldn’t ask.'));
  await button.click();
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('retry_sync').length === 2);
  await page.waitForFunction(() => !document.querySelector('.sync-bar button').disabled);
  assert.equal(await button.textContent(), 'Try again');
  await page.close();
});

test('status "update" offers Settings', async () => {
  const page = await openHome({
    sync_status: { lastGameSave: now, lastAcceptedUpload: now, status: 'update' },
  });
  await syncBar(page).getByRole('button', { name: 'Open Settings' }).click();
  assert.deepEqual(await navigations(page), ['settings']);
  await page.close();
});

test('the Battle.net relink prompt: link, cancel, failure and the event', async () => {
  const extra = { get_settings: { ...settings, addons: [] }, battlenet_relink_due: true };
  const page = await openHome(extra, { hold: ['account_sign_in'] });
  const prompt = page.locator('.relink');
  await prompt.waitFor();
  assert.equal(
    await prompt.locator('.relink-line').textContent(),
    'Link Battle.net again so Quorvane keeps finding your characters. Link Battle.net',
  );
  // Cancelled: the pending call ends with the unchanged status and the prompt stays.
  await prompt.getByRole('button', { name: 'Link Battle.net' }).click();
  await prompt.getByText('Finish signing in in your browser.').waitFor();
  assert.deepEqual((await calls(page, 'account_sign_in'))[0].args, { battlenet: true });
  await prompt.getByRole('button', { name: 'Cancel' }).click();
  await callCount(page, 'account_cancel_sign_in', 1);
  await page.evaluate(() =>
    globalThis.fakeBridge.release('account_sign_in', 0, {
      ok: { signedIn: true, email: 'ada@example.org', battletag: 'Ada#1234' },
    }),
  );
  await prompt.getByRole('button', { name: 'Link Battle.net' }).waitFor();
  // Refused: the account service's sentence under the prompt, which stays.
  await prompt.getByRole('button', { name: 'Link Battle.net' }).click();
  await page.evaluate(() =>
    globalThis.fakeBridge.release('account_sign_in', 1, {
      error: 'Couldn’t reach WoW Quorvane.',
    }),
  );
  await prompt.getByRole('alert').waitFor();
  assert.equal(await prompt.getByRole('alert').textContent(), 'Couldn’t reach WoW Quorvane.');
  await page.setViewportSize({ width: 880, height: 620 });
  await screens.screenshot(page, 'home-relink-880x620');
  // Linked: the prompt goes.
  await prompt.getByRole('button', { name: 'Link Battle.net' }).click();
  assert.equal(await prompt.getByRole('alert').count(), 0);
  await page.evaluate(() =>
    globalThis.fakeBridge.release('account_sign_in', 2, {
      ok: { signedIn: true, email: 'ada@example.org', battletag: 'Ada#1234' },
    }),
  );
  await prompt.waitFor({ state: 'detached' });
  // The core can ask again, and take it back.
  await page.evaluate(() => globalThis.fakeBridge.emit('battlenet-relink-due', true));
  await prompt.waitFor();
  await page.evaluate(() => globalThis.fakeBridge.emit('battlenet-relink-due', false));
  await prompt.waitFor({ state: 'detached' });
  await page.close();
});

test('a refused relink question hides the prompt', async () => {
  const page = await openHome(
    { get_settings: { ...settings, addons: [] } },
    { failures: { battlenet_relink_due: 'Couldn’t ask.' } },
  );
  await page.locator('.home-characters').waitFor();
  await callCount(page, 'battlenet_relink_due', 1);
  assert.equal(await page.locator('.relink').count(), 0);
  await page.close();
});

test('update lines for chosen add-ons whose update failed or runs', async () => {
  const addons = [
    addonRow('quorvane', 'Quorvane Collector', { updateFailed: true }),
    addonRow('zelvik', 'Zelvik'),
    addonRow('tallowmark', 'Tallowmark', { updateFailed: true }),
  ];
  const page = await openHome({ addons_status: addons }, { hold: ['addons_update'] });
  const lines = page.locator('.update-lines');
  await lines.waitFor();
  assert.deepEqual(await lines.locator('.status-line').allTextContents(), [
    "Couldn't update Quorvane Collector. Your installed version still works.",
  ]);
  assert.equal(await lines.getByRole('button', { name: 'Choose another game folder' }).count(), 0);
  await lines.getByRole('button', { name: 'Try again' }).click();
  await lines.getByText('Updating Quorvane Collector…').waitFor();
  assert.deepEqual((await calls(page, 'addons_update'))[0].args, { ids: ['quorvane'] });
  const fixed = addons.map((a) => ({ ...a, updateFailed: false }));
  await page.evaluate(
    (rows) => globalThis.fakeBridge.release('addons_update', 0, { ok: rows }),
    fixed,
  );
  // A finished update leaves the list.
  await lines.waitFor({ state: 'detached' });
  await page.close();
});

test('the keyboard walks the page in reading order', async () => {
  const page = await openHome({
    get_settings: { ...settings, addons: [] },
    battlenet_relink_due: true,
    battlenet_characters: [bnetThrall],
    sync_status: { lastGameSave: now, lastAcceptedUpload: now, status: 'retry' },
  });
  await page.locator('.char-row').waitFor();
  await page.locator('.relink').waitFor();
  const order = [];
  for (let i = 0; i < 4; i += 1) {
    await page.keyboard.press('Tab');
    order.push(
      await page.evaluate(
        () =>
          document.activeElement.getAttribute('aria-label') ?? document.activeElement.textContent,
      ),
    );
  }
  assert.deepEqual(order.slice(0, 3), ['Settings', 'Try again', 'Link Battle.net']);
  assert.match(order[3], /^Thrall/);
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.equal(outline, 'solid');
  await page.close();
});

// The store already holds what the pages show: moving between them asks the core for none of it.
test('home → Settings → home → a sheet → home asks nothing the store holds', async () => {
  const page = await openHome({
    wow_sheet: fullSheet,
    app_info: { version: '1.0.0' },
    update_ready: null,
  });
  await page.locator('.char-row').first().waitFor();
  const counts = () =>
    page.evaluate(
      (names) => names.map((name) => globalThis.fakeBridge.callsOf(name).length),
      STORE_COMMANDS,
    );
  const before = await counts();
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('button', { name: 'Back' }).click();
  await page.locator('.char-row').first().click();
  await page.locator('.sheet-columns').waitFor();
  // The sheet asks for the item-icon table once it is shown; on a loaded machine Back could
  // otherwise come before that request has finished and been listed.
  await page.waitForFunction(() =>
    performance
      .getEntriesByType('resource')
      .some((entry) => /\/assets\/item-icons-[\w-]+\.js$/.test(entry.name)),
  );
  await page.getByRole('button', { name: 'Back' }).click();
  await page.locator('.char-row').first().waitFor();
  assert.deepEqual(await navigations(page), ['settings', 'home', 'character:Zel-Realm', 'home']);
  // The sheet, which shows items, loaded the item-icon table.
  assert.equal((await itemIconChunks(page)).length, 1);
  assert.deepEqual(await counts(), before);
  await page.close();
});

test('no request left the machine', () => {
  assert.deepEqual(screens.outsideRequests, []);
});
