// Turns the core's raw game values (copper, Unix seconds, upper-case class and race tokens,
// quality and standing numbers) into the texts and colours the pages show. Nothing here throws:
// a bad input gives the "nothing to show" form of each result.

export const CLASS_COLORS = {
  DRUID: '#ff7c0a',
  HUNTER: '#aad372',
  MAGE: '#3fc7eb',
  PALADIN: '#f48cba',
  PRIEST: '#e8e8e8',
  ROGUE: '#fff468',
  SHAMAN: '#0070dd',
  WARLOCK: '#8788ee',
  WARRIOR: '#c69b6d',
  DEATHKNIGHT: '#c41e3a',
  MONK: '#00b77a',
};
const DEFAULT_CLASS_COLOR = '#cfcfcc';

export const STANDING_COLORS = [
  '#cc4d38',
  '#cc4d38',
  '#bf4500',
  '#e6b300',
  '#00991a',
  '#00991a',
  '#00991a',
  '#00991a',
];

const NO_AMOUNT = '\u2013';
const grouped = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

// Thousands grouped with commas, the way the game's English client writes them.
export function groupNumber(n) {
  return grouped.format(n);
}

function isNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

export function splitMoney(copper) {
  if (!isNumber(copper)) return null;
  const amount = Math.max(0, Math.floor(copper + 0.5));
  return {
    g: Math.floor(amount / 10000),
    s: Math.floor((amount % 10000) / 100),
    c: amount % 100,
  };
}

export function formatMoney(copper) {
  const parts = splitMoney(copper);
  if (!parts) return NO_AMOUNT;
  const { g, s, c } = parts;
  const out = [];
  if (g !== 0) out.push(`${groupNumber(g)}g`);
  if (s !== 0 || g !== 0) out.push(`${s}s`);
  out.push(`${c}c`);
  return out.join(' ');
}

function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

export function timeAgo(seconds, now = Date.now() / 1000) {
  if (!isNumber(seconds) || seconds === 0) return 'never';
  const d = Math.max(0, now - seconds);
  if (d < 60) return 'just now';
  if (d < 3600) return `${Math.floor(d / 60)} min ago`;
  if (d < 86400) return `${plural(Math.floor(d / 3600), 'hour', 'hours')} ago`;
  return `${plural(Math.floor(d / 86400), 'day', 'days')} ago`;
}

export function formatPlayed(seconds) {
  if (!isNumber(seconds) || seconds <= 0) return null;
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor((seconds % 86400) / 3600);
  if (days >= 1) return `${days}d ${hours}h`;
  return `${hours}h ${Math.floor((seconds % 3600) / 60)}m`;
}

export function classColor(token) {
  if (!token) return DEFAULT_CLASS_COLOR;
  return CLASS_COLORS[String(token).toUpperCase()] ?? DEFAULT_CLASS_COLOR;
}

export function titleCase(token) {
  if (!token) return '';
  const spaced = String(token).replace(/([a-z])([A-Z])/g, '$1 $2');
  const cased = spaced.charAt(0).toUpperCase() + spaced.slice(1).toLowerCase();
  return cased.replace(/ (\w)/g, (_, ch) => ` ${ch.toUpperCase()}`);
}

function words(name) {
  return String(name ?? '')
    .split(/\s+/)
    .filter((part) => part !== '');
}

export function initials(name) {
  const [first, second] = words(name);
  const head = first ? [...first][0].toUpperCase() : '?';
  const tail = second ? [...second][0].toUpperCase() : '';
  return head + tail;
}

export function firstName(name) {
  const text = String(name ?? '');
  return text.split(/\s+/)[0] || text;
}

export function formatPlace(zone, subzone) {
  if (!zone) return subzone || '';
  if (subzone && subzone !== zone) return `${subzone}, ${zone}`;
  return zone;
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

export function xpProgress(xp, xpMax, rested) {
  if (!isNumber(xp) || !isNumber(xpMax) || xpMax <= 0) return null;
  const done = clamp(xp / xpMax, 0, 1);
  const restedPart = clamp((isNumber(rested) ? rested : 0) / xpMax, 0, 1 - done);
  return { done, rested: restedPart };
}

export function describeCharacter(c, hardcore = true) {
  const parts = [];
  if (c?.level != null) parts.push(`Level ${c.level}`);
  parts.push(titleCase(c?.race), titleCase(c?.class));
  if (hardcore && c?.hardcore) parts.push('\u00b7 Hardcore');
  return parts.filter((part) => part).join(' ');
}

export function characterFacts(c) {
  const facts = [];
  for (const profession of c?.professions ?? []) {
    if (profession.rank > 0) facts.push(`${profession.name} ${profession.rank}`);
  }
  const quests = c?.quests?.length ?? 0;
  if (quests > 0) facts.push(plural(quests, 'quest', 'quests'));
  return facts;
}

export function qualityClass(q) {
  const quality = isNumber(q) ? Math.trunc(q) : 1;
  return `q${clamp(quality, 0, 7)}`;
}

export function standingColor(rank) {
  const index = isNumber(rank) ? clamp(Math.trunc(rank), 1, 8) : 1;
  return STANDING_COLORS[index - 1];
}

// The band of levels below the player's in which a quest still counts as green, as the game
// widens it with the player's level.
function greenBand(level) {
  if (level <= 5) return 5;
  if (level < 40) return Math.floor(level / 10) + 5;
  if (level < 60) return Math.floor(level / 5) + 1;
  return 9;
}

export function questLevelColor(questLevel, playerLevel) {
  if (!isNumber(questLevel) || !isNumber(playerLevel)) return null;
  const diff = questLevel - playerLevel;
  if (diff >= 5) return '#ff1a1a';
  if (diff >= 3) return '#ff8040';
  if (diff >= -2) return '#ffd200';
  return -diff <= greenBand(playerLevel) ? '#40c040' : '#808080';
}
