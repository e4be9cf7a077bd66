// How long a long streamed answer takes to be on screen in the overlay page: headless chromium,
// the fake bridge playing `response.output_text.delta` events one task each, timed from the
// first event's arrival to the whole text being shown. Run by hand:
//   node pages/bench/overlay-stream.bench.js [runs]
import { withOverlayPage } from './overlay-page.js';

const RUNS = Number(process.argv[2] ?? 5);
const SIZES = [500, 2000];
// Ten characters an event: an answer of short paragraphs with bold names and a list now and then.
const PIECES = [
  'Go north t',
  'o **Astran',
  'aar** and ',
  'take the b',
  'oat. Then ',
  'ride west.',
  '\n\n- `Line',
  'n Cloth` x',
  '20 in bags',
  '\n- 12g 34s',
  ' on hand\n\n',
  'Sell the g',
  'rey items ',
  'at the inn',
  ' first.\n\n',
];
function events(count) {
  const list = [];
  for (let i = 0; i < count; i += 1) {
    list.push({ type: 'response.output_text.delta', delta: PIECES[i % PIECES.length] });
  }
  list.push({ type: 'response.completed', response: {} });
  return list;
}


async function timeOnce(page, origin, count) {
  await page.goto(`${origin}test/overlay.html`);
  const expected = events(count)
    .slice(0, count)
    .map((event) => event.delta)
    .join('');
  return page.evaluate(
    async ([stream, wanted]) => {
      const bridge = globalThis.fakeBridge;
      bridge.queueStream(stream, { perTick: 1 });
      await globalThis.startOverlay();
      let first = null;
      const deliver = globalThis.__quorvane_channel;
      globalThis.__quorvane_channel = (id, text) => {
        first ??= performance.now();
        deliver(id, text);
      };
      // The whole text is on screen once the answer shows as many letters as were sent.
      const letters = wanted.replace(/[^A-Za-z]/g, '').length;
      const done = new Promise((resolve) => {
        const check = () => {
          const shown = document.querySelector('.message-assistant .answer')?.textContent ?? '';
          if (shown.replace(/[^A-Za-z]/g, '').length >= letters) resolve(performance.now());
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
      while (!document.querySelector('textarea') || document.querySelector('textarea').disabled) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      const field = document.querySelector('textarea');
      field.value = 'Where now?';
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((resolve) => requestAnimationFrame(resolve));
      document.querySelector('button[aria-label="Ask"]').click();
      const end = await done;
      return end - first;
    },
    [events(count), expected],
  );
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

await withOverlayPage(async (page, origin) => {
  const results = {};
  for (const count of SIZES) {
    const times = [];
    for (let run = 0; run < RUNS; run += 1) times.push(await timeOnce(page, origin, count));
    results[count] = median(times);
    console.log(
      `${count} events: median ${results[count].toFixed(0)} ms of ${times.map((t) => t.toFixed(0)).join(', ')}`,
    );
  }
  console.log(`ratio 2000/500: ${(results[2000] / results[500]).toFixed(2)}`);
});
