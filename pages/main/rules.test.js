import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  accountStage,
  doneLines,
  gameConnection,
  initialSelection,
  installFailed,
  installLine,
  installStepComplete,
  offeredIds,
  onboardingSteps,
  pickerSelection,
} from './rules.js';

const row = (id, name, available, installed, version = null, updateFailed = false) => ({
  updateFailed,
  id,
  name,
  available,
  installed,
  version,
});
const ADDONS = [
  row('quorvane', 'Quorvane Collector', true, true, '1.2.0'),
  row('zelvik', 'Zelvik', true, false),
  row('quorvane-search', 'Quorvane Search', true, false),
  row('tallowmark', 'Tallowmark', false, false),
];
const one = { characters: [{ key: 'a' }], addon: { installed: true } };
const none = { characters: [], addon: { installed: true } };

test('accountStage needs a sign-in with a BattleTag', () => {
  const cases = [
    [null, 'signin'],
    [{ signedIn: false, battletag: 'Tag#1' }, 'signin'],
    [{ signedIn: true, battletag: null }, 'signin'],
    [{ signedIn: true, battletag: '' }, 'signin'],
    [{ signedIn: true, battletag: 'Tag#1' }, 'ready'],
  ];
  for (const [account, stage] of cases) assert.equal(accountStage(account), stage, JSON.stringify(account));
});

test('gameConnection', () => {
  const cases = [
    [null, one, 'nogame'],
    ['', one, 'nogame'],
    ['/g', null, 'missing'],
    ['/g', { characters: [{ key: 'a' }], addon: null }, 'missing'],
    ['/g', { characters: [{ key: 'a' }], addon: { installed: false } }, 'missing'],
    ['/g', none, 'nodata'],
    ['/g', one, 'connected'],
  ];
  for (const [path, chars, word] of cases) assert.equal(gameConnection(path, chars), word);
});

test('installFailed', () => {
  const on = { installed: true };
  const off = { installed: false };
  const cases = [
    [off, 'installing', false],
    [{ installed: true, updateFailed: true }, 'updating', false],
    [on, 'update-failed', true],
    [{ installed: true, updateFailed: true }, undefined, true],
    [off, 'failed', true],
    [off, 'done', true],
    [on, 'done', false],
    [on, 'failed', false],
    [off, undefined, false],
  ];
  for (const [addon, phase, failed] of cases) {
    assert.equal(installFailed(addon, phase), failed, `${JSON.stringify(addon)} ${phase}`);
  }
});

test('installLine picks the first matching line', () => {
  const collector = row('quorvane', 'Quorvane Collector', true, true, '1.3.0');
  const collectorBare = row('quorvane', 'Quorvane Collector', true, true, null);
  const missing = row('quorvane-search', 'Quorvane Search', true, false);
  const zelvik = row('zelvik', 'Zelvik', true, true, '2.0');
  const cases = [
    // failures, with the folder choice only for an add-on that is not on disk
    [{ addon: missing, phase: 'failed', canChooseFolder: true }, 'failed',
      "Couldn't install Quorvane Search right now. Check your internet connection and try again.", true],
    [{ addon: collector, phase: 'update-failed', canChooseFolder: true }, 'failed',
      "Couldn't update Quorvane Collector. Your installed version still works.", false],
    [{ addon: missing, phase: 'done' }, 'failed',
      "Couldn't install Quorvane Search right now. Check your internet connection and try again.", false],
    // a version found before the run, also when that version was none
    [{ addon: collector, phase: 'updating', before: '1.2.0' }, 'busy', 'Updating Quorvane Collector…'],
    [{ addon: collector, phase: 'done', before: '1.2.0' }, 'ok', 'Quorvane Collector updated to version 1.3.0.'],
    [{ addon: collector, phase: 'done', before: null }, 'ok', 'Quorvane Collector updated to version 1.3.0.'],
    [{ addon: collector, phase: 'done', before: '1.3.0' }, 'ok', 'Quorvane Collector already installed, version 1.3.0.'],
    [{ addon: collectorBare, phase: 'done', before: null }, 'ok', 'Quorvane Collector already installed.'],
    [{ addon: collector, phase: 'installing', before: '1.3.0' }, 'ok', 'Quorvane Collector already installed, version 1.3.0.'],
    // the character add-on with characters: the connected line unless it is updating
    [{ addon: zelvik, phase: 'done', before: '1.0', chars: one }, 'connected', undefined],
    [{ addon: zelvik, phase: 'updating', before: '1.0', chars: one }, 'busy', 'Updating Zelvik…'],
    [{ addon: zelvik, phase: 'done', before: '1.0', chars: none }, 'ok', 'Zelvik updated to version 2.0.'],
    // no version before
    [{ addon: missing, phase: undefined }, 'busy', 'Installing Quorvane Search…'],
    [{ addon: collector, phase: 'installing' }, 'busy', 'Installing Quorvane Collector…'],
    [{ addon: zelvik, phase: 'done', chars: one }, 'connected', undefined],
    [{ addon: zelvik, phase: 'done', chars: none }, 'ok', 'Zelvik installed. Type /reload in game to add your characters.'],
    [{ addon: collector, phase: 'done' }, 'ok', 'Quorvane Collector installed.'],
  ];
  for (const [args, kind, text, chooseFolder] of cases) {
    const line = installLine(args);
    const label = JSON.stringify(args);
    assert.equal(line.kind, kind, label);
    assert.equal(line.text, text, label);
    if (chooseFolder !== undefined) assert.equal(line.chooseFolder, chooseFolder, label);
  }
});

test('installLine keeps a name that looks like markup as plain text', () => {
  const line = installLine({ addon: row('x', '<img src=x onerror=alert(1)>', true, true), phase: 'done' });
  assert.equal(line.text, '<img src=x onerror=alert(1)> installed.');
});

test('the picker reports offered add-ons only, in list order', () => {
  const cases = [
    [['zelvik'], 'quorvane', true, ['quorvane', 'zelvik']],
    [['quorvane', 'zelvik'], 'quorvane', false, ['zelvik']],
    // an earlier choice of an add-on that is not offered is dropped
    [['tallowmark', 'zelvik'], 'quorvane-search', true, ['zelvik', 'quorvane-search']],
    [[], 'tallowmark', true, []],
  ];
  for (const [selected, id, ticked, expected] of cases) {
    assert.deepEqual(pickerSelection(ADDONS, selected, id, ticked), expected);
  }
});

test('the first selection and the ids sent', () => {
  const defaults = { addons: ['quorvane', 'zelvik', 'quorvane-search'] };
  assert.deepEqual(initialSelection(ADDONS, defaults), ['quorvane', 'zelvik', 'quorvane-search']);
  // installed and offered counts even when not chosen
  assert.deepEqual(initialSelection(ADDONS, { addons: [] }), ['quorvane']);
  assert.deepEqual(initialSelection(ADDONS, { addons: ['tallowmark'] }), ['quorvane', 'tallowmark']);
  assert.deepEqual(offeredIds(ADDONS, ['quorvane', 'tallowmark']), ['quorvane']);
  assert.deepEqual(offeredIds(ADDONS, ['tallowmark']), []);
});

test('the install step goes on only when every chosen add-on is settled on disk', () => {
  const a = row('quorvane', 'Q', true, true, '1');
  const b = row('zelvik', 'Z', true, true, '1');
  const gone = row('zelvik', 'Z', true, false);
  const cases = [
    ['/g', [a, b], { quorvane: 'done', zelvik: 'update-failed' }, true],
    [null, [a, b], { quorvane: 'done', zelvik: 'done' }, false],
    ['/g', [], {}, false],
    ['/g', [a, b], { quorvane: 'done' }, false],
    ['/g', [a, b], { quorvane: 'done', zelvik: 'updating' }, false],
    ['/g', [a, gone], { quorvane: 'done', zelvik: 'failed' }, false],
  ];
  for (const [path, chosen, installs, ok] of cases) {
    assert.equal(installStepComplete(path, chosen, installs), ok, JSON.stringify(installs));
  }
});

test('the closing step lists offered, installed and chosen add-ons', () => {
  const addons = [
    row('quorvane', 'Quorvane Collector', true, true),
    row('zelvik', 'Zelvik', true, true),
    row('quorvane-search', 'Quorvane Search', true, false),
    row('tallowmark', 'Tallowmark', false, true),
  ];
  const settings = { addons: ['quorvane', 'zelvik', 'quorvane-search', 'tallowmark'] };
  assert.deepEqual(doneLines(addons, settings, '/g', none), [
    { id: 'quorvane', text: 'Quorvane Collector add-on installed', done: true },
    { id: 'zelvik', text: 'Zelvik add-on installed. Type /reload in game to add your characters.', done: false },
  ]);
  assert.deepEqual(doneLines(addons, settings, '/g', one)[1], {
    id: 'zelvik',
    text: 'Zelvik add-on connected',
    done: true,
  });
  assert.deepEqual(doneLines(addons, { addons: ['zelvik'] }, '/g', one).length, 1);
});

test('onboardingSteps', () => {
  // [chosen, stage, aiEnabled, aiReady] -> [step, next, back, hasBack, setup]
  const three = ['signin', 'install', 'done'];
  const cases = [
    [['quorvane', 'signin', false, false], ['quorvane', 'zelvik', 'quorvane', false, three]],
    [['tallowmark', 'signin', false, false], ['tallowmark', 'app', 'quorvane-search', true, three]],
    [['ask', 'signin', false, false], ['app', 'addons', 'tallowmark', true, three]],
    [['addons', 'signin', false, false], ['addons', 'signin', 'app', true, three]],
    // not ready: any setup step shows the sign-in
    [['install', 'signin', false, false], ['signin', 'install', 'addons', true, three]],
    [['done', 'signin', false, false], ['signin', 'install', 'addons', true, three]],
    // ready: the sign-in is left out of the sequence, not out of the step bar
    [['addons', 'ready', false, false], ['addons', 'install', 'app', true, three]],
    [['install', 'ready', false, false], ['install', 'done', 'addons', true, three]],
    [['done', 'ready', false, false], ['done', 'done', 'install', true, three]],
    [['signin', 'ready', false, false], ['signin', 'install', 'addons', true, three]],
    // a step outside the sequence counts as the first
    [['nowhere', 'ready', false, false], ['nowhere', 'zelvik', 'quorvane', false, three]],
    // the assistant's steps, present in the machine though this program never enables them
    [['ask', 'ready', true, false], ['ask', 'app', 'tallowmark', true, ['signin', 'install', 'ai', 'done']]],
    [['ai', 'ready', true, true], ['ai', 'hotkey', 'install', true, ['signin', 'install', 'ai', 'hotkey', 'done']]],
    [['hotkey', 'ready', true, false], ['hotkey', 'done', 'ai', true, ['signin', 'install', 'ai', 'hotkey', 'done']]],
  ];
  for (const [args, [step, next, back, hasBack, setup]] of cases) {
    const got = onboardingSteps(...args);
    assert.deepEqual(
      [got.step, got.next, got.back, got.hasBack, got.setup],
      [step, next, back, hasBack, setup],
      JSON.stringify(args),
    );
  }
  assert.deepEqual(onboardingSteps('quorvane', 'signin', false, false).tour, [
    'quorvane',
    'zelvik',
    'quorvane-search',
    'tallowmark',
    'app',
  ]);
});
