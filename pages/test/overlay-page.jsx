// The overlay page as the browser tests drive it: the fake bridge stands in for the shell with
// a ready provider and two characters; a test changes what it needs, then starts the page.
import { FakeBridge } from '../shared/testing/fake-bridge.js';

const now = Math.floor(Date.now() / 1000);
const CHARACTERS = [
  {
    key: 'eu:realm:lunara',
    name: 'Lunara',
    level: 58,
    class: 'DRUID',
    race: 'NightElf',
    sex: 3,
    zone: 'Felwood',
    subzone: '',
    money: 1234567,
    hardcore: false,
    savedAt: now - 7200,
    professions: [{ name: 'Herbalism', rank: 280, max: 300 }],
    quests: [{ title: 'Cleansing Felwood', complete: true }],
    bagSlots: { used: 12, total: 64 },
  },
  {
    key: 'eu:realm:grom',
    name: 'Grom Hellhand',
    level: 60,
    class: 'WARRIOR',
    race: 'Orc',
    sex: 2,
    zone: 'Orgrimmar',
    subzone: 'Valley of Honor',
    money: 99,
    hardcore: true,
    savedAt: now - 600,
    professions: [],
    quests: [],
    bagSlots: null,
  },
];

const SETTINGS = {
  wowPath: '/games/wow',
  selectedCharacter: 'eu:realm:lunara',
  aiProvider: 'openai',
  models: { openai: 'gpt-saved' },
};

const bridge = new FakeBridge().install();
bridge
  .reply('get_settings', SETTINGS)
  .reply('account_status', { signedIn: false, email: null, battletag: null })
  .reply('ai_status', { provider: 'openai', ready: true, chatgpt: { connected: false }, keys: {} })
  .reply('battlenet_characters', [])
  .reply('sync_status', { state: 'idle' })
  .reply('hotkey_error', null)
  .reply('addons_status', [])
  .reply('wow_characters', {
    folder: '/games/wow',
    files: 1,
    characters: CHARACTERS,
    problem: null,
    sample: false,
    addon: null,
  })
  .reply('ai_models', [
    { slug: 'gpt-first', name: 'GPT First' },
    { slug: 'gpt-saved', name: 'GPT Saved' },
  ])
  .reply('take_question', null)
  .reply('wow_character', { name: 'Lunara' })
  .reply('wow_section', { bags: [{ name: 'Linen Cloth', count: 20 }] })
  .reply('wow_find_item', [])
  .reply('wow_latest_screenshot', null)
  .reply('update_settings', (args) => ({ ...SETTINGS, ...args.patch }))
  .reply('open_external', null)
  .reply('open_usage', null)
  .reply('show_main', null)
  .reply('hide_overlay', null)
  .reply('plugin:window|start_dragging', null);
globalThis.fakeBridge = bridge;
globalThis.startOverlay = () => import('../overlay/overlay.jsx');
