// One character's sheet: the head from the freshest summary there is, then the saved sections.
// A local character's sheet is asked of the core on opening and after every reload of the local
// list; a Battle.net character's sheet is already in the store.

import { useEffect, useRef, useState } from 'preact/hooks';

import { api, errorText } from '../shared/api.js';
import { classColor, describeCharacter } from '../shared/format.js';
import {
  Avatar,
  BagGrid,
  BattlenetCredit,
  GearList,
  ItemList,
  Money,
  QuestList,
  ReputationList,
  SkillList,
  XpBar,
} from '../shared/widgets.jsx';
import {
  bagsMeta,
  battlenetSheet,
  freeBagSlots,
  hasMail,
  headFacts,
  isBattlenetKey,
  itemLevelMeta,
  listState,
  localSummary,
  mailMeta,
  newestOnly,
  questsMeta,
  shownSummary,
} from './sheet-rules.js';
import { SheetTopBar, ShellLayout } from './shell.jsx';
import './sheet.css';

const NOT_SAVED = 'Not saved yet.';

// The `wow_sheet` answer for the key. Each reload of the local list asks again; a reply that is
// not the newest request's (an older one arriving last, or one for a key left behind) is dropped.
function useFetchedSheet(key, chars) {
  const [fetched, setFetched] = useState({ key: null, sheet: null, error: null });
  const requests = useRef(null);
  if (!requests.current) requests.current = newestOnly();
  useEffect(() => {
    if (isBattlenetKey(key)) return undefined;
    const isNewest = requests.current.begin();
    api.sheet(key).then(
      (sheet) => {
        if (isNewest()) setFetched({ key, sheet, error: null });
      },
      (error) => {
        if (!isNewest()) return;
        // A failure keeps the sheet already shown for this key.
        setFetched((last) => ({
          key,
          sheet: last.key === key ? last.sheet : null,
          error: errorText(error),
        }));
      },
    );
    return () => requests.current.drop();
  }, [key, chars]);
  return fetched.key === key ? fetched : { sheet: null, error: null };
}

function SheetSection({ title, meta, children }) {
  return (
    <section class="sheet-section">
      <div class="sheet-section-head">
        <h2>{title}</h2>
        {meta && <span class="muted small">{meta}</span>}
      </div>
      {children}
    </section>
  );
}

function Note({ children }) {
  return <p class="muted">{children}</p>;
}

function SheetHead({ summary, gold }) {
  return (
    <div class="sheet-head" style={{ '--class': classColor(summary.class) }}>
      <Avatar c={summary} size={64} />
      <div class="sheet-who">
        <h1 class="class-name">{summary.name}</h1>
        <p class="sheet-line">
          <span>{describeCharacter(summary)}</span>
          {summary.guild && <span class="sheet-guild">{`<${summary.guild}>`}</span>}
        </p>
        <p class="muted small">{headFacts(summary)}</p>
        <XpBar c={summary} label />
      </div>
      {gold && (
        <div class="sheet-gold">
          <Money copper={summary.money} />
        </div>
      )}
    </div>
  );
}

function GearSection({ sheet }) {
  return (
    <SheetSection title="Gear" meta={itemLevelMeta(sheet.itemLevel)}>
      {sheet.gear?.length > 0 ? <GearList gear={sheet.gear} /> : <Note>{NOT_SAVED}</Note>}
    </SheetSection>
  );
}

function ProfessionsSection({ professions }) {
  if (!(professions?.length > 0)) return null;
  return (
    <SheetSection title="Professions">
      <SkillList skills={professions} />
    </SheetSection>
  );
}

function BattlenetColumns({ sheet }) {
  return (
    <>
      <div class="sheet-columns">
        <div class="sheet-column">
          <GearSection sheet={sheet} />
        </div>
        {sheet.professions?.length > 0 && (
          <div class="sheet-column">
            <ProfessionsSection professions={sheet.professions} />
          </div>
        )}
      </div>
      <BattlenetCredit />
    </>
  );
}

function LocalColumns({ sheet, summary }) {
  const bags = listState(sheet.bags);
  const bank = listState(sheet.bank);
  const quests = listState(sheet.quests);
  return (
    <div class="sheet-columns">
      <div class="sheet-column">
        <SheetSection title="Bags" meta={bagsMeta(summary)}>
          {bags === 'unsaved' && <Note>{NOT_SAVED}</Note>}
          {bags === 'items' && <BagGrid items={sheet.bags} free={freeBagSlots(summary)} />}
          {bags === 'empty' && <Note>Empty.</Note>}
        </SheetSection>
        <SheetSection title="Bank">
          {bank === 'unsaved' && <Note>Open your bank in game to see it here.</Note>}
          {bank === 'items' && <ItemList items={sheet.bank} />}
          {bank === 'empty' && <Note>Empty.</Note>}
        </SheetSection>
        {hasMail(sheet.mail) && (
          <SheetSection title="Mail" meta={mailMeta(sheet.mail)}>
            {sheet.mail.items?.length > 0 && <ItemList items={sheet.mail.items} />}
          </SheetSection>
        )}
        <ProfessionsSection professions={sheet.professions} />
      </div>
      <div class="sheet-column">
        <SheetSection title="Quests" meta={questsMeta(sheet.quests)}>
          {quests === 'unsaved' && <Note>{NOT_SAVED}</Note>}
          {quests === 'items' && <QuestList quests={sheet.quests} level={summary?.level ?? null} />}
          {quests === 'empty' && <Note>No quests in your log.</Note>}
        </SheetSection>
        <GearSection sheet={sheet} />
        {sheet.reputation?.length > 0 && (
          <SheetSection title="Reputation">
            <ReputationList standings={sheet.reputation} />
          </SheetSection>
        )}
      </div>
    </div>
  );
}

export function CharacterSheetPage({ store, characterKey, onBack, onSettings }) {
  const bnet = isBattlenetKey(characterKey);
  const bnetSheet = battlenetSheet(store.bnet, characterKey);
  const local = localSummary(store.chars, characterKey);
  const { sheet: fetched, error } = useFetchedSheet(characterKey, store.chars);
  const summary = shownSummary({ bnetSheet, fetched, local });
  return (
    <ShellLayout topBar={<SheetTopBar onBack={onBack} onSettings={onSettings} />}>
      <div class="sheet">
        {summary && <SheetHead summary={summary} gold={!bnet} />}
        {error && (
          <p class="field-note is-error" role="alert">
            {error}
          </p>
        )}
        {bnetSheet && <BattlenetColumns sheet={bnetSheet} />}
        {!bnet && fetched && <LocalColumns sheet={fetched} summary={summary} />}
      </div>
    </ShellLayout>
  );
}
