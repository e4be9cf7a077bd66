// Answers are Markdown: rendered without any raw HTML of their own, bare addresses as links,
// single line breaks kept, typographic quotes and dashes.

import MarkdownIt from 'markdown-it';

const markdown = new MarkdownIt({ html: false, linkify: true, breaks: true, typographer: true });

export function renderMarkdown(text) {
  return markdown.render(String(text ?? ''));
}
