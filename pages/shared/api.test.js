import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { beforeEach, test } from 'node:test';

import { api, errorText } from './api.js';
import { channel } from './bridge.js';
import { FakeBridge } from './testing/fake-bridge.js';

const contract = JSON.parse(readFileSync(new URL('./commands.json', import.meta.url), 'utf8'));

let bridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
});

// A value of each contract type, as a caller would pass it.
const SAMPLES = {
  string: 'text',
  boolean: true,
  unsigned: 900,
  'string-list': ['quorvane', 'zelvik'],
  object: { a: 1 },
  any: { body: [1] },
  'settings-patch': { onboarded: true },
  channel: channel(() => {}),
};

function fitsType(type, value) {
  switch (type) {
    case 'string':
      return typeof value === 'string';
    case 'boolean':
      return typeof value === 'boolean';
    case 'unsigned':
      return Number.isInteger(value) && value >= 0;
    case 'string-list':
      return Array.isArray(value) && value.every((item) => typeof item === 'string');
    case 'object':
    case 'settings-patch':
      return value !== null && typeof value === 'object' && !Array.isArray(value);
    case 'any':
      return true;
    case 'channel':
      return (
        value !== null &&
        typeof value === 'object' &&
        Object.keys(value).length === 1 &&
        Number.isSafeInteger(value.channel) &&
        value.channel > 0
      );
    default:
      return false;
  }
}

test('the api has exactly the methods of the command contract, in its order', () => {
  assert.equal(contract.commands.length, 47);
  assert.deepEqual(
    Object.keys(api),
    contract.commands.map((c) => c.method),
  );
  for (const command of contract.commands) {
    for (const arg of command.args) assert.ok(arg.type in SAMPLES, `${command.name}.${arg.key}`);
    for (const window of command.windows) assert.ok(['main', 'overlay'].includes(window));
  }
});

test('each method sends its command with the contract keys and types', async () => {
  for (const command of contract.commands) {
    bridge.reply(command.name, 'answer');
    const values = command.args.map((arg) => SAMPLES[arg.type]);
    assert.equal(await api[command.method](...values), 'answer', command.method);
    const sent = bridge.calls.at(-1);
    assert.equal(sent.cmd, command.name);
    assert.deepEqual(Object.keys(sent.args), command.args.map((arg) => arg.key), command.name);
    for (const arg of command.args) {
      assert.ok(fitsType(arg.type, sent.args[arg.key]), `${command.name}.${arg.key}`);
    }
  }
});

test('argument defaults and pass-through values', async () => {
  const cases = [
    { call: () => api.models(), args: { provider: null } },
    { call: () => api.models(undefined), args: { provider: null } },
    { call: () => api.models('openai'), args: { provider: 'openai' } },
    { call: () => api.quorvaneSignIn(), args: { battlenet: false } },
    { call: () => api.quorvaneSignIn(true), args: { battlenet: true } },
    { call: () => api.signIn(), args: { newAccount: false } },
    { call: () => api.latestScreenshot(900), args: { maxAgeSecs: 900 } },
    { call: () => api.chooseAddons(['zelvik']), args: { ids: ['zelvik'] } },
    { call: () => api.settings(), args: {} },
  ];
  for (const c of contract.commands) bridge.reply(c.name, null);
  for (const { call, args } of cases) {
    bridge.calls.length = 0;
    await call();
    assert.deepEqual(bridge.calls[0].args, args);
  }
});

test('methods reject with the command error unchanged', async () => {
  const aiError = { kind: 'api', status: 400, message: "Quorvane can't do that yet." };
  for (const error of ["Couldn't save your settings.", aiError, null, 7]) {
    bridge.fail('ai_models', error);
    await assert.rejects(api.models(), (value) => {
      assert.deepEqual(value, error);
      return true;
    });
  }
});

test('errorText', () => {
  const cases = [
    ["Couldn't save your settings.", "Couldn't save your settings."],
    ['', ''],
    [{ kind: 'api', message: "Quorvane can't do that yet." }, "Quorvane can't do that yet."],
    [{ message: '' }, ''],
    [{ message: 42 }, '42'],
    [new Error('bridge down'), 'bridge down'],
    [null, 'Something went wrong.'],
    [undefined, 'Something went wrong.'],
    [12, 'Something went wrong.'],
    [{ kind: 'http' }, 'Something went wrong.'],
    [['message'], 'Something went wrong.'],
  ];
  for (const [value, text] of cases) assert.equal(errorText(value), text, JSON.stringify(value));
});
