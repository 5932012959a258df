import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';

const calls = vi.hoisted(() => ({ check: vi.fn(), verify: vi.fn() }));
vi.mock('../api', () => ({ verifiedTargetsApi: { check: calls.check, verify: calls.verify, list: vi.fn(), remove: vi.fn() } }));
vi.mock('@/features/accounts', () => ({ useActiveAccount: () => ({ id: 'a' }), useServerCapability: () => true }));

import { NOT_FOUND_YET, VerifyDialog } from './VerifyDialog';

describe('verify dialog', () => {
  // An open dialog left mounted runs its transition's timers after the page is gone.
  afterEach(cleanup);

  it('checks every host of the run and starts only once all of them are verified', async () => {
    calls.check.mockImplementation(async (target: string) =>
      target.includes('api.example')
        ? { id: '1', host: 'api.example', kind: 'domain', exempt: false, verified: true }
        : { id: '2', host: 'stream.example', kind: 'domain', exempt: false, verified: false, instructions: { httpFile: { url: 'https://stream.example/.well-known/brvne-check.txt', body: 'proof' } } },
    );
    calls.verify.mockResolvedValueOnce({ verified: false }).mockResolvedValueOnce({ verified: true });
    const onVerified = vi.fn();
    render(<VerifyDialog open targets={['https://api.example/x', 'wss://stream.example/s']} onClose={() => {}} onVerified={onVerified} />);
    await screen.findByDisplayValue('proof');
    expect(calls.check).toHaveBeenCalledTimes(2);
    expect(screen.getByText('Targets of this run: api.example, stream.example')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Verify now' }));
    await screen.findByText(NOT_FOUND_YET);
    expect(onVerified).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Verify now' }));
    await waitFor(() => expect(onVerified).toHaveBeenCalledTimes(1));
    expect(calls.verify).toHaveBeenCalledWith('2');
  });
});
