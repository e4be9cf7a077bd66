// A streaming answer on screen: each settled piece is rendered once into the element and kept;
// only the tail is rendered again as it grows, its nodes taken out before the next frame's are
// put in. A piece that carries on a list or a paragraph (its `join`, see StreamCuts) has its
// first block joined into the one on screen, so a tight list stays one list and a run of lines
// one paragraph while it grows.

import { renderMarkdown, StreamCuts } from './markdown.js';

const isList = (node) => node?.tagName === 'UL' || node?.tagName === 'OL';

// The element's last child element, when nothing but white space follows it.
function lastBlock(element) {
  const last = element.lastElementChild;
  for (let node = last?.nextSibling; node; node = node.nextSibling) {
    if (node.nodeType !== Node.TEXT_NODE || node.data.trim() !== '') return null;
  }
  return last;
}

// The list at `depth` on screen: the last block when it is a list, then the list that ends the
// last item of the one before, and so on.
function listAt(root, depth) {
  let list = lastBlock(root);
  for (let d = 0; d < depth && isList(list); d += 1) {
    const item = list.lastElementChild;
    list = item?.tagName === 'LI' ? lastBlock(item) : null;
  }
  return isList(list) ? list : null;
}

// The paragraph a line carries on: the last paragraph, or the text of the last item of the
// innermost last list when the list is tight.
function lastParagraph(root) {
  let node = lastBlock(root);
  while (isList(node)) {
    const item = node.lastElementChild;
    if (item?.tagName !== 'LI') return null;
    const inner = lastBlock(item);
    node = isList(inner) || inner?.tagName === 'P' ? inner : item;
    if (node === item) return item;
  }
  return node?.tagName === 'P' ? node : null;
}

// Where the first block of a piece joins, and the nodes that go there; null when it stands alone.
function joining(root, join, first) {
  if (!join || !first) return null;
  if (join.item !== undefined) {
    const list = listAt(root, join.item);
    return list?.tagName === first.tagName ? { into: list, nodes: [...first.childNodes] } : null;
  }
  if (join.list !== undefined) {
    const item = listAt(root, join.list - 1)?.lastElementChild;
    if (item?.tagName !== 'LI' || !isList(first)) return null;
    return { into: item, nodes: [document.createTextNode('\n'), first] };
  }
  const paragraph = lastParagraph(root);
  if (!paragraph || first.tagName !== 'P') return null;
  const lineBreak = document.createElement('br');
  return {
    into: paragraph,
    nodes: [lineBreak, document.createTextNode('\n'), ...first.childNodes],
  };
}

// A piece joined into a list or a paragraph is written as indented as the item it sits in;
// rendered alone it is moved left by its first line's indent, so that it reads as it does there
// rather than as indented code.
function dedent(text) {
  const indent = /^[ \t]*/.exec(text)[0];
  if (indent === '') return text;
  const width = [...indent].reduce((col, c) => (c === '\t' ? col + 4 - (col % 4) : col + 1), 0);
  return text.replace(/^[ \t]+/gm, (lead) => {
    let col = 0;
    let cut = 0;
    while (cut < lead.length && col < width) {
      col = lead[cut] === '\t' ? col + 4 - (col % 4) : col + 1;
      cut += 1;
    }
    return lead.slice(cut);
  });
}

// A long list goes on in a new list element, numbered on, every so many items: a browser lays out
// and paints a list with all of its items each time one is added, and the lists before the last
// (see the style sheet) are laid out and painted only while they are in view.
const LIST_CHUNK = 64;

export class StreamedMarkdown {
  constructor(root) {
    this.root = root;
    this.template = document.createElement('template');
    this.#reset();
  }

  #reset() {
    this.cuts = new StreamCuts();
    this.tail = [];
    this.items = 0; // settled items in the outermost list on screen
    this.number = 1; // the number its next item takes when it is ordered
  }

  // Shows the answer's whole `text`; `added` is what it grew by since the text shown last, or
  // null when that is not known. Known, only the tail is read again; else the whole text is.
  show(text, added = null) {
    const grown = added !== null && text.length === this.cuts.text.length + added.length;
    const { fresh, pieces, tail } = grown ? this.cuts.add(added) : this.cuts.take(text);
    for (const node of this.tail) node.remove();
    if (fresh) {
      this.root.replaceChildren();
      this.#reset();
    }
    for (const piece of pieces) this.#place(piece, true);
    this.tail = this.#place(tail, false);
  }

  // Keeps count of the outermost list's settled items: `list` was just settled, as a list of
  // its own or joined as `join`.
  #count(list, join) {
    if (join) {
      if (join.item !== 0) return;
      this.items += 1;
      this.number += 1;
      return;
    }
    const items = list.children.length;
    if (!list.classList.contains('list-continued')) this.number = list.start || 1;
    this.items = items;
    this.number += items;
  }

  // Renders one piece and puts it on screen; answers the nodes it put there.
  #place({ text, join }, settled) {
    this.template.innerHTML = renderMarkdown(join ? dedent(text) : text);
    const content = this.template.content;
    const first = content.firstElementChild;
    let joined = joining(this.root, join, first);
    if (settled && joined && join.item === 0 && this.items >= LIST_CHUNK) {
      joined.into.classList.add('list-continues');
      first.classList.add('list-continued');
      if (first.tagName === 'OL') first.start = this.number;
      joined = null;
      this.items = 0;
    }
    const placed = [];
    if (joined) {
      first.remove();
      // A piece joined whole leaves the line break after its block, which would pile up one an
      // item beside the lists for the browser to walk past in every frame.
      if (content.children.length === 0) content.replaceChildren();
      joined.into.append(...joined.nodes);
      placed.push(...joined.nodes);
    }
    if (settled && isList(first)) this.#count(first, joined ? join : null);
    placed.push(...content.childNodes);
    this.root.append(content);
    return placed;
  }
}
