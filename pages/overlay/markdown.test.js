import assert from 'node:assert/strict';
import { test } from 'node:test';

import { renderMarkdown, splitBlocks, StreamCuts } from './markdown.js';
import { singleSpacedList } from './testing/list-answer.js';

test('renderMarkdown: no raw HTML, bare addresses as links, line breaks kept, typography', () => {
  const cases = [
    [
      '<b>x</b> <script>alert(1)</script>',
      '<p>&lt;b&gt;x&lt;/b&gt; &lt;script&gt;alert(1)&lt;/script&gt;</p>\n',
    ],
    [
      'see https://example.org/a',
      '<p>see <a href="https://example.org/a">https://example.org/a</a></p>\n',
    ],
    ['one\ntwo', '<p>one<br>\ntwo</p>\n'],
    ['"quoted" -- (c)', '<p>\u201cquoted\u201d \u2013 \u00a9</p>\n'],
    ['[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>\n'],
    [null, ''],
  ];
  for (const [text, html] of cases) assert.equal(renderMarkdown(text), html, text);
});

const texts = (text) => splitBlocks(text).map((piece) => piece.text);

test('splitBlocks: cut after blank lines, never inside a fence, nothing lost', () => {
  const cases = [
    ['', ['']],
    ['one line', ['one line']],
    ['a\n\nb', ['a\n\n', 'b']],
    ['a\n \n\nb\n', ['a\n \n\n', 'b\n']],
    ['a\n\n', ['a\n\n']],
    ['```\nx\n\ny\n```\n\nz', ['```\nx\n\ny\n```\n\n', 'z']],
    ['~~~\n\n```\n\n~~~\n\nq', ['~~~\n\n```\n\n~~~\n\n', 'q']],
    ['````\n```\n\n````\n\nq', ['````\n```\n\n````\n\n', 'q']],
    ['text\n\n```\nopen fence\n\nstill code', ['text\n\n', '```\nopen fence\n\nstill code']],
  ];
  for (const [text, blocks] of cases) {
    assert.deepEqual(texts(text), blocks, JSON.stringify(text));
    assert.equal(blocks.join(''), text);
  }
});

// Texts whose cuts are easy to get wrong; each piece with how it joins the one before.
const TRICKY = [
  [
    'single-spaced list',
    '- a\n- b\n- c\n',
    [['- a\n'], ['- b\n', { item: 0 }], ['- c\n', { item: 0 }]],
  ],
  [
    'numbered list with a nested one',
    '1. a\n1. b\n   - x\n   - y\n1. c\n',
    [
      ['1. a\n'],
      ['1. b\n', { item: 0 }],
      ['   - x\n', { list: 1 }],
      ['   - y\n', { item: 1 }],
      ['1. c\n', { item: 0 }],
    ],
  ],
  ['another marker starts another list', '- a\n+ b\n', [['- a\n'], ['+ b\n']]],
  [
    'lines of a paragraph, also lazily in an item',
    'a\nb\n- c\nd\n',
    [['a\n'], ['b\n', { line: true }], ['- c\n'], ['d\n', { line: true }]],
  ],
  [
    'a paragraph after a heading',
    '# T\ntext\nmore\n',
    [['# T\n'], ['text\n'], ['more\n', { line: true }]],
  ],
  [
    'only a 1 breaks into a paragraph',
    'a\n2. b\n- \n1. c\n',
    [['a\n'], ['2. b\n', { line: true }], ['- \n', { line: true }], ['1. c\n']],
  ],
  ['underlined heading', 'a\n---\nb\n', [['a\n---\n'], ['b\n']]],
  [
    'table',
    'x\n| a | b |\n|---|---|\n| 1 | 2 |\n',
    [['x\n'], ['| a | b |\n|---|---|\n| 1 | 2 |\n', { line: true }]],
  ],
  ['block quote', '> q\n> r\ns\n- t\n', [['> q\n> r\ns\n- t\n']]],
  ['list lines in a fence', '```\n- a\n- b\n```\n- c\n', [['```\n- a\n- b\n```\n'], ['- c\n']]],
  [
    'an item fence ends with its item',
    '- a\n  ```\n  x\n- b\n- c\n',
    [['- a\n  ```\n  x\n'], ['- b\n', { item: 0 }], ['- c\n', { item: 0 }]],
  ],
  ['a rule is no item', '- a\n- - -\n- b\n', [['- a\n'], ['- - -\n'], ['- b\n']]],
  ['indented code', 'a\n\n    x\n    y\n', [['a\n\n'], ['    x\n    y\n']]],
  ['loose list', '- a\n\n- b\n- c\n', [['- a\n\n'], ['- b\n'], ['- c\n', { item: 0 }]]],
  ['line then heading', 'a\n# H\nb\n', [['a\n'], ['# H\n'], ['b\n']]],
];

test('StreamCuts: items, nested lists and paragraph lines cut where they join what came before', () => {
  for (const [name, text, expected] of TRICKY) {
    const pieces = splitBlocks(text).map(({ text: piece, join }) =>
      join === null ? [piece] : [piece, join],
    );
    assert.deepEqual(pieces, expected, name);
  }
});

// The pieces a stream settles, frame by frame, with `step` characters a frame: handed the whole
// text so far, or with `added` only what it grew by.
function stream(text, step, added = false) {
  const cuts = new StreamCuts();
  const frames = [];
  for (let end = step; end < text.length + step; end += step) {
    const more = text.slice(end - step, Math.min(end, text.length));
    frames.push(added ? cuts.add(more) : cuts.take(text.slice(0, Math.min(end, text.length))));
  }
  return frames;
}

test('StreamCuts: a text streamed in small deltas is cut as the whole text is', () => {
  const whole = TRICKY.map(([, text]) => text).join('\n');
  for (const text of [...TRICKY.map(([, t]) => t), whole]) {
    for (const [step, added] of [[1], [3], [7], [1, true], [5, true]]) {
      const frames = stream(text, step, added);
      const settled = frames.flatMap((frame) => frame.pieces);
      const name = `${step}${added ? ' added' : ''}: ${text}`;
      assert.deepEqual([...settled, frames.at(-1).tail], splitBlocks(text), name);
      assert.ok(frames.every((frame) => !frame.fresh));
    }
  }
});

test('StreamCuts: what was added to is taken whole again, and what was not starts again', () => {
  const cuts = new StreamCuts();
  cuts.add('- a\n- b');
  const grown = cuts.take('- a\n- b\n- c');
  assert.equal(grown.fresh, false);
  assert.deepEqual(grown.pieces, [{ text: '- a\n', join: null }]);
  assert.equal(cuts.take('- x\n- b\n- c\n').fresh, true);
  const after = cuts.add('- d\n');
  assert.deepEqual(after.pieces, [{ text: '- c\n', join: { item: 0 } }]);
  assert.deepEqual(after.tail, { text: '- d\n', join: { item: 0 } });
});

test('StreamCuts: a text that is not the last one grown starts again', () => {
  const cuts = new StreamCuts();
  cuts.take('- a\n- b\n- c');
  const again = cuts.take('- x\n- b\n- c');
  assert.equal(again.fresh, true);
  assert.deepEqual(again.pieces, [{ text: '- x\n', join: null }]);
  assert.deepEqual(again.tail, { text: '- b\n- c', join: { item: 0 } });
  assert.equal(cuts.take('- x\n- b\n- c\n- d').fresh, false);
});

// What the streaming view hands the renderer in each frame: the pieces settled in it, once, and
// the tail.
const renderedPerFrame = (frames) =>
  frames.map((frame) =>
    frame.pieces.reduce((sum, p) => sum + p.text.length, frame.tail.text.length),
  );

test('StreamCuts: what is rendered a frame stays bounded however long the answer grows', () => {
  const lines = Array.from({ length: 4000 }, (_, i) => `Line ${i} of a long paragraph`);
  const cases = [
    ['single-spaced list', singleSpacedList(256 * 1024)],
    ['one item with a long nested list', `- Bags\n${lines.map((l) => `  - ${l}`).join('\n')}\n`],
    ['a paragraph of single lines', `${lines.join('\n')}\n`],
    ['numbered list', `${lines.map((l) => `1. ${l}`).join('\n')}\n`],
  ];
  // 4-character deltas, 16 of them a frame.
  for (const [name, text] of cases) {
    const rendered = renderedPerFrame(stream(text, 64));
    const most = Math.max(...rendered);
    assert.ok(most < 400, `${name}: ${most} characters rendered in one frame`);
    const total = rendered.reduce((sum, n) => sum + n, 0);
    assert.ok(total < 4 * text.length, `${name}: ${total} characters rendered in all`);
  }
});
