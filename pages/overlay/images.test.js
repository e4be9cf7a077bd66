import assert from 'node:assert/strict';
import { test } from 'node:test';

import { parseDataUrl } from './images.js';

test('parseDataUrl: only base64 data addresses give a picture', () => {
  const cases = [
    ['data:image/png;base64,iVBO', { mime: 'image/png', data: 'iVBO' }],
    ['data:image/jpeg;base64,', { mime: 'image/jpeg', data: '' }],
    ['data:image/png,iVBO', null],
    ['data:;base64,iVBO', null],
    ['https://example.org/a.png', null],
    ['', null],
    [null, null],
  ];
  for (const [url, expected] of cases) assert.deepEqual(parseDataUrl(url), expected, String(url));
});
