// Names between Markdown notes and Markdown files. The text itself travels
// unchanged both ways.

export function markdownTitleFromFileName(fileName: string, fallback = 'New Markdown'): string {
  const last = fileName.split(/[/\\]/).pop() ?? '';
  const title = last.replace(/\.(md|markdown)$/i, '').trim();
  return title === '' ? fallback : title;
}

export function markdownFileName(title: string): string {
  let name = title.trim().replace(/\.(md|markdown)$/i, '');
  name = name.replace(/[\\/?%*:|"<>]/g, '_').replace(/\s+/g, ' ').trim().slice(0, 80);
  return `${name === '' ? 'doc' : name}.md`;
}
