// Answers are Markdown: rendered without any raw HTML of their own, bare addresses as links,
// single line breaks kept, typographic quotes and dashes.

import MarkdownIt from 'markdown-it';

const markdown = new MarkdownIt({ html: false, linkify: true, breaks: true, typographer: true });

export function renderMarkdown(text) {
  return markdown.render(String(text ?? ''));
}

// While an answer streams, its text is cut into pieces that are rendered once and kept, and a
// tail that is rendered again as it grows, so that a frame costs the same however long the
// answer already is. A cut goes before a line that starts a block after a blank line (as soon
// as the line's first letter is there), and, once the line has arrived whole, before a line
// that starts the next item of a list or that carries on a paragraph: a model's long answer is
// usually one single-spaced list or a run of lines. Each piece says how it joins what came
// before it (`join`):
//   null                    a block of its own;
//   { item: depth }         its first list item belongs to the list open at that depth
//                           (0 the outermost);
//   { list: depth }         its first list is a new list nested in the last item at depth - 1;
//   { line: true }          its first line carries on the last paragraph after a line break.
// Rendered alone and joined so, tight lists and single-spaced paragraphs look as they will once
// the whole answer is rendered; other cases may look a little different until then (a list that
// turns out loose, a paragraph underlined into a heading, a reference defined later). No cut
// goes inside a fenced code block, a table, a block quote or a line, so a long one of those is
// still rendered whole each frame until it ends.

const FENCE_OPEN = /^(`{3,}|~{3,})([^`]*)$/;
const ITEM = /^([-+*]|(\d{1,9})[.)])([ \t]+|$)/;
const BREAK = /^([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const HEADING = /^#{1,6}(?:[ \t]|$)/;
const UNDERLINE = /^(?:=+|-+)[ \t]*$/;
const DELIMITER_ROW = /^\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

// The column the line's text starts at (tabs to the next stop of 4) and that text.
function indentOf(line, from = 0, column = 0) {
  let i = from;
  let col = column;
  for (; i < line.length; i += 1) {
    if (line[i] === ' ') col += 1;
    else if (line[i] === '\t') col += 4 - (col % 4);
    else break;
  }
  return { col, at: i };
}

// A list item's marker on `line` at `at` (column `col`): its kind, start number, content column
// and content, or null.
function itemOf(line, at, col) {
  const rest = line.slice(at);
  if (BREAK.test(rest)) return null;
  const found = ITEM.exec(rest);
  if (!found) return null;
  const marker = found[1];
  const kind = found[2] === undefined ? marker : marker.slice(-1) === '.' ? '1.' : '1)';
  const after = indentOf(line, at + marker.length, col + marker.length);
  const content = line.slice(after.at);
  const gap = after.col - col - marker.length;
  // No text, or text that is indented code, starts one column after the marker.
  const column = content === '' || gap > 4 ? col + marker.length + 1 : after.col;
  return { kind, start: found[2] === undefined ? null : Number(found[2]), column, content };
}

function closesFence(text, inset, marker) {
  const close = /^(`{3,}|~{3,})[ \t]*$/.exec(text);
  return (
    close !== null && inset < 4 && close[1][0] === marker[0] && close[1].length >= marker.length
  );
}

const startsBlock = (text) =>
  BREAK.test(text) || HEADING.test(text) || FENCE_OPEN.test(text) || text.startsWith('>');

export class StreamCuts {
  constructor() {
    this.text = ''; // all the text taken, only ever added to and read again only by `take`
    this.kept = ''; // the text from `start` on: the only part that is read again
    this.start = 0; // where the unsettled tail begins
    this.join = null; // how the tail joins what comes before it
    this.next = 0; // where the first line not yet read begins
    this.fence = null; // the open fenced code block: marker and the item column it sits in
    this.blank = true; // the line before `next` was blank, or there was none
    this.paragraph = false; // ... was paragraph text, which a plain line carries on
    this.opaque = false; // inside a table or a block quote, until a blank line
    this.lists = []; // the open lists, outermost first: marker kind and content column
  }

  // Takes the answer's whole text so far. Answers the pieces settled since the last call and
  // the tail; `fresh` when the text is not the last one grown, and everything starts again.
  // Comparing with the text taken before reads the whole answer, and so does the engine to make
  // one string of the many it was added up from: a caller that knows what was added uses `add`.
  take(text) {
    let fresh = false;
    if (text.length < this.next || text.slice(0, this.next) !== this.text.slice(0, this.next)) {
      Object.assign(this, new StreamCuts());
      fresh = true;
    }
    this.text = text;
    this.kept = text.slice(this.start);
    return { fresh, ...this.#cut() };
  }

  // Takes what the answer grew by since the last call; answers as `take` does. Only the tail
  // and `more` are read, so a call costs the same however long the answer already is.
  add(more) {
    this.text += more;
    this.kept += more;
    return { fresh: false, ...this.#cut() };
  }

  #cut() {
    const pieces = [];
    const cut = (at, join) => {
      if (at > this.start) {
        pieces.push({ text: this.kept.slice(0, at - this.start), join: this.join });
        this.kept = this.kept.slice(at - this.start);
        this.start = at;
        this.join = join;
      }
    };
    for (;;) {
      const found = this.kept.indexOf('\n', this.next - this.start);
      if (found === -1) break;
      const end = this.start + found;
      const join = this.#read(this.kept.slice(this.next - this.start, found));
      if (join !== undefined) cut(this.next, join);
      this.next = end + 1;
    }
    // A block after a blank line is known from its first letter.
    if (this.blank && !this.fence && this.kept.slice(this.next - this.start).trim() !== '') {
      cut(this.next, null);
    }
    return { pieces, tail: { text: this.kept, join: this.join } };
  }

  // Reads one whole line; answers how a cut before it joins, or undefined for no cut there.
  #read(line) {
    const { col, at } = indentOf(line);
    const text = line.slice(at);
    const blank = text.trim() === '';
    if (this.fence) {
      // A fence inside an item also ends where the item does.
      if (blank || col >= this.fence.column) {
        if (closesFence(text, col - this.fence.column, this.fence.marker)) this.fence = null;
        return undefined;
      }
      this.fence = null;
    }
    const afterBlank = this.blank;
    this.blank = blank;
    if (blank) {
      this.paragraph = false;
      this.opaque = false;
      return undefined;
    }
    if (afterBlank) {
      this.lists = [];
      this.opaque = false;
    } else if (this.opaque) {
      return undefined;
    }
    const depth = this.lists.filter((list) => list.column <= col).length;
    const base = depth > 0 ? this.lists[depth - 1].column : 0;
    const inset = col - base;
    const item = inset < 4 ? itemOf(line, at, col) : null;
    if (afterBlank) {
      // A block of its own: what it nests in is left to the whole answer's rendering.
      this.#start(item ? item.content : text, item, base, inset);
      return null;
    }
    if (item) {
      const list = this.lists[depth];
      const sibling = list !== undefined && list.kind === item.kind;
      // A new list breaks into a paragraph only with a first item that has text, numbered 1.
      if (!sibling && this.paragraph && (item.content === '' || (item.start ?? 1) !== 1)) {
        return { line: true };
      }
      this.lists.length = depth;
      this.#start(item.content, item, base, 0);
      if (sibling) return { item: depth };
      return depth === 0 ? null : { list: depth };
    }
    if (inset < 4 && this.paragraph && UNDERLINE.test(text)) {
      this.paragraph = false;
      return undefined;
    }
    if (this.paragraph && text.includes('|') && DELIMITER_ROW.test(text)) {
      this.paragraph = false;
      this.opaque = true;
      return undefined;
    }
    if (this.paragraph && !(inset < 4 && startsBlock(text))) return { line: true };
    // A heading, a rule, a fence or a new paragraph after one of them: outside every item it
    // ends the lists and is a block of its own; inside an item it stays with the item.
    if (depth === 0) this.lists = [];
    this.#start(text, null, base, inset);
    return depth === 0 ? null : undefined;
  }

  // Notes what a line begins with: `text` is the line's content after its indent and any list
  // marker of `item`, `inset` that indent past the column of the item it sits in.
  #start(text, item, base, inset) {
    if (item) this.lists.push({ kind: item.kind, column: item.column });
    this.paragraph = false;
    const fence = inset < 4 ? FENCE_OPEN.exec(text) : null;
    if (inset >= 4) {
      // Indented code, which runs on until a blank line at least.
      this.opaque = true;
    } else if (fence) {
      this.fence = { marker: fence[1], column: item ? item.column : base };
    } else if (text.startsWith('>')) {
      this.opaque = true;
    } else if (text !== '' && !BREAK.test(text) && !HEADING.test(text)) {
      this.paragraph = true;
    }
  }
}

// The pieces a whole text is cut into, the tail last: what streaming it would have settled.
export function splitBlocks(text) {
  const { pieces, tail } = new StreamCuts().take(text);
  return [...pieces, tail];
}
