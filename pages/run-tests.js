// `npm test`: builds every test page once into a temp folder, then runs node --test with that
// folder in the environment, so the browser test files share the pages instead of each building
// its own. The folder is removed when the run ends.
//   node run-tests.js FOLDER|FILE... [node --test options]
// A folder is searched the way node --test searches one, except that the helper modules in a
// test/support/ folder are left out: they hold no tests, and each would cost a process of its own.
import { spawn } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, sep } from 'node:path';

import { buildPageInto, PREBUILT_ENV, TEST_PAGES } from './test/support/built-page.js';

const TEST_NAME = /(^test|[.\-_]test)\.[cm]?js$|^test-.*\.[cm]?js$/;
const SCRIPT = /\.[cm]?js$/;

// The test files below `dir`, sorted by name, helpers under support/ left out.
function testFiles(dir, inTestDir = false, inSupport = false) {
  const files = [];
  const entries = readdirSync(dir, { withFileTypes: true }).sort((a, b) =>
    a.name < b.name ? -1 : a.name > b.name ? 1 : 0,
  );
  for (const entry of entries) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name === 'node_modules') continue;
      const test = inTestDir || entry.name === 'test';
      files.push(...testFiles(path, test, inSupport || entry.name === 'support'));
    } else if (TEST_NAME.test(entry.name) || (inTestDir && !inSupport && SCRIPT.test(entry.name))) {
      files.push(path);
    }
  }
  return files;
}

function isDirectory(path) {
  try {
    return statSync(path).isDirectory();
  } catch {
    return false;
  }
}

function expand(arg) {
  if (arg.startsWith('-') || !isDirectory(arg)) return [arg];
  const parts = arg.split(sep);
  return testFiles(arg, parts.includes('test'), parts.includes('support'));
}

const args = process.argv.slice(2).flatMap(expand);
// Without a file left, node --test would search the whole working folder instead.
const named = (list) => list.some((arg) => !arg.startsWith('-'));
if (named(process.argv.slice(2)) && !named(args)) {
  console.error('run-tests.js: no test files in the given folders');
  process.exit(1);
}

const dir = await mkdtemp(join(tmpdir(), 'quorvane-test-pages-'));
let status = 1;
try {
  // One build at a time: each is the same build a test file would make on its own.
  for (const name of Object.keys(TEST_PAGES)) await buildPageInto(name, join(dir, name));
  status = await new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--test', ...args], {
      stdio: 'inherit',
      env: { ...process.env, [PREBUILT_ENV]: dir },
    });
    // An interrupt reaches the test process too; the runner waits for it and then cleans up.
    for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => child.kill(signal));
    child.on('error', reject);
    child.on('exit', (code, signal) => resolve(code ?? (signal ? 1 : 0)));
  });
} finally {
  await rm(dir, { recursive: true, force: true });
}
process.exitCode = status;
