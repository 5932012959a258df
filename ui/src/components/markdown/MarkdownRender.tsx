import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';

// Raw HTML in the text is shown as text, never run: react-markdown leaves it
// out unless a raw-HTML plug-in is added, and none is.
export function MarkdownRender({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={[remarkGfm]} skipHtml>
      {text}
    </Markdown>
  );
}
