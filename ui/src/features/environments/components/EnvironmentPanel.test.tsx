import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { EnvironmentEditor } from './EnvironmentPanel';

afterEach(cleanup);

const tab = { id: 'tab-env', kind: 'environment', title: 'Staging', meta: { environmentId: 'env-1' } } as unknown as TabPanelProps['tab'];

describe('environment editor', () => {
  it('takes a name typed into the empty row as one variable, and keeps one empty row after it', async () => {
    useEnvironmentStore.setState({ environments: [{ id: 'env-1', name: 'Staging', variables: {} }] as never });
    render(<EnvironmentEditor tab={tab} updateTab={() => {}} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('textbox', { name: 'Variable name' }));
    await user.keyboard('baseUrl');
    const names = screen.getAllByRole('textbox', { name: 'Variable name' }) as HTMLInputElement[];
    expect(names.map((n) => n.value)).toEqual(['baseUrl', '']);
    expect(document.activeElement).toBe(names[0]);
  });
});

describe('environment editor and changes stored elsewhere', () => {
  const v = (key: string, value: string) => ({ key, value, enabled: true, secret: false });
  it('shows a variable added elsewhere, keeps the user edits, and drops what was deleted and not edited', async () => {
    useEnvironmentStore.setState({ environments: [{ id: 'env-1', name: 'Staging', variables: { a: v('a', '1'), b: v('b', '2'), c: v('c', '3') } }] as never });
    render(<EnvironmentEditor tab={tab} updateTab={() => {}} />);
    const user = userEvent.setup();
    const values = () => (screen.getAllByRole('textbox', { name: 'Variable value' }) as HTMLInputElement[]).map((i) => i.value);
    const names = () => (screen.getAllByRole('textbox', { name: 'Variable name' }) as HTMLInputElement[]).map((i) => i.value);
    // The user edits b; meanwhile a is changed, b changed too, c deleted and d added elsewhere.
    await user.click(screen.getAllByRole('textbox', { name: 'Variable value' })[1]);
    await user.keyboard('{End}x');
    act(() =>
      useEnvironmentStore.setState({ environments: [{ id: 'env-1', name: 'Staging', variables: { a: v('a', 'one'), b: v('b', 'two'), d: v('d', '4') } }] as never }),
    );
    expect(names()).toEqual(['a', 'b', 'd', '']);
    expect(values().slice(0, 3)).toEqual(['one', '2x', '4']);
  });
});
