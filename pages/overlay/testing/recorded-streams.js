// The recorded provider streams of the tests: one JSON value per line, each what the core passes
// on for one event of the provider's answer.
import { readFileSync } from 'node:fs';

export function recorded(name) {
  const url = new URL(`../../test/overlay-streams/${name}.jsonl`, import.meta.url);
  return readFileSync(url, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));
}
