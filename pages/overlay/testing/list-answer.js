// A long answer written as one single-spaced list, the shape a model gives when asked to list a
// character's bags or bank: items of varied length with bold names, counts, coins and now and
// then inline code or an indented detail line, no blank line anywhere. Made from a fixed seed,
// so every run sees the same text.

const NAMES = [
  'Linen Cloth',
  'Wool Cloth',
  'Silk Cloth',
  'Peacebloom',
  'Silverleaf',
  'Copper Ore',
  'Tin Bar',
  'Light Leather',
  'Rough Stone',
  'Minor Healing Potion',
  'Elixir of Lesser Agility',
  'Scroll of Stamina',
  'Cracked Pottery',
  'Broken Fang',
  'Red Wolf Meat',
  'Thick Spider Silk',
];
const WHERE = ['in your bags', 'in the bank', 'in the mailbox', 'on Grom Hellhand', 'in bag 3'];
const ADVICE = [
  'sell it at any vendor',
  'keep it for Tailoring',
  'the Auction House pays more than a vendor',
  'hand it in for "Cleansing Felwood"',
  'stack it before you go to the bank',
  'worth keeping until level 40',
];

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

// The last item, in plain words, so a check can look for it as shown.
export const LAST_ITEM = 'And one Hearthstone, which you keep';

// At least `size` characters of list, ending with LAST_ITEM and a line break.
export function singleSpacedList(size, seed = 7) {
  const next = random(seed);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const lines = [];
  let length = 0;
  while (length < size) {
    const count = 1 + Math.floor(next() * 200);
    const gold = Math.floor(next() * 30);
    const silver = Math.floor(next() * 100);
    let line = `- **${pick(NAMES)}** x${count} ${pick(WHERE)}: ${pick(ADVICE)}`;
    if (next() < 0.3) line += ` (${gold}g ${silver}s each)`;
    if (next() < 0.1) line += `, or use \`/use ${pick(NAMES)}\``;
    if (next() < 0.08) line += `\n  - ${pick(WHERE)} too, ${count * 2} in all`;
    lines.push(line);
    length += line.length + 1;
  }
  lines.push(`- ${LAST_ITEM}`);
  return `${lines.join('\n')}\n`;
}
