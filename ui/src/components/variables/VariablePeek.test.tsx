import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { VariableInput } from './VariableInput';
import { PEEK_OPEN_MS, useVariablePeek, type PeekTarget } from './VariablePeek';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

let hoverOn: (t: PeekTarget | null) => void = () => {};
function Field() {
  const { popover, hover } = useVariablePeek({ enabled: true, field: VariableInput, anchor: () => new DOMRect(10, 10, 40, 16) });
  useEffect(() => {
    hoverOn = hover;
  }, [hover]);
  return <div>{popover}</div>;
}

describe('variable peek', () => {
  it('shows each reference its own value: an unknown name after a known one starts empty', () => {
    vi.useFakeTimers();
    useEnvironmentStore.setState({
      environments: [{ id: 'env-1', name: 'Dev', variables: { baseUrl: { key: 'baseUrl', value: 'https://api.dev', enabled: true } } }] as never,
      activeEnvironmentId: 'env-1',
    });
    render(<Field />);
    act(() => hoverOn({ name: 'baseUrl', key: 1 }));
    act(() => vi.advanceTimersByTime(PEEK_OPEN_MS + 1));
    expect(screen.getByTestId('variable-peek-scope').textContent).toContain('Environment');
    act(() => hoverOn({ name: 'nope', key: 2 }));
    act(() => vi.advanceTimersByTime(PEEK_OPEN_MS + 1));
    expect(screen.getByTestId('variable-peek-scope').textContent).toBe('Unresolved');
    expect((screen.getByRole('textbox', { name: 'Value' }) as HTMLTextAreaElement).value).toBe('');
  });
});
