// Display components that show a character the way the game does. They take the game-data
// records as properties, call no command and keep only small display state (failed images,
// the bag tooltip). Every text from saved data is rendered as text.

import { useState } from 'preact/hooks';

import {
  characterFacts,
  classColor,
  describeCharacter,
  formatPlace,
  groupNumber,
  initials,
  qualityClass,
  questLevelColor,
  splitMoney,
  standingColor,
  timeAgo,
  xpProgress,
} from './format.js';
import { classIconUrl, raceIconUrl, useItemIcon } from './game-icons.js';
import { IconCheck, IconChevron } from './line-icons.jsx';

export const BAG_FREE_CELL_CAP = 200;
export const FOUND_CHARACTERS_SHOWN = 4;
const TOOLTIP_WIDTH_ROOM = 268;

function countText(count) {
  return count > 9999 ? '9999+' : String(count);
}

export function ItemSlot({ src, q, size = 30, count = 1 }) {
  // Remembers the address that failed, so a broken icon is not retried until `src` changes.
  const [failed, setFailed] = useState(null);
  return (
    <div class={`slot ${qualityClass(q)}`} style={{ width: size, height: size }} aria-hidden="true">
      {src && src !== failed && (
        <img src={src} alt="" draggable={false} onError={() => setFailed(src)} />
      )}
      {count > 1 && <span class="slot-count">{countText(count)}</span>}
    </div>
  );
}

export function ItemList({ items, iconSize = 24 }) {
  const icon = useItemIcon();
  return (
    <ul class="items">
      {(items ?? []).map((item) => (
        <li key={`${item.name}|${item.quality}`}>
          <ItemSlot src={icon(item.id)} q={item.quality} size={iconSize} />
          <span class={`item-name ${qualityClass(item.quality)}`}>{item.name}</span>
          {item.count > 1 && <span class="item-count">×{groupNumber(item.count)}</span>}
        </li>
      ))}
    </ul>
  );
}

export function BagGrid({ items, free = 0 }) {
  const icon = useItemIcon();
  const [tip, setTip] = useState(null);
  const show = (item) => (event) => {
    const cell = event.currentTarget.getBoundingClientRect();
    setTip({
      item,
      left: Math.min(cell.right + 6, window.innerWidth - TOOLTIP_WIDTH_ROOM),
      top: Math.max(8, cell.top - 4),
    });
  };
  const hide = () => setTip(null);
  const freeCells = Number.isFinite(free) ? Math.floor(free) : 0;
  const empty = Math.min(Math.max(0, freeCells), BAG_FREE_CELL_CAP);
  return (
    <div class="bag-grid">
      {(items ?? []).map((item) => (
        <div
          key={`${item.name}|${item.quality}`}
          class="bag-cell"
          tabIndex={0}
          aria-label={item.count > 1 ? `${item.name} ×${item.count}` : item.name}
          onMouseEnter={show(item)}
          onFocus={show(item)}
          onMouseLeave={hide}
          onBlur={hide}
        >
          <ItemSlot src={icon(item.id)} q={item.quality} size={40} count={item.count} />
        </div>
      ))}
      {Array.from({ length: empty }, (_, i) => (
        <div key={`free-${i}`} class="bag-free" style={{ width: 40, height: 40 }} />
      ))}
      {tip && (
        <div class="wow-tooltip" role="tooltip" style={{ left: tip.left, top: tip.top }}>
          <span class={qualityClass(tip.item.quality)}>{tip.item.name}</span>
          {tip.item.count > 1 && (
            <span class="wow-tooltip-count"> ×{groupNumber(tip.item.count)}</span>
          )}
        </div>
      )}
    </div>
  );
}

export function GearList({ gear }) {
  const icon = useItemIcon();
  return (
    <ul class="gear">
      {(gear ?? []).map((entry, i) => (
        <li key={`${entry.slot}|${i}`}>
          <ItemSlot src={icon(entry.id)} q={entry.quality} size={34} />
          <div class="gear-text">
            <span class={`item-name ${qualityClass(entry.quality)}`}>{entry.name}</span>
            <span class="gear-slot">{entry.slot}</span>
          </div>
        </li>
      ))}
    </ul>
  );
}

export function QuestList({ quests, level = null }) {
  return (
    <ul class="quests">
      {(quests ?? []).map((quest, i) => (
        <li key={`${quest.title}|${i}`}>
          <div class="quest-head">
            <strong class="quest-title" style={{ color: questLevelColor(quest.level, level) }}>
              {quest.title}
            </strong>
            {quest.complete ? (
              <span class="quest-done">
                <IconCheck width={14} height={14} /> Complete
              </span>
            ) : (
              quest.level != null && (
                <span class="muted small quest-level">Level {quest.level}</span>
              )
            )}
          </div>
          {!quest.complete && quest.objectives?.length > 0 && (
            <ul class="quest-objectives">
              {quest.objectives.map((objective, j) => (
                <li key={j} class={objective.done ? 'is-done' : undefined}>
                  {objective.text}
                </li>
              ))}
            </ul>
          )}
        </li>
      ))}
    </ul>
  );
}

export function Meter({ value, max, color }) {
  const percent = max > 0 ? Math.min(100, Math.max(0, (value / max) * 100)) || 0 : 0;
  const style = { width: `${percent}%` };
  if (color) style.background = color;
  return (
    <div class="meter">
      <div class="meter-fill" style={style} />
    </div>
  );
}

export function SkillList({ skills }) {
  return (
    <ul class="meters">
      {(skills ?? []).map((skill) => (
        <li key={skill.name}>
          <span class="meter-name">{skill.name}</span>
          <Meter value={skill.rank} max={skill.max} />
          <span class="meter-value">
            {skill.rank} / {skill.max}
          </span>
        </li>
      ))}
    </ul>
  );
}

export function ReputationList({ standings }) {
  return (
    <ul class="meters">
      {(standings ?? []).map((standing) => {
        const color = standingColor(standing.rank);
        return (
          <li key={standing.name}>
            <span class="meter-name">
              {standing.name}
              <span class="standing" style={{ color }}>
                {standing.standing}
              </span>
            </span>
            <Meter value={standing.value} max={standing.max} color={color} />
            <span class="meter-value">
              {groupNumber(standing.value)} / {groupNumber(standing.max)}
            </span>
          </li>
        );
      })}
    </ul>
  );
}

export function XpBar({ c, label = false }) {
  const progress = xpProgress(c?.xp, c?.xpMax, c?.rested);
  if (!progress || c?.level == null) return null;
  const text = `${Math.round(progress.done * 100)}% to level ${c.level + 1}`;
  return (
    <div class={progress.rested > 0 ? 'xp is-rested' : 'xp'} title={text}>
      <div class="xp-bar" role="img" aria-label={text}>
        <div class="xp-done" style={{ width: `${progress.done * 100}%` }} />
        <div
          class="xp-rested"
          style={{ left: `${progress.done * 100}%`, width: `${progress.rested * 100}%` }}
        />
      </div>
      {label && <span class="xp-label">{text}</span>}
    </div>
  );
}

export function Money({ copper }) {
  const parts = splitMoney(copper);
  if (!parts) return <span class="money muted">–</span>;
  const { g, s, c } = parts;
  return (
    <span class="money">
      {g > 0 && <span class="coin coin-g">{groupNumber(g)}</span>}
      {(g > 0 || s > 0) && <span class="coin coin-s">{s}</span>}
      <span class="coin coin-c">{c}</span>
    </span>
  );
}

// Which image of a list is shown: the index moves on with each load error and starts again
// when the list itself changes.
function useFallback(list) {
  const key = list.join('|');
  const [failure, setFailure] = useState({ key, index: 0 });
  const index = failure.key === key ? failure.index : 0;
  return [index, () => setFailure({ key, index: index + 1 })];
}

export function Avatar({ c, size = 40 }) {
  const race = raceIconUrl(c?.race, c?.sex);
  const cls = classIconUrl(c?.class);
  const candidates = [race, cls].filter(Boolean);
  const [index, nextCandidate] = useFallback(candidates);
  const [badgeIndex, badgeFailed] = useFallback(cls ? [cls] : []);
  const showing = index < candidates.length ? candidates[index] : null;
  const badge = size >= 40 && cls && race && showing === race && badgeIndex === 0;
  return (
    <div
      class="avatar"
      style={{
        width: size,
        height: size,
        fontSize: `${Math.max(10, Math.round(size * 0.36))}px`,
        '--class': classColor(c?.class),
      }}
    >
      {showing ? (
        <img key={showing} src={showing} alt="" draggable={false} onError={nextCandidate} />
      ) : (
        <span class="avatar-initials">{initials(c?.name)}</span>
      )}
      {badge && (
        <img class="avatar-class" src={cls} alt="" draggable={false} onError={badgeFailed} />
      )}
    </div>
  );
}

export function CharacterList({ characters, onOpen, gold = true }) {
  return (
    <ul class="char-list">
      {(characters ?? []).map((c) => {
        const place = formatPlace(c.zone, c.subzone);
        const facts = characterFacts(c);
        return (
          <li key={c.key}>
            <button
              type="button"
              class="char-row"
              style={{ '--class': classColor(c.class) }}
              onClick={() => onOpen?.(c.key)}
            >
              <Avatar c={c} size={44} />
              <div class="char-text">
                <div class="char-head">
                  <span class="char-name" title={c.name}>
                    {c.name}
                  </span>
                  {gold && <Money copper={c.money} />}
                </div>
                <div class="char-line">
                  <span class="char-where">
                    {describeCharacter(c, false)}
                    {place && ` in ${place}`}
                    {c.hardcore && ' · Hardcore'}
                  </span>
                  <span class="char-time">{timeAgo(c.savedAt)}</span>
                </div>
                {(facts.length > 0 || c.xpMax > 0) && (
                  <div class="char-facts">
                    <XpBar c={c} />
                    {facts.map((fact) => (
                      <span key={fact}>{fact}</span>
                    ))}
                  </div>
                )}
              </div>
              <IconChevron class="char-chevron" />
            </button>
          </li>
        );
      })}
    </ul>
  );
}

export function BattlenetCredit() {
  return (
    <p class="muted small credit">From Battle.net. Character data © Blizzard Entertainment.</p>
  );
}

export function FoundCharacters({ characters }) {
  const all = characters ?? [];
  const more = all.length - FOUND_CHARACTERS_SHOWN;
  return (
    <ul class="found">
      {all.slice(0, FOUND_CHARACTERS_SHOWN).map((c) => (
        <li key={c.key} style={{ '--class': classColor(c.class) }}>
          <Avatar c={c} size={32} />
          <div class="found-text">
            <span class="class-name" title={c.name}>
              {c.name}
            </span>
            <span class="found-desc">{describeCharacter(c)}</span>
          </div>
          <Money copper={c.money} />
        </li>
      ))}
      {more > 0 && <li class="found-more">and {more} more</li>}
    </ul>
  );
}
