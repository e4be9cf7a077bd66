// The game tools the model may call, how a call is answered from the player's saved data, and
// the system prompt that tells the model about them and the player's characters.

import { api as defaultApi, errorText } from '../shared/api.js';
import { firstName, formatMoney, timeAgo, titleCase } from '../shared/format.js';

const NAME_PARAM = {
  type: ['string', 'null'],
  description: 'A character name; null for the character the player has selected.',
};

function objectSchema(properties, required) {
  return { type: 'object', properties, required, additionalProperties: false };
}

export const GAME_TOOLS = [
  {
    name: 'get_character',
    description:
      "Overview of one of the player's characters: identity, level and zone, gold, played time, durability, gear, professions, quest log, reputations, lockouts, plus the names of other saved sections.",
    parameters: objectSchema({ name: NAME_PARAM }, ['name']),
  },
  {
    name: 'get_section',
    description:
      'One saved section of a character in full, for example bags, bank, mail, questLog, questsDone, professions, recipes, reputation, lockouts, gear, talents, goldLog, ledger or lootHistory.',
    parameters: objectSchema({ section: { type: 'string' }, name: NAME_PARAM }, [
      'section',
      'name',
    ]),
  },
  {
    name: 'list_characters',
    description:
      'Every character of the player with level, class, zone, gold and when its data was saved.',
    parameters: objectSchema({}, []),
  },
  {
    name: 'find_item',
    description:
      "Find an item by (part of) its name in every character's bags, bank, mail, worn gear and auctions.",
    parameters: objectSchema({ query: { type: 'string' } }, ['query']),
  },
];

export const SECTION_LABELS = {
  bags: 'bags',
  bank: 'bank',
  mail: 'mailbox',
  questLog: 'quest log',
  questsDone: 'finished quests',
  professions: 'professions',
  recipes: 'recipes',
  reputation: 'reputations',
  lockouts: 'lockouts',
  gear: 'gear',
  talents: 'talents',
  spec: 'talents',
  goldLog: 'gold history',
  ledger: 'auction history',
  moneyDays: 'gold history',
  lootHistory: 'loot history',
  auctions: 'auctions',
};

const NO_CHARACTER = 'No saved character by that name.';
const LOOKED_FOR_CHARACTER = 'Looked for a character';
const READ_FAILED = "Couldn't read your Zelvik data";

function failed(message, label = "Couldn't look that up") {
  return { output: JSON.stringify({ error: message }), label, isError: true };
}

function done(output, label) {
  return { output, label, isError: false };
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function trimmedText(value) {
  return typeof value === 'string' ? value.trim() : '';
}

const lower = (text) => String(text ?? '').toLowerCase();
const firstWord = (text) => text.split(' ')[0];

// A blank or missing name means the selected character (else the first one); a given name
// matches exactly, then by first word, then as part of a name, ignoring case.
export function findCharacter(name, { selectedKey = null, characters = [] } = {}) {
  const list = Array.isArray(characters) ? characters.filter(isPlainObject) : [];
  const wanted = trimmedText(name).toLowerCase();
  if (wanted === '') {
    return list.find((c) => selectedKey != null && c.key === selectedKey) ?? list[0] ?? null;
  }
  const passes = [
    (c) => lower(c.name) === wanted,
    (c) => firstWord(lower(c.name)) === firstWord(wanted),
    (c) => lower(c.name).includes(wanted),
  ];
  for (const matches of passes) {
    const hit = list.find(matches);
    if (hit) return hit;
  }
  return null;
}

const toJson = (value) => JSON.stringify(value ?? null);

// Never throws: a failed call answers the model with {"error": …} and the player with a label.
export async function runTool(name, argsText, context = {}, api = defaultApi) {
  let args;
  try {
    const text = String(argsText ?? '').trim();
    args = JSON.parse(text === '' ? '{}' : text);
  } catch {
    args = null;
  }
  if (!isPlainObject(args)) {
    return failed(`The input for ${name} wasn't valid JSON. Call the tool again with valid input.`);
  }
  const isSelected = (c) => context.selectedKey != null && c.key === context.selectedKey;
  try {
    switch (name) {
      case 'get_character': {
        const c = findCharacter(args.name, context);
        if (!c) return failed(NO_CHARACTER, LOOKED_FOR_CHARACTER);
        const reply = await api.character(c.key);
        const label = isSelected(c) ? 'Looked at your character' : `Looked at ${firstName(c.name)}`;
        return done(toJson(reply), label);
      }
      case 'get_section': {
        const section = trimmedText(args.section);
        if (section === '') return failed('Say which section to read, for example bags.');
        const c = findCharacter(args.name, context);
        if (!c) return failed(NO_CHARACTER, LOOKED_FOR_CHARACTER);
        const reply = await api.section(c.key, section);
        const whose = isSelected(c) ? 'your' : `${firstName(c.name)}'s`;
        const words = Object.hasOwn(SECTION_LABELS, section) ? SECTION_LABELS[section] : section;
        return done(toJson(reply), `Checked ${whose} ${words}`);
      }
      case 'list_characters': {
        const reply = await api.characters();
        const characters = Array.isArray(reply?.characters) ? reply.characters : [];
        return done(
          JSON.stringify(characters.filter(isPlainObject).map((c) => characterLine(c))),
          'Looked at all your characters',
        );
      }
      case 'find_item': {
        const query = trimmedText(args.query);
        if (query === '') return failed('Say which item to look for.');
        const reply = await api.findItem(query);
        const output = Array.isArray(reply) && reply.length === 0 ? { found: 0 } : reply;
        return done(toJson(output), `Searched your characters for \u201c${query}\u201d`);
      }
      default:
        return failed(`Unknown tool ${name}`);
    }
  } catch (error) {
    return failed(errorText(error), READ_FAILED);
  }
}

const known = (value) => value !== null && value !== undefined && value !== '';

export function characterLine(c, now = Date.now() / 1000) {
  const parts = [String(c?.name ?? '')];
  if (known(c?.level)) parts.push(`level ${c.level}`);
  parts.push([titleCase(c?.race), titleCase(c?.class)].filter((part) => part).join(' '));
  if (known(c?.faction)) parts.push(String(c.faction));
  if (c?.hardcore === true) parts.push('Hardcore');
  if (known(c?.zone)) parts.push(known(c.subzone) ? `in ${c.subzone}, ${c.zone}` : `in ${c.zone}`);
  if (typeof c?.money === 'number') parts.push(formatMoney(c.money));
  parts.push(`data saved ${timeAgo(c?.savedAt, now)}`);
  return parts.filter((part) => part !== '').join(', ');
}

const OTHER_CHARACTERS_SHOWN = 12;

const britishDate = new Intl.DateTimeFormat('en-GB', {
  day: 'numeric',
  month: 'long',
  year: 'numeric',
});

export function buildInstructions(character, characters, sample, today = new Date()) {
  const lines = [
    "You are Zelvik, the in-game assistant for World of Warcraft: Forever. The Zelvik add-on keeps track of the player's characters, and you can read what it saved with the game tools.",
    'WoW: Forever is a new level-60 game that launched on 4 November 2026. It builds on Classic but changed many things (races such as the Skyborne, zones, dungeons, talents and rules), and it is newer than your training. When a fact may differ in Forever and you are not sure, say so in a few words instead of guessing.',
    'The player is in the middle of playing and reads your answer in a small overlay. Answer in one to four short sentences or a short list. Put names and numbers that matter in **bold**. No introductions or sign-offs.',
    "Use the game tools to read the player's own saved data (gold, bags, bank, mail, gear, quest log and objectives, professions, reputations, lockouts) instead of guessing. The data is as fresh as the player's last /reload or logout; mention its age only when it matters.",
    'Money: 1 gold = 100 silver = 10,000 copper. Write amounts like 12g 34s 56c.',
    'Never ask for passwords, account names or payment details.',
    `Today is ${britishDate.format(today)}.`,
  ];
  if (sample === true) {
    lines.push('Note: the saved data is a made-up sample for testing, not a real character.');
  }
  const now = today.getTime() / 1000;
  lines.push(
    character
      ? `The player is asking about: ${characterLine(character, now)}.`
      : "No saved character data was found yet (the Zelvik add-on hasn't saved anything on this computer).",
  );
  const others = (Array.isArray(characters) ? characters : [])
    .filter((c) => isPlainObject(c) && c !== character && (!character || c.key !== character.key))
    .slice(0, OTHER_CHARACTERS_SHOWN);
  if (others.length > 0) {
    const listed = others.map((c) => `${c.name} (${c.level ?? '?'} ${titleCase(c.class)})`);
    lines.push(`Other characters: ${listed.join('; ')}.`);
  }
  return lines.join('\n');
}
