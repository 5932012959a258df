import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { newPlan, type Plan } from '../model/plan';
import { addStep } from '../model/planEdit';
import { PlanDetail } from './PlanDetail';

const graphqlPlan = (): Plan => {
  const p = addStep(newPlan('p'), 'groups[0]', 'http');
  p.groups[0].steps[0].http.body = { type: 'graphql', query: 'q', variables: { a: 1 } };
  return p;
};

describe('plan detail', () => {
  afterEach(cleanup);
  it('keeps GraphQL variables that are no JSON object, and says why', () => {
    const onChange = vi.fn();
    render(<PlanDetail plan={graphqlPlan()} selection="groups[0].steps[0]" onChange={onChange} />);
    const box = screen.getByLabelText('Variables (JSON)');
    fireEvent.change(box, { target: { value: '[1]' } });
    fireEvent.blur(box);
    expect(screen.getByText('Must be a JSON object')).toBeTruthy();
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.change(box, { target: { value: '{"b":2}' } });
    fireEvent.blur(box);
    expect(onChange.mock.calls.at(-1)![0].groups[0].steps[0].http.body.variables).toEqual({ b: 2 });
  });

  it('takes headers from the shared key-value table, blank rows left out', () => {
    const onChange = vi.fn();
    render(<PlanDetail plan={addStep(newPlan('p'), 'groups[0]', 'http')} selection="groups[0].steps[0]" onChange={onChange} />);
    const table = screen.getByRole('table', { name: 'Headers' });
    const [key] = within(table).getAllByRole('textbox');
    fireEvent.change(key, { target: { value: 'X-Trace' } });
    expect(onChange.mock.calls.at(-1)![0].groups[0].steps[0].http.headers).toEqual([{ name: 'X-Trace', value: '' }]);
  });

  it('stores 0 for a number box that holds no number', () => {
    const onChange = vi.fn();
    render(<PlanDetail plan={newPlan('p')} selection="groups[0]" onChange={onChange} />);
    fireEvent.change(screen.getByLabelText('Users'), { target: { value: 'x' } });
    expect(onChange.mock.calls.at(-1)![0].groups[0].load.users).toBe(0);
  });

  it('shows nothing for a selection that names nothing', () => {
    render(<PlanDetail plan={newPlan('p')} selection="groups[4].steps[0]" onChange={() => {}} />);
    expect(screen.getByText('Nothing selected')).toBeTruthy();
  });

  it('says under a gRPC body that only the scheme and host of the URL are kept, and for no other body type', () => {
    const note = 'The URL field above keeps only its scheme and host — its path is ignored and replaced with /Service/Method at request time.';
    const plan = (type: string) => {
      const p = addStep(newPlan('p'), 'groups[0]', 'http');
      p.groups[0].steps[0].http.body = { type };
      return p;
    };
    const { rerender } = render(<PlanDetail plan={plan('grpc')} selection="groups[0].steps[0]" onChange={() => {}} />);
    expect(screen.getByText(note)).toBeTruthy();
    expect(screen.getByPlaceholderText('Request message (JSON)')).toBeTruthy();
    rerender(<PlanDetail plan={plan('json')} selection="groups[0].steps[0]" onChange={() => {}} />);
    expect(screen.queryByText(note)).toBeNull();
  });
});
