#!/usr/bin/env node
// The main page's start-up weight: index.html plus the scripts, preloads and style sheets it
// names, each compressed with brotli at quality 11, against the 64 KiB budget. Fonts, images
// and chunks loaded later (the item-icon table, the overlay's) are not part of it.
//
//   node tools/page_budget.mjs DIST     (DIST: a built pages folder holding index.html)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const BUDGET = 64 * 1024;
const dist = process.argv[2];
if (!dist) {
  console.error('usage: node tools/page_budget.mjs DIST');
  process.exit(2);
}

const brotli = (bytes) =>
  brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length;

const html = readFileSync(join(dist, 'index.html'));
const names = [
  ...html.toString().matchAll(/<(?:script[^>]*\ssrc|link[^>]*\shref)="(\/assets\/[^"]+\.(?:js|css))"/g),
].map((match) => match[1]);
const rows = [['/index.html', html.length, brotli(html)]];
for (const name of new Set(names)) {
  const bytes = readFileSync(join(dist, name));
  rows.push([name, bytes.length, brotli(bytes)]);
}
let total = 0;
for (const [name, raw, compressed] of rows) {
  total += compressed;
  console.log(`${String(compressed).padStart(7)} ${String(raw).padStart(8)}  ${name}`);
}
console.log(`${String(total).padStart(7)} bytes with brotli 11 (budget ${BUDGET})`);
process.exit(total <= BUDGET ? 0 : 1);
