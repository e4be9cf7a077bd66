// The tour's pictures: mock-ups drawn only to illustrate a page. None of them reads real data;
// portraits come from the shared icon functions and item slots show only their quality border.

import { useEffect, useRef, useState } from 'preact/hooks';

import { classColor, describeCharacter } from '../shared/format.js';
import { classIconUrl, raceIconUrl } from '../shared/game-icons.js';
import { IconArrowRight, IconCheck } from '../shared/line-icons.jsx';
import { Avatar, ItemSlot, Money, QuestList } from '../shared/widgets.jsx';
import { PRODUCT_HOST } from './hosts.js';

const STAGE_WIDTH = 480;

// Every summary field the pictures do not set is none, zero or empty.
function sampleCharacter(fields) {
  return {
    key: fields.name,
    guild: null,
    zone: null,
    subzone: null,
    money: 0,
    xp: 0,
    xpMax: 0,
    rested: 0,
    hardcore: false,
    played: 0,
    savedAt: 0,
    sections: [],
    itemLevel: null,
    professions: [],
    quests: [],
    bagSlots: null,
    faction: null,
    ...fields,
  };
}

export const SAMPLE_CHARACTERS = [
  // [name, level, race, class, sex, zone, copper]
  ['Doran Ashvale', 34, 'Dwarf', 'PALADIN', 2, 'Wetlands', 410790],
  ['Mira Thornbrook', 19, 'Night Elf', 'DRUID', 3, 'Darnassus', 58212],
  ['Kesh Emberhide', 52, 'Orc', 'WARLOCK', 2, 'Felwood', 2316544],
].map(([name, level, race, cls, sex, zone, money]) =>
  sampleCharacter({ name, level, race, class: cls, sex, zone, money }),
);

const SAMPLE_BAG = [
  { name: "Smite's Mighty Hammer", quality: 3, count: 1 },
  { name: 'Tigerseye', quality: 2, count: 2 },
  { name: 'Linen Cloth', quality: 1, count: 20 },
  { name: 'Healing Potion', quality: 1, count: 5 },
];

const SAMPLE_QUESTS = [
  {
    title: 'A Grim Task',
    level: 35,
    complete: false,
    objectives: [
      { text: 'Bonewarders killed: 3/5', done: false },
      { text: 'Grimbooze killed: 0/1', done: false },
    ],
  },
  { title: 'The Third Fleet', level: 30, complete: true, objectives: [] },
];

const STARS = [
  [40, 30], [120, 62], [210, 24], [300, 48], [380, 20], [440, 70], [160, 110],
];

function TourScene() {
  return (
    <svg class="tour-scene" width="480" height="400" viewBox="0 0 480 400" aria-hidden="true">
      <circle cx="360" cy="330" r="160" fill="rgba(239,135,82,0.16)" />
      {STARS.map(([x, y]) => (
        <circle key={`${x}-${y}`} cx={x} cy={y} r="1.4" fill="rgba(255,255,255,0.45)" />
      ))}
      <path d="M0 330 Q120 270 240 320 T480 300 V400 H0z" fill="#1a1414" />
      <path d="M0 360 Q160 320 300 350 T480 340 V400 H0z" fill="#0e0b0b" />
    </svg>
  );
}

// A 480 by 400 drawing scaled to the width of its box.
export function TourStage({ children }) {
  const box = useRef(null);
  const [scale, setScale] = useState(1);
  useEffect(() => {
    const element = box.current;
    if (!element) return undefined;
    const measure = () => setScale(element.clientWidth / STAGE_WIDTH || 1);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return (
    <div class="tour-stage" ref={box} aria-hidden="true">
      <div class="tour-canvas" style={{ transform: `scale(${scale})` }}>
        <TourScene />
        {children}
      </div>
    </div>
  );
}

const CABINET_PORTRAITS = [
  raceIconUrl('Orc', 2),
  raceIconUrl('Troll', 2),
  raceIconUrl('Tauren', 3),
  raceIconUrl('Undead', 2),
  classIconUrl('HUNTER'),
  raceIconUrl('Gnome', 3),
  classIconUrl('WARRIOR'),
  raceIconUrl('Dwarf', 3),
  classIconUrl('MAGE'),
];
const CABINET_QUALITIES = [1, 2, 2, 3, 1, 4, 2, 3, 1];

function TrophyCabinetVisual() {
  return (
    <div class="pic pic-cabinet">
      <div class="pic-cabinet-head">
        <strong>Trophies</strong>
        <span>9 / 120</span>
      </div>
      <div class="pic-cabinet-grid">
        {Array.from({ length: 12 }, (_, i) =>
          i < CABINET_PORTRAITS.length ? (
            <ItemSlot key={i} src={CABINET_PORTRAITS[i]} q={CABINET_QUALITIES[i]} size={52} />
          ) : (
            <div key={i} class="slot pic-empty" style={{ width: 52, height: 52 }} />
          ),
        )}
      </div>
      <div class="wow-tooltip pic-tooltip">
        <span class="q4">Morgaine the Sly</span>
        <span>Rare</span>
        <span class="pic-dim">Elwynn Forest</span>
      </div>
    </div>
  );
}

function CharactersVisual() {
  const total = SAMPLE_CHARACTERS.reduce((sum, c) => sum + c.money, 0);
  const [doran] = SAMPLE_CHARACTERS;
  return (
    <div class="pic pic-characters">
      <ul class="pic-list">
        {SAMPLE_CHARACTERS.map((c) => (
          <li key={c.key} style={{ '--class': classColor(c.class) }}>
            <Avatar c={c} size={32} />
            <span class="pic-grow">
              <span class="class-name">{c.name}</span>
              <span class="pic-dim">{`Level ${c.level} ${c.race}`}</span>
            </span>
            <Money copper={c.money} />
          </li>
        ))}
        <li class="pic-total">
          <span class="pic-grow">All characters</span>
          <Money copper={total} />
        </li>
      </ul>
      <div class="pic-sheet">
        <strong class="class-name" style={{ '--class': classColor(doran.class) }}>
          {doran.name}
        </strong>
        <span class="pic-dim">{describeCharacter(doran)}</span>
        <strong class="pic-title">Bags</strong>
        <div class="pic-bag">
          {SAMPLE_BAG.map((item) => (
            <ItemSlot key={item.name} q={item.quality} count={item.count} size={30} />
          ))}
        </div>
        <strong class="pic-title">Quests</strong>
        <QuestList quests={SAMPLE_QUESTS} level={doran.level} />
      </div>
    </div>
  );
}

function SearchVisual() {
  return (
    <div class="pic pic-search">
      <strong>Quorvane Search</strong>
      <div class="pic-query">Hogger</div>
      <div class="pic-result">
        <span class="pic-grow">
          <span>Hogger</span>
          <span class="pic-dim">NPC</span>
        </span>
        <span class="pic-chip">Map</span>
        <IconArrowRight />
      </div>
    </div>
  );
}

const GUILD = [
  ['Tharok', 'WARRIOR', 60, 'Guild Master'],
  ['Selwyn', 'PRIEST', 60, 'Officer'],
  ['Brannock', 'HUNTER', 58, 'Raider'],
  ['Ivelle', 'MAGE', 60, 'Raider'],
  ['Grum', 'SHAMAN', 55, 'Member'],
];

function GuildVisual() {
  return (
    <div class="pic pic-guild">
      <div class="pic-roster">
        <strong>Lanterns of Khaz</strong>
        <span class="pic-dim">42 members</span>
        <ul class="pic-list">
          {GUILD.map(([name, cls, level, rank]) => (
            <li key={name} style={{ '--class': classColor(cls) }}>
              <span class="class-name pic-grow">{name}</span>
              <span>{level}</span>
              <span class="pic-dim">{rank}</span>
            </li>
          ))}
        </ul>
      </div>
      <div class="pic-raid">
        <strong>Molten Core</strong>
        <span class="pic-dim">Thursday, 20:00</span>
        <span>
          32 signed up <span class="pic-dim">of 40</span>
        </span>
        <div class="meter">
          <div class="meter-fill" style={{ width: '80%' }} />
        </div>
      </div>
    </div>
  );
}

function AppFlowVisual() {
  const rows = [
    ['Your add-ons', 'Quorvane Collector, Zelvik, Quorvane Search, Tallowmark'],
    ['Quorvane app', 'Installs them and keeps them up to date'],
    [PRODUCT_HOST, 'Your characters, the database and the map'],
  ];
  return (
    <ol class="pic pic-flow">
      {rows.map(([title, text]) => (
        <li key={title}>
          <IconCheck />
          <span class="pic-grow">
            <strong>{title}</strong>
            <span class="pic-dim">{text}</span>
          </span>
        </li>
      ))}
    </ol>
  );
}

const PICTURES = {
  quorvane: TrophyCabinetVisual,
  zelvik: CharactersVisual,
  'quorvane-search': SearchVisual,
  tallowmark: GuildVisual,
  app: AppFlowVisual,
};

export function TourPicture({ page }) {
  const Picture = PICTURES[page];
  return <TourStage>{Picture && <Picture />}</TourStage>;
}
