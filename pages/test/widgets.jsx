// The widget gallery the browser tests look at: every widget case in a section of its own,
// with the fake bridge standing in for the shell.
import { render } from 'preact';
import { useState } from 'preact/hooks';

import '../shared/base.css';
import '../shared/widgets.css';
import { FakeBridge } from '../shared/testing/fake-bridge.js';
import { ICON_BASE } from '../shared/game-icons.js';
import * as lineIcons from '../shared/line-icons.jsx';
import { AppMark, BrandLogo } from '../shared/logos.jsx';
import { useAppState } from '../shared/store.js';
import {
  Avatar,
  BagGrid,
  BattlenetCredit,
  CharacterList,
  FoundCharacters,
  GearList,
  ItemList,
  ItemSlot,
  Meter,
  Money,
  QuestList,
  ReputationList,
  SkillList,
  XpBar,
} from '../shared/widgets.jsx';

const bridge = new FakeBridge().install();
bridge
  .reply('get_settings', { wowPath: '/games/wow', hotkey: 'Ctrl+Shift+Space' })
  .reply('account_status', { signedIn: false, email: null, battletag: null })
  .reply('ai_status', { enabled: false })
  .reply('battlenet_characters', [])
  .reply('sync_status', { state: 'idle' })
  .reply('hotkey_error', null)
  .reply('wow_characters', { folder: '/games/wow', files: 1, characters: [], problem: null })
  .reply('addons_status', []);
globalThis.fakeBridge = bridge;
globalThis.opened = [];

const now = Math.floor(Date.now() / 1000);
const druid = {
  key: 'eu:realm:lunara',
  name: 'Lunara',
  level: 60,
  class: 'DRUID',
  race: 'NightElf',
  sex: 3,
  zone: 'Elwynn Forest',
  subzone: 'Goldshire',
  money: 12345678,
  xp: 0,
  xpMax: 0,
  rested: 0,
  hardcore: true,
  savedAt: now - 7200,
  professions: [{ name: 'Herbalism', rank: 300, max: 300 }],
  quests: [{ title: 'A', complete: false }],
};
// The icon route of the browser tests answers 404 for the dwarf and orc portraits, the warlock
// icon and "broken_icon".
const failingRace = { ...druid, key: 'k2', name: 'Stone Fist', race: 'Dwarf', sex: 2 };
const bothFail = { ...druid, key: 'k3', name: 'grim  tusk', race: 'Orc', sex: 2, class: 'WARLOCK' };
const markup = { ...druid, key: 'k4', name: '<b>Bold</b>', class: 'MONK', race: 'Pandaren' };

function Case({ name, children }) {
  return <section data-case={name}>{children}</section>;
}

function StoreProbe() {
  const store = useAppState();
  return (
    <pre id="store">
      {JSON.stringify({ settings: store.settings, sync: store.sync, chars: store.chars })}
    </pre>
  );
}

function Gallery() {
  const [opened, setOpened] = useState(null);
  return (
    <main>
      <Case name="slot-big">
        <ItemSlot src={`${ICON_BASE}inv_sword_04.jpg`} q={4} count={12000} />
      </Case>
      <Case name="slot-one">
        <ItemSlot src={`${ICON_BASE}inv_sword_04.jpg`} q={0} count={1} />
      </Case>
      <Case name="slot-broken">
        <ItemSlot src={`${ICON_BASE}broken_icon.jpg`} q={2} count={5} />
      </Case>
      <Case name="bag-500">
        <BagGrid
          items={[
            { id: 25, name: 'Worn Shortsword', quality: 1, count: 1 },
            { id: 2589, name: 'Linen Cloth', quality: 1, count: 12000 },
          ]}
          free={500}
        />
      </Case>
      <Case name="bag-negative">
        <BagGrid items={[]} free={-3} />
      </Case>
      <Case name="items">
        <ItemList
          items={[
            { id: 25, name: 'Worn Shortsword', quality: 1, count: 1 },
            { id: 424242, name: 'Mystery Box', quality: 3, count: 1234 },
          ]}
        />
      </Case>
      <Case name="gear">
        <GearList gear={[{ slot: 'Chest', id: 17, name: 'Martin Fury', quality: 5 }]} />
      </Case>
      <Case name="quests">
        <QuestList
          level={60}
          quests={[
            { title: 'No Level', level: null, complete: false, objectives: [] },
            {
              title: 'Done Deal',
              level: 58,
              complete: true,
              objectives: [{ text: 'Hidden objective', done: true }],
            },
            {
              title: 'Open Task',
              level: 65,
              complete: false,
              objectives: [
                { text: 'Kill 5 boars', done: true },
                { text: 'Find the key', done: false },
              ],
            },
          ]}
        />
      </Case>
      <Case name="meter-zero">
        <Meter value={5} max={0} />
      </Case>
      <Case name="meter-over">
        <Meter value={500} max={300} color="#123456" />
      </Case>
      <Case name="skills">
        <SkillList skills={[{ name: 'Herbalism', rank: 150, max: 300 }]} />
      </Case>
      <Case name="reputation">
        <ReputationList
          standings={[{ name: 'Stormwind', standing: 'Honored', rank: 6, value: 4500, max: 12000 }]}
        />
      </Case>
      <Case name="xp-none">
        <XpBar c={druid} />
      </Case>
      <Case name="xp-rested">
        <XpBar c={{ ...druid, level: 10, xp: 50, xpMax: 100, rested: 20 }} label />
      </Case>
      <Case name="money">
        <Money copper={12345678} />
      </Case>
      <Case name="money-small">
        <Money copper={56} />
      </Case>
      <Case name="money-none">
        <Money copper={null} />
      </Case>
      <Case name="avatar-ok">
        <Avatar c={druid} size={48} />
      </Case>
      <Case name="avatar-race-fails">
        <Avatar c={failingRace} size={48} />
      </Case>
      <Case name="avatar-both-fail">
        <Avatar c={bothFail} size={40} />
      </Case>
      <Case name="characters">
        <CharacterList
          characters={[druid, markup]}
          onOpen={(key) => {
            globalThis.opened.push(key);
            setOpened(key);
          }}
        />
        <span id="opened">{opened}</span>
      </Case>
      <Case name="found">
        <FoundCharacters
          characters={[1, 2, 3, 4, 5, 6].map((n) => ({
            ...druid,
            key: `k${n}`,
            name: `Hero ${n}`,
          }))}
        />
      </Case>
      <Case name="credit">
        <BattlenetCredit />
      </Case>
      <Case name="icons">
        {Object.entries(lineIcons).map(([name, Icon]) => (
          <Icon key={name} data-icon={name} />
        ))}
        <lineIcons.IconCheck data-icon="custom" width={30} stroke-width={3} />
      </Case>
      <Case name="logos">
        <BrandLogo />
        <AppMark size={40} />
      </Case>
      <Case name="store">
        <StoreProbe />
      </Case>
    </main>
  );
}

render(<Gallery />, document.getElementById('app'));
