import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as hosts from './hosts.js';

test('every address the window links to is https with a host and nothing else', () => {
  const urls = hosts.SITE_LINKS.map((link) => link.url);
  assert.equal(urls.length, 3);
  for (const text of urls) {
    const url = new URL(text);
    assert.equal(url.protocol, 'https:', text);
    assert.equal(url.username + url.password + url.search + url.hash, '', text);
    assert.ok(url.pathname === '/', text);
  }
  assert.deepEqual(
    hosts.SITE_LINKS.map((link) => link.label),
    urls.map((text) => new URL(text).host),
  );
  assert.equal(hosts.PRODUCT_HOST, new URL(hosts.PRODUCT_SITE).host);
  assert.equal(urls[1], hosts.PRODUCT_SITE);
});
