// The app's own page build: the overlay page's shape, its logo files, and what stays out of the
// main window's start-up scripts.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { build } from 'vite';

import appConfig from '../vite.config.js';

let outDir;
let ownBuild = false;
let assets;

before(async () => {
  // tools/test.sh names the pages its C++ build has just made and embedded (the same build of the
  // same sources); run on its own, the test builds them.
  outDir = process.env.QUORVANE_APP_PAGES_DIR;
  if (!outDir) {
    outDir = await mkdtemp(join(tmpdir(), 'quorvane-pages-'));
    ownBuild = true;
    await build({
      ...appConfig,
      configFile: false,
      logLevel: 'warn',
      build: { ...appConfig.build, outDir, emptyOutDir: true },
    });
  }
  assets = await readdir(join(outDir, 'assets'));
});

after(async () => {
  if (ownBuild) await rm(outDir, { recursive: true, force: true });
});

const read = (name) => readFile(join(outDir, name), 'utf8');

// The scripts a page loads at start: its entry and the chunks it preloads.
function startupScripts(html) {
  return [...html.matchAll(/<(?:script|link)\b[^>]*(?:src|href)="\/(assets\/[^"]+\.js)"/g)].map(
    (match) => match[1],
  );
}

test('the overlay page: English, its root class, its title, scripts from files only', async () => {
  const html = await read('overlay.html');
  assert.match(html, /<html lang="en" class="overlay-root">/);
  assert.match(html, /<title>Ask Quorvane<\/title>/);
  for (const tag of html.match(/<script\b[^>]*>/g))
    assert.match(tag, /src="\/assets\/overlay-[\w-]{8}\.js"/);
  const sheets = [...html.matchAll(/rel="stylesheet"[^>]*href="\/assets\/([a-z]+)-/g)].map(
    (m) => m[1],
  );
  assert.deepEqual(sheets, ['suggestions', 'overlay']);
  assert.deepEqual(
    startupScripts(html).map((path) => path.split('-')[0]),
    ['assets/overlay', 'assets/suggestions'],
  );
});

test('both ChatGPT logo files are emitted under their own names', () => {
  for (const tone of ['white', 'black']) {
    assert.ok(
      assets.some((name) => new RegExp(`^chatgpt-logo-${tone}-[\\w-]{8}\\.svg$`).test(name)),
      tone,
    );
  }
});

test("the Markdown renderer and the provider marks stay out of the main window's start-up", async () => {
  // One mark's path data, as the catalogue's source writes it.
  const source = await readFile(new URL('../shared/provider-logo.jsx', import.meta.url), 'utf8');
  const mark = /anthropic: '([^']+)'/.exec(source)[1];
  const main = await read('index.html');
  const scripts = startupScripts(main);
  assert.ok(scripts.length > 0);
  const overlay = assets.find((name) => /^overlay-[\w-]{8}\.js$/.test(name));
  assert.match(await read(`assets/${overlay}`), /Wrong `markdown-it` preset/);
  for (const script of scripts) {
    const text = await read(script);
    assert.doesNotMatch(text, /markdown-it/, script);
    assert.equal(text.includes(mark), false, script);
    assert.doesNotMatch(text, /chatgpt-logo/, script);
  }
});
