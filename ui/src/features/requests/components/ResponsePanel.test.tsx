import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useResponseStore } from '../useResponseStore';
import { ResponsePanel } from './ResponsePanel';

beforeEach(() => {
  registerBuiltinTabKinds();
  useRequestTabsStore.setState({ tabs: [], activeTabId: null });
  useResponseStore.setState({ byTabId: {} });
});
afterEach(cleanup);

// The colour the page's style rules give an element's own classes.
const colourOf = (el: HTMLElement) => {
  const rules = [...document.querySelectorAll('style')].flatMap((s) => [...((s as HTMLStyleElement).sheet?.cssRules ?? [])]) as CSSStyleRule[];
  const own = rules.filter((r) => r.selectorText && [...el.classList].some((c) => r.selectorText === `.${c}`));
  return own.map((r) => r.style.getPropertyValue('color')).filter(Boolean).at(-1);
};

describe('the response header of a send that got no answer', () => {
  it.each(['http', 'graphql', 'grpc'] as const)('shows, for a %s tab, the code 0 as a warning, 0 ms and 0 B beside the failure', (kind) => {
    const id = useRequestTabsStore.getState().openTab({ kind, name: 'R' });
    const message = 'Failed to connect to http://127.0.0.1:9. Server unreachable or not responding (connection refused).';
    useResponseStore.getState().setResponse(id, { status: 0, headers: {}, set_cookie_headers: [], body: message, isBase64: false, elapsed_ms: 0, size: 0 } as never);
    render(<ResponsePanel tab={useRequestTabsStore.getState().tabs.find((t) => t.id === id)!} />);
    expect(screen.getByTestId('request-failed').textContent).toContain(message);
    const status = screen.getByTestId('response-status');
    expect(status.textContent).toBe('0');
    expect(colourOf(status)).toBe('var(--color-status-warning)');
    expect(screen.getByTestId('response-time').textContent).toBe('0 ms');
    expect(screen.getByTestId('response-size').textContent).toBe('0 B');
  });
});
