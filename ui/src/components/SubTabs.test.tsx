import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SubTabs } from './SubTabs';

const tabs = () => [
  { label: 'Proto', value: 'proto' },
  { label: 'Service', value: 'service' },
];

describe('SubTabs', () => {
  // A screen's handler closes over what it shows (the proto just typed): a strip that kept
  // the handler of an earlier draw wrote that earlier state back on the next click.
  it('calls the handler of its latest draw, though the tabs are the same', () => {
    const first = vi.fn();
    const latest = vi.fn();
    const { rerender } = render(<SubTabs tabs={tabs()} value="proto" onChange={first} />);
    rerender(<SubTabs tabs={tabs()} value="proto" onChange={latest} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Service' }));
    expect(latest).toHaveBeenCalledWith('service');
    expect(first).not.toHaveBeenCalled();
  });
});
