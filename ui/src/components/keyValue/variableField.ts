import type { ComponentType, CSSProperties } from 'react';

// Where the key/value table finds the variable-aware input an area brings. It is
// kept apart from the table, so registering the input at start does not pull the
// table (and the toolkit parts only it draws) into the first bundle.

/** The variable-aware text input an area provides (it suggests variables after "{{"). */
export interface VariableFieldProps {
  value: string;
  onChange: (value: string) => void;
  onBlur?: () => void;
  placeholder?: string;
  readOnly?: boolean;
  enableVariableSuggestions?: boolean;
  enableVariablePeek?: boolean;
  ariaLabel?: string;
  style?: CSSProperties;
}

type FieldLoader = () => Promise<ComponentType<VariableFieldProps>>;

let field: ComponentType<VariableFieldProps> | null = null;
let loader: FieldLoader | null = null;
let loading: Promise<void> | null = null;

/** The environments area brings its variable input here; until it does, plain inputs are used. */
export function registerVariableField(component: ComponentType<VariableFieldProps>): void {
  field = component;
}

/**
 * The same by a loader: the input's code is fetched with the first table's
 * (`loadVariableField`), not at start.
 */
export function registerVariableFieldLoader(load: FieldLoader): void {
  loader = load;
  loading = null;
}

/** Loads the input a loader names, once; the table's module waits for it, so a table never draws without it. */
export function loadVariableField(): Promise<void> {
  if (!loader) return Promise.resolve();
  const load = loader;
  loading ??= load().then(
    (component) => {
      field = component;
    },
    (err: unknown) => {
      // The tables then edit with plain inputs; the next table's load tries again.
      loading = null;
      console.error('The variable input failed to load:', err);
    },
  );
  return loading;
}

export function variableField(): ComponentType<VariableFieldProps> | null {
  return field;
}
