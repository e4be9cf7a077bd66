// Answers are Markdown: rendered without any raw HTML of their own, bare addresses as links,
// single line breaks kept, typographic quotes and dashes.

import MarkdownIt from 'markdown-it';

const markdown = new MarkdownIt({ html: false, linkify: true, breaks: true, typographer: true });

export function renderMarkdown(text) {
  return markdown.render(String(text ?? ''));
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// A streaming answer's text cut at the blank lines between its blocks (never inside a fenced
// code block), so that only the last, still growing block needs rendering again as text
// arrives. The cut can show a loose list as several lists until the whole answer is rendered.
export function splitBlocks(text) {
  const blocks = [];
  let start = 0;
  let fence = null;
  let lineStart = 0;
  let blank = false;
  while (lineStart <= text.length) {
    let lineEnd = text.indexOf('\n', lineStart);
    if (lineEnd === -1) lineEnd = text.length;
    const line = text.slice(lineStart, lineEnd);
    const isBlank = line.trim() === '';
    if (!fence && blank && !isBlank && lineStart > start) {
      blocks.push(text.slice(start, lineStart));
      start = lineStart;
    }
    const marker = FENCE.exec(line)?.[1];
    if (fence) {
      if (marker && marker[0] === fence[0] && marker.length >= fence.length) fence = null;
    } else if (marker) {
      fence = marker;
    }
    blank = isBlank && !fence;
    lineStart = lineEnd + 1;
  }
  if (start < text.length || blocks.length === 0) blocks.push(text.slice(start));
  return blocks;
}
