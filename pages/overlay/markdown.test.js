import assert from 'node:assert/strict';
import { test } from 'node:test';

import { renderMarkdown, splitBlocks } from './markdown.js';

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
    assert.deepEqual(splitBlocks(text), blocks, JSON.stringify(text));
    assert.equal(blocks.join(''), text);
  }
});
