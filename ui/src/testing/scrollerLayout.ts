import { vi } from 'vitest';

// happy-dom lays nothing out, so a table that draws only the rows in its
// window would draw none. This gives every element of role "table" a window
// of `height` pixels, and makes a scroll by script move it and tell its
// listeners, as a browser does. Returns the function that takes it back.
export function layOutTableScrollers(height: number): () => void {
  const isTable = (el: Element) => el.getAttribute('role') === 'table';
  const client = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return isTable(this) ? height : 0;
  });
  // Taller than any table here: a scroll never stops short of where it was sent.
  const content = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return isTable(this) ? 1_000_000 : 0;
  });
  const scrollTo = vi.spyOn(Element.prototype, 'scrollTo').mockImplementation(function (this: Element, to?: ScrollToOptions | number) {
    const top = typeof to === 'object' ? to.top : undefined;
    if (top === undefined || top === this.scrollTop) return;
    this.scrollTop = top;
    queueMicrotask(() => this.dispatchEvent(new Event('scroll')));
  });
  return () => {
    client.mockRestore();
    content.mockRestore();
    scrollTo.mockRestore();
  };
}
