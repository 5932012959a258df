import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { EnvironmentEditor } from './EnvironmentPanel';

afterEach(cleanup);

const tab = { id: 'tab-env', kind: 'environment', title: 'Staging', meta: { environmentId: 'env-1' } } as unknown as TabPanelProps['tab'];

describe('environment editor', () => {
  it('takes a name typed into the empty row as one variable, and keeps one empty row after it', async () => {
    useEnvironmentStore.setState({ environments: [{ id: 'env-1', name: 'Staging', variables: {} }] as never });
    render(<EnvironmentEditor tab={tab} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('textbox', { name: 'Variable name' }));
    await user.keyboard('baseUrl');
    const names = screen.getAllByRole('textbox', { name: 'Variable name' }) as HTMLInputElement[];
    expect(names.map((n) => n.value)).toEqual(['baseUrl', '']);
    expect(document.activeElement).toBe(names[0]);
  });
});
