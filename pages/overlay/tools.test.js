import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { FakeBridge } from '../shared/testing/fake-bridge.js';
import { GAME_TOOLS, buildInstructions, characterLine, runTool } from './tools.js';

const NOW = 1_800_000_000;
const thrall = { key: 'eu:a:thrall', name: 'Thrall Stormborn', level: 60, class: 'SHAMAN' };
const jaina = { key: 'eu:a:jaina', name: 'Jaina', level: 42, class: 'MAGE' };
const storm = { key: 'eu:a:storm', name: 'Stormy', level: 10, class: 'ROGUE' };
const context = { selectedKey: jaina.key, characters: [jaina, thrall, storm] };

let bridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge
    .reply('wow_character', (args) => ({ overview: args.key }))
    .reply('wow_section', (args) => ({ [args.section]: args.key }))
    .reply('wow_find_item', [])
    .reply('wow_characters', { characters: [jaina, { ...thrall, money: 123456, savedAt: 0 }] });
});

const invalid = (name) => ({
  output: JSON.stringify({
    error: `The input for ${name} wasn't valid JSON. Call the tool again with valid input.`,
  }),
  label: "Couldn't look that up",
  isError: true,
});

test('tool parameters are closed objects in the order the model sees them', () => {
  assert.deepEqual(
    GAME_TOOLS.map((tool) => [tool.name, tool.parameters.required]),
    [
      ['get_character', ['name']],
      ['get_section', ['section', 'name']],
      ['list_characters', []],
      ['find_item', ['query']],
    ],
  );
  for (const tool of GAME_TOOLS) assert.equal(tool.parameters.additionalProperties, false);
});

test('runTool: arguments that are not a JSON object get the invalid-input message', async () => {
  for (const args of ['[]', 'null', '42', '{"name":', '\u0000', '"text"']) {
    assert.deepEqual(await runTool('get_character', args, context), invalid('get_character'));
  }
  assert.equal(bridge.calls.length, 0);
  // Blank arguments mean no arguments at all.
  for (const args of ['', '  \n', undefined]) {
    const result = await runTool('get_character', args, context);
    assert.equal(result.label, 'Looked at your character');
  }
});

test('runTool: a name is matched exactly, then by first word, then as a part', async () => {
  const cases = [
    ['{"name":"thrall stormborn"}', 'eu:a:thrall', 'Looked at Thrall'],
    ['{"name":" THRALL "}', 'eu:a:thrall', 'Looked at Thrall'],
    ['{"name":"storm"}', 'eu:a:thrall', 'Looked at Thrall'],
    ['{"name":"stormy"}', 'eu:a:storm', 'Looked at Stormy'],
    ['{"name":"ain"}', 'eu:a:jaina', 'Looked at your character'],
    ['{"name":null}', 'eu:a:jaina', 'Looked at your character'],
    ['{"name":"  "}', 'eu:a:jaina', 'Looked at your character'],
    ['{"name":7}', 'eu:a:jaina', 'Looked at your character'],
  ];
  for (const [args, key, label] of cases) {
    const result = await runTool('get_character', args, context);
    assert.deepEqual(
      result,
      { output: JSON.stringify({ overview: key }), label, isError: false },
      args,
    );
  }
  // Without a selection the first character is taken, and it is not "your character".
  const first = await runTool('get_character', '{}', { characters: [thrall, jaina] });
  assert.equal(first.label, 'Looked at Thrall');
});

test("runTool: each tool's answers and failures", async () => {
  const cases = [
    [
      'get_character',
      '{"name":"nobody"}',
      { error: 'No saved character by that name.' },
      'Looked for a character',
      true,
    ],
    [
      'get_section',
      '{"section":" bags ","name":null}',
      { bags: 'eu:a:jaina' },
      'Checked your bags',
      false,
    ],
    [
      'get_section',
      '{"section":"questsDone","name":"thrall"}',
      { questsDone: 'eu:a:thrall' },
      "Checked Thrall's finished quests",
      false,
    ],
    [
      'get_section',
      '{"section":"oddThing"}',
      { oddThing: 'eu:a:jaina' },
      'Checked your oddThing',
      false,
    ],
    // The section is checked before the character.
    [
      'get_section',
      '{"section":"","name":"nobody"}',
      { error: 'Say which section to read, for example bags.' },
      "Couldn't look that up",
      true,
    ],
    [
      'get_section',
      '{"section":5}',
      { error: 'Say which section to read, for example bags.' },
      "Couldn't look that up",
      true,
    ],
    [
      'get_section',
      '{"section":"bags","name":"nobody"}',
      { error: 'No saved character by that name.' },
      'Looked for a character',
      true,
    ],
    [
      'find_item',
      '{"query":" linen "}',
      { found: 0 },
      'Searched your characters for \u201clinen\u201d',
      false,
    ],
    [
      'find_item',
      '{"query":"   "}',
      { error: 'Say which item to look for.' },
      "Couldn't look that up",
      true,
    ],
    ['dance', '{}', { error: 'Unknown tool dance' }, "Couldn't look that up", true],
  ];
  for (const [name, args, output, label, isError] of cases) {
    const result = await runTool(name, args, context);
    assert.deepEqual(result, { output: JSON.stringify(output), label, isError }, `${name} ${args}`);
  }
  assert.deepEqual(bridge.callsOf('wow_find_item')[0].args, { query: 'linen' });
  bridge.reply('wow_find_item', [{ name: 'Linen Cloth', count: 4 }]);
  const found = await runTool('find_item', '{"query":"linen"}', context);
  assert.equal(found.output, '[{"name":"Linen Cloth","count":4}]');
});

test('runTool: list_characters sends one line per character', async () => {
  const result = await runTool('list_characters', '{}', context);
  assert.equal(result.label, 'Looked at all your characters');
  const lines = JSON.parse(result.output);
  assert.equal(lines.length, 2);
  assert.match(lines[1], /^Thrall Stormborn, level 60, Shaman, 12g 34s 56c, data saved never$/);
  bridge.reply('wow_characters', { characters: 'not a list' });
  assert.equal((await runTool('list_characters', '', context)).output, '[]');
});

test('runTool: a failed command is answered, never thrown', async () => {
  bridge.fail('wow_section', 'That character has no saved data.');
  bridge.fail('wow_characters', { kind: 'other', message: 'Disk trouble.' });
  assert.deepEqual(await runTool('get_section', '{"section":"bank"}', context), {
    output: '{"error":"That character has no saved data."}',
    label: "Couldn't read your Zelvik data",
    isError: true,
  });
  assert.equal(
    (await runTool('list_characters', '{}', context)).output,
    '{"error":"Disk trouble."}',
  );
});

test('characterLine: only the parts that are known', () => {
  const cases = [
    [
      {
        name: 'Lunara',
        level: 60,
        race: 'NightElf',
        class: 'DRUID',
        faction: 'Alliance',
        hardcore: true,
        zone: 'Elwynn Forest',
        subzone: 'Goldshire',
        money: 1234567,
        savedAt: NOW - 7200,
      },
      'Lunara, level 60, Night Elf Druid, Alliance, Hardcore, in Goldshire, Elwynn Forest, 123g 45s 67c, data saved 2 hours ago',
    ],
    [
      { name: 'Bare', level: null, zone: 'Durotar', subzone: '', money: 0, savedAt: NOW - 30 },
      'Bare, in Durotar, 0c, data saved just now',
    ],
    [{ name: 'Empty' }, 'Empty, data saved never'],
  ];
  for (const [c, expected] of cases) assert.equal(characterLine(c, NOW), expected);
});

test('buildInstructions: date, sample note, the character and at most 12 others', () => {
  const today = new Date(Date.UTC(2026, 11, 13, 12));
  const many = Array.from({ length: 14 }, (_, i) => ({
    key: `k${i}`,
    name: `Alt${i}`,
    level: i === 3 ? null : i,
    class: 'WARLOCK',
  }));
  const asked = many[1];
  const lines = buildInstructions(asked, many, true, today).split('\n');
  assert.equal(lines.length, 10);
  assert.match(lines[0], /^You are Zelvik, the in-game assistant/);
  assert.equal(lines[6], 'Today is 13 December 2026.');
  assert.equal(
    lines[7],
    'Note: the saved data is a made-up sample for testing, not a real character.',
  );
  assert.match(
    lines[8],
    /^The player is asking about: Alt1, level 1, Warlock, data saved never\.$/,
  );
  const others = lines[9]
    .replace(/^Other characters: /, '')
    .replace(/\.$/, '')
    .split('; ');
  assert.equal(others.length, 12);
  assert.equal(others[0], 'Alt0 (0 Warlock)');
  assert.equal(others[2], 'Alt3 (? Warlock)');
  assert.ok(!others.some((entry) => entry.startsWith('Alt1 ')));

  const alone = buildInstructions(null, [], false, today).split('\n');
  assert.equal(alone.length, 8);
  assert.equal(
    alone[7],
    "No saved character data was found yet (the Zelvik add-on hasn't saved anything on this computer).",
  );
});
